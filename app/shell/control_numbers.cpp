// The control tables' identifiers (see control_numbers.h).
#include "app/shell/control_numbers.h"

#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {

// Hands out numbers from a counter row that stores the next free one: a take returns the stored
// value and posts one more, so 41 is returned and 42 stays. TakeControlID wraps a single take in
// an exclusive open and a close.
int32_t TakeNextID(TMOVARITable& counter, const char* field) {
  counter.First();
  if (counter.Eof())
    counter.Append();
  else
    counter.Edit();
  try {
    TField* next = counter.FieldByName(field);
    const int32_t id = next->IsNull() ? 0 : next->AsInteger();
    next->SetAsInteger(id + 1);
    counter.Post();
    return id;
  } catch (...) {
    // A failure before the post leaves the row being edited or inserted; cancelling drops that
    // change.
    if (counter.State() != dsBrowse) counter.Cancel();
    throw;
  }
}

void CloseControlTable(TMOVARITable& counter) noexcept {
  try {
    if (counter.Active()) {
      counter.FlushBuffers();
      counter.Close();
    }
  } catch (...) {
    // the counter row was posted at the take; the caller's error, if any,
    // is the one to show
  }
}

int32_t TakeControlID(const char* table, const char* field, const std::string& session_name,
                      const std::string& database_name) {
  // The table belongs to this local owner, which frees it on return and on a throw.
  TComponent owner;
  auto* counter = new TMOVARITable(&owner);
  counter->SetSessionName(session_name);
  counter->SetDatabaseName(database_name);
  counter->SetTableName(std::string(table) + ".DAT");
  counter->SetExclusive(true);
  counter->Open();
  int32_t id;
  try {
    id = TakeNextID(*counter, field);
  } catch (...) {
    CloseControlTable(*counter);
    throw;
  }
  // Unlike in CloseControlTable, errors here reach the caller, although the number is already
  // posted.
  counter->FlushBuffers();
  counter->Close();
  return id;
}

}  // namespace kt7
