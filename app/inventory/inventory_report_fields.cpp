// Null-safe row reads of the inventory reports (see inventory_report_fields.h).
#include "app/inventory/inventory_report_fields.h"

#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Looks a column up by name for the four typed readers and folds a missing column and a null value
// into one nullptr, so each reader makes a single test and converts only a field that holds a
// value.
const TField* Present(const TDataSet& row, const char* name) {
  const TField* f = row.FindField(name);
  return f == nullptr || f->IsNull() ? nullptr : f;
}

}  // namespace

std::string RowText(const TDataSet& row, const char* name) {
  const TField* f = Present(row, name);
  return f == nullptr ? std::string() : f->AsString();
}

int RowInt(const TDataSet& row, const char* name) {
  const TField* f = Present(row, name);
  return f == nullptr ? 0 : f->AsInteger();
}

double RowFloat(const TDataSet& row, const char* name) {
  const TField* f = Present(row, name);
  return f == nullptr ? 0.0 : f->AsFloat();
}

Currency RowMoney(const TDataSet& row, const char* name) {
  const TField* f = Present(row, name);
  // An unmatched outer join gives a default Currency, the header's 0.
  return f == nullptr ? Currency() : f->AsCurrency();
}

}  // namespace kt7
