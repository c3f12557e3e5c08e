// The table component: a cursor opened on one table by name, index
// selection, master-detail ranges and the table-level operations.
//
// Relies on: the dataset over a cursor (movari_dataset.h) for records, key
// buffers and ranges; the field and index definitions (field_index_defs.h)
// for the structure and the descriptors of a new table; the cursor for the
// table operations.
// Must never: leave a temporary cursor behind, or let a maintenance run
// drop records without the OnDataLost answer.
#include "engine/components/movari_table.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/components/component_messages.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "engine/support/text_helpers.h"
#include "platform/core/format.h"
#include "platform/core/streams.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"

namespace kt7 {

namespace msg = component_messages;

namespace {

// Frees a temporary cursor whatever happens.
struct CursorHolder {
  // Null means nothing is held: a function that hands its cursor on clears this first, so the
  // destructor cannot free what the caller now owns.
  TDataCursor* cursor = nullptr;
  ~CursorHolder() { TDataCursor::Free(cursor); }
};

}  // namespace

// The handlers capture this object, so they may run only during its lifetime. Both definition
// lists fill themselves on demand through their update handlers, which end in the same
// UpdateStructure.
TMOVARITable::TMOVARITable(TComponent* owner) : TMOVARIDBDataSet(owner) {
  master_link_.OnMasterChange = [this](TObject*) { MasterChanged(); };
  master_link_.OnMasterDisable = [this](TObject*) { MasterDisabled(); };
  field_defs_.UpdateHandler = [this] { UpdateFieldDefs(); };
  index_defs_.UpdateHandler = [this] { UpdateIndexDefs(); };
}

TMOVARITable::~TMOVARITable() {
  Destroying();
  // An exception leaving a destructor would end the program, so a failing close is swallowed and
  // the link is still detached afterwards.
  try {
    Close();
  } catch (...) {
  }
  master_link_.SetDataSource(nullptr);
}

// ---- Properties -------------------------------------------------------------------------------

void TMOVARITable::SetTableName(const std::string& value) {
  // Delimiters are unified first, because both the comparison and the search for the last
  // backslash depend on them. When IsPathName accepts the value, C:\data\orders sets the database
  // name to C:\data and leaves orders as the table name.
  std::string name = NormalizePathDelimiters(value);
  if (name == table_name_) return;
  CheckInactive();
  if (IsPathName(name)) {
    const size_t slash = name.find_last_of('\\');
    SetDatabaseName(name.substr(0, slash));
    name = name.substr(slash + 1);
  }
  table_name_ = name;
  // Both lists describe the table named before; marking them stale makes the next use read the new
  // one.
  field_defs_.SetUpdated(false);
  index_defs_.SetUpdated(false);
  DataEvent(TDataEvent::dePropertyChange, 0);
}

void TMOVARITable::SetExclusive(bool value) {
  // Setting the value it already has is accepted even on an open table; only a real change needs
  // the table closed, since the cursor takes the flag when it is made.
  if (value == exclusive_) return;
  CheckInactive();
  exclusive_ = value;
}

void TMOVARITable::SetReadOnly(bool value) {
  if (value == read_only_) return;
  CheckInactive();
  read_only_ = value;
}

void TMOVARITable::SetMasterSource(TDataSource* source) {
  // Refuses a source that already depends on this table, since the two would then follow each
  // other without end. A null source skips the test and simply unlinks.
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(msg::kCircularDataLink, this);
  master_link_.SetDataSource(source);
}

// ---- Opening ----------------------------------------------------------------------------------

TDataCursor* TMOVARITable::MakeCursor(bool exclusive, bool read_only, bool open) {
  // The table operations below hold a DatabaseUse before they call this, because a cursor can be
  // made only with a directory at hand.
  TDataDirectory* directory = DirectoryHandle();
  if (directory == nullptr) DatabaseError(msg::kDatabaseClosed, this);
  CursorHolder holder;
  holder.cursor = TDataCursor::Create(directory);
  TDataCursor* cursor = holder.cursor;
  cursor->SetTableName(table_name_);
  cursor->Exclusive = exclusive;
  cursor->ReadOnly = read_only;
  // OnDataLost is looked up when the question arises. With no handler the answer is not to proceed
  // and not to ask again. With one, proceeding still starts as false, so a handler that sets
  // nothing refuses, but is asked again the next time.
  cursor->SetDataLostCallback(
      [this](uint8_t cause, std::string_view context, bool& stop_asking, bool& proceed) {
        bool go_on = false;
        bool stop = true;
        if (OnDataLost) {
          stop = false;
          OnDataLost(this, static_cast<TDataLostCause>(cause), std::string(context), go_on, stop);
        }
        proceed = go_on;
        stop_asking = stop;
      });
  // Unlike OnDataLost, the progress and log handlers are tested now: one assigned after the cursor
  // is made is not connected to it here.
  if (OnOptimizeProgress)
    cursor->SetProgressCallback(
        [this](int percent) { OnOptimizeProgress(this, static_cast<uint16_t>(percent)); });
  if (OnRepairProgress)
    cursor->SetStepProgressCallback([this](std::string_view step, int percent) {
      OnRepairProgress(this, std::string(step), static_cast<uint16_t>(percent));
    });
  if (OnRepairLog)
    cursor->SetLogCallback([this](std::string_view line) { OnRepairLog(this, std::string(line)); });
  // Callers that create, delete, optimize or repair a table pass false and work on an unopened
  // cursor. The holder lets go only after this step, so a failing open frees the cursor.
  if (open) cursor->Open();
  holder.cursor = nullptr;
  return cursor;
}

// Makes the cursor for opening the table and puts it on the chosen index. The holder keeps it
// until the end, so an index that cannot be resolved or set does not leave the cursor behind.
TDataCursor* TMOVARITable::CreateCursor() {
  if (table_name_.empty()) DatabaseError(msg::kMissingTableName, this);
  index_defs_.SetUpdated(false);
  CursorHolder holder;
  holder.cursor = MakeCursor(exclusive_, read_only_, true);
  // The engine opens read-only when the files cannot be written.
  read_only_ = holder.cursor->ReadOnly;
  if (!index_text_.empty()) {
    // Fills the definitions from the cursor just opened, so the update in ResolveIndexName finds
    // them current. Without this, UpdateStructure would open a second, temporary cursor as long as
    // the dataset has no handle yet.
    if (by_fields_ && !index_defs_.Updated()) ReadStructure(*holder.cursor);
    const std::string name = ResolveIndexName(index_text_, by_fields_);
    if (!name.empty()) holder.cursor->SetIndexName(name);
  }
  TDataCursor* cursor = holder.cursor;
  holder.cursor = nullptr;
  return cursor;
}

// Ranges built from the master values belong to the fields of one index, so SetIndex repeats this
// after each switch on an open table. The inherited ApplyRange is named explicitly because the one
// of this class would also check the browse mode and jump to the first record.
void TMOVARITable::ApplyIndexSettings() {
  if (!master_link_.Active() || master_link_.Fields().empty()) return;
  SetLinkRanges(MasterValues());
  TMOVARIDataSet::ApplyRange();
}

// ---- Structure --------------------------------------------------------------------------------

void TMOVARITable::ReadStructure(TDataCursor& cursor) {
  // Both lists are held in update mode together, and each path out, the failing one included, must
  // end both.
  field_defs_.BeginUpdate();
  index_defs_.BeginUpdate();
  try {
    field_defs_.Clear();
    // Field numbers start at 1. Fields are read before indexes because the index definitions are
    // built with the help of the field list.
    for (int i = 1; i <= cursor.GetFieldCount(); ++i)
      field_defs_.AddFromDescriptor(cursor.GetFieldDesc(i));
    index_defs_.Clear();
    // Slot 0 is the primary index and is not part of the count, hence the inclusive bound: a count
    // of 2 reads slots 0, 1 and 2.
    for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot)
      index_defs_.AddFromDescriptor(cursor.GetIndexDesc(slot), slot == 0, field_defs_);
  } catch (...) {
    field_defs_.EndUpdate();
    index_defs_.EndUpdate();
    throw;
  }
  field_defs_.EndUpdate();
  index_defs_.EndUpdate();
  field_defs_.SetUpdated(true);
  index_defs_.SetUpdated(true);
}

// Reads fields and indexes in one pass, from the open cursor if there is one, otherwise from a
// temporary shared, read-only one.
void TMOVARITable::UpdateStructure() {
  if (Handle() != nullptr) {
    ReadStructure(*Handle());
    return;
  }
  // Declared before the holder on purpose: locals are destroyed in reverse order, so the cursor is
  // freed before the database uses end.
  DatabaseUse fields_use(*this, 4);
  DatabaseUse indexes_use(*this, 5);
  CursorHolder holder;
  holder.cursor = MakeCursor(false, true, true);
  ReadStructure(*holder.cursor);
}

void TMOVARITable::UpdateFieldDefs() {
  UpdateStructure();
}

void TMOVARITable::UpdateIndexDefs() {
  UpdateStructure();
}

// ---- Index selection --------------------------------------------------------------------------

std::string TMOVARITable::ResolveIndexName(const std::string& text, bool by_fields) {
  // An index name is passed through unchecked; only a field list is looked up, which needs current
  // definitions. Empty text gives an empty name.
  if (text.empty()) return {};
  if (!by_fields) return text;
  index_defs_.Update();
  return index_defs_.FindIndexForFields(text)->Name();
}

void TMOVARITable::SetIndex(const std::string& text, bool by_fields) {
  if (Active()) CheckBrowseMode();
  if (text == index_text_ && by_fields == by_fields_) return;
  // The cursor switches before the new text is stored, so if the switch raises, the properties
  // still describe the old index. On a closed table the text is only remembered, and CreateCursor
  // applies it at the next opening.
  if (Active()) {
    const std::string name = ResolveIndexName(text, by_fields);
    SwitchToIndex(name);
    ApplyIndexSettings();
  }
  index_text_ = text;
  by_fields_ = by_fields;
  // The record buffers still hold rows in the old order and range, so they are read again last.
  if (Active()) Resync({});
}

// ---- Master-detail ----------------------------------------------------------------------------

std::vector<Variant> TMOVARITable::MasterValues() const {
  // The values keep the order of the master fields; SetLinkRanges and DoOnNewRecord match them to
  // the index fields by position.
  std::vector<Variant> values;
  values.reserve(master_link_.Fields().size());
  for (TField* f : master_link_.Fields()) values.push_back(f->Value());
  return values;
}

void TMOVARITable::MasterChanged() {
  if (!Active()) return;
  // A pending edit has to be settled before the range moves, as its record may lie outside the new
  // one. The detail then starts at its first record.
  CheckBrowseMode();
  SetLinkRanges(MasterValues());
  TMOVARIDataSet::ApplyRange();
  First();
}

void TMOVARITable::MasterDisabled() {
  if (Active()) CancelRange();
}

void TMOVARITable::DoOnNewRecord() {
  // Copies the master values into the leading index fields, value 0 into index field 0 and so on,
  // so the new record falls inside the linked range. This comes before the inherited step, which
  // therefore already sees them.
  if (master_link_.Active()) {
    const std::vector<Variant> values = MasterValues();
    for (size_t i = 0; i < values.size(); ++i) SetIndexField(static_cast<int>(i), values[i]);
  }
  TMOVARIDBDataSet::DoOnNewRecord();
}

// Both lists are emptied first, so a table without a master returns two empty ones. Their lengths
// may differ: MasterFields of CustNo with an index on CustNo;OrderNo gives one master field and
// two detail fields, provided the table shows both.
void TMOVARITable::GetDetailLinkFields(std::vector<TField*>& master_fields,
                                       std::vector<TField*>& detail_fields) {
  master_fields.clear();
  detail_fields.clear();
  TDataSource* source = master_link_.DataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master == nullptr || MasterFields().empty()) return;
  master->GetFieldList(master_fields, MasterFields());
  index_defs_.Update();
  // The index is chosen in the order the properties rank: by name, then by field list, then the
  // first one marked primary.
  const TMOVARIIndexDef* index = nullptr;
  if (!IndexName().empty()) {
    index = index_defs_.Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    index = index_defs_.GetIndexForFields(IndexFieldNames(), false);
  } else {
    for (int i = 0; i < index_defs_.Count() && index == nullptr; ++i)
      if (index_defs_.Items(i)->Options().Contains(TIndexOption::ixPrimary))
        index = index_defs_.Items(i);
  }
  if (index == nullptr) return;
  // The link pairs leading fields: a field the table does not show
  // (RecordID, RecordHash) ends the list.
  const std::string fields = index->Fields();
  // Walks the semicolon list. For A;B the first part ends at 1, the next starts at 2 and ends at
  // 3, and start becomes 4, past the size, which stops the loop.
  size_t start = 0;
  while (start <= fields.size()) {
    size_t end = fields.find(';', start);
    if (end == std::string::npos) end = fields.size();
    TField* field = FindField(Trim(fields.substr(start, end - start)));
    if (field == nullptr) break;
    detail_fields.push_back(field);
    start = end + 1;
  }
}

// ---- The master link beside the filter state -------------------------------------------------

void TMOVARITable::SaveFilterState() {
  TMOVARIDBDataSet::SaveFilterState();
  // A second save without a restore replaces the first, so the request for the earlier source is
  // withdrawn.
  if (saved_master_source_ != nullptr) RemoveFreeNotification(saved_master_source_);
  saved_master_source_ = master_link_.DataSource();
  saved_master_fields_ = master_link_.FieldNames();
  // The source may be destroyed while it is put aside; this request lets Notification clear the
  // pointer before a restore could use it.
  if (saved_master_source_ != nullptr) FreeNotification(saved_master_source_);
  // A separate flag is needed because a table without a master saves a null source, which alone
  // would look like no save at all.
  master_link_saved_ = true;
  // The source first: the link is off before its fields change.
  master_link_.SetDataSource(nullptr);
  master_link_.SetFieldNames({});
}

void TMOVARITable::RestoreFilterState() {
  // Clearing the flag while testing it makes a second restore leave the link alone.
  if (!std::exchange(master_link_saved_, false)) {
    TMOVARIDBDataSet::RestoreFilterState();
    return;
  }
  TDataSource* source = std::exchange(saved_master_source_, nullptr);
  if (source != nullptr) RemoveFreeNotification(source);
  // The link comes back before the range: setting it follows the master,
  // and the range put aside is then applied over that.
  master_link_.SetFieldNames(std::exchange(saved_master_fields_, {}));
  master_link_.SetDataSource(source);
  TMOVARIDBDataSet::RestoreFilterState();
  // The master may have moved while the link was aside.
  if (Active() && master_link_.Active() && !master_link_.Fields().empty()) {
    // Fresh link values are set once more, and the table moves to the first record only if the
    // inherited call reports a change.
    SetLinkRanges(MasterValues());
    if (TMOVARIDataSet::ApplyRange()) First();
  }
}

void TMOVARITable::Notification(TComponent* component, TOperation operation) {
  TMOVARIDBDataSet::Notification(component, operation);
  if (operation == TOperation::opRemove && component == saved_master_source_)
    saved_master_source_ = nullptr;
}

// ---- Ranges and key searches ------------------------------------------------------------------

void TMOVARITable::SetRangeStart() {
  // Only prepares the start key; the records shown change with ApplyRange.
  SetKeyBuffer(TKeyIndex::kiRangeStart, true);
}

void TMOVARITable::SetRangeEnd() {
  SetKeyBuffer(TKeyIndex::kiRangeEnd, true);
}

void TMOVARITable::ApplyRange() {
  CheckBrowseMode();
  if (TMOVARIDataSet::ApplyRange()) First();
}

void TMOVARITable::CancelRange() {
  CheckBrowseMode();
  // Puts the cursor on the current record first, so that lifting the range resynchronises around
  // that record.
  UpdateCursorPos();
  if (TMOVARIDataSet::ResetRange()) Resync({});
}

void TMOVARITable::SetRange(const std::vector<Variant>& start_values,
                            const std::vector<Variant>& end_values) {
  CheckBrowseMode();
  // The last argument is the position of the last value given: two values pass 1, an empty list
  // passes -1.
  SetKeyFields(TKeyIndex::kiRangeStart, start_values, static_cast<int>(start_values.size()) - 1);
  SetKeyFields(TKeyIndex::kiRangeEnd, end_values, static_cast<int>(end_values.size()) - 1);
  ApplyRange();
}

bool TMOVARITable::FindKey(const std::vector<Variant>& key_values) {
  CheckBrowseMode();
  SetKeyFields(TKeyIndex::kiLookup, key_values, static_cast<int>(key_values.size()) - 1);
  DoBeforeScroll();
  // The buffers are resynchronised only after an exact hit. The before-scroll step has run either
  // way, the after-scroll step runs only on success.
  const bool found = FindKeyBuffer(false) && ResyncOnFound();
  if (found) DoAfterScroll();
  return found;
}

// On a remote cursor that may be modified, the find itself is asked to lock, so the record is not
// left open to others between the find and Edit.
bool TMOVARITable::FindKeyAndEdit(const std::vector<Variant>& key_values) {
  CheckBrowseMode();
  TDataCursor* cursor = Handle();
  // A dataset that may not edit finds as FindKey does; Edit then refuses.
  if (cursor != nullptr && cursor->IsRemote() && CanModify()) cursor->LockNextFind(true);
  try {
    if (!FindKey(key_values)) return false;
    Edit();
  } catch (...) {
    if (cursor != nullptr) {
      // The error that stopped the edit is the one to report.
      try {
        cursor->ReleaseFindLock();
      } catch (...) {
      }
    }
    throw;
  }
  return true;
}

void TMOVARITable::FindNearest(const std::vector<Variant>& key_values) {
  CheckBrowseMode();
  SetKeyFields(TKeyIndex::kiLookup, key_values, static_cast<int>(key_values.size()) - 1);
  DoBeforeScroll();
  // The result is ignored: without an exact match the cursor still stands near the key, so the
  // rows are resynchronised in any case.
  FindKeyBuffer(true);
  Resync({TResyncModeFlag::rmCenter});
  DoAfterScroll();
}

// ---- Table operations -------------------------------------------------------------------------

void TMOVARITable::CreateTable(LocaleID locale, uint16_t user_major_version,
                               uint16_t user_minor_version, bool encrypted,
                               const std::string& password, const std::string& description,
                               uint32_t index_page_size, uint32_t blob_block_size,
                               int64_t last_auto_inc, const std::string& text_index_fields,
                               const std::vector<std::string>* text_index_stop_words,
                               const std::string& text_index_space_chars,
                               const std::string& text_index_include_chars) {
  CheckInactive();
  // The structure comes from the first source that has fields: the definitions of this class, then
  // the data fields among the field components, then the inherited TDataSet definitions.
  // Calculated and other non-data fields are left out.
  if (field_defs_.Count() == 0) {
    for (TField* f : Fields().List())
      if (f->FieldKind() == TFieldKind::fkData)
        field_defs_.Add(f->FieldName(), f->DataType(), f->Size(), f->Required);
  }
  if (field_defs_.Count() == 0) {
    const TFieldDefs& defs = TDataSet::FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
      const TFieldDef* def = defs.Items(i);
      field_defs_.Add(def->Name(), def->DataType(), def->Size(), def->Required());
    }
  }
  DatabaseUse use(*this, 3);
  CursorHolder holder;
  holder.cursor = MakeCursor(true, false, false);

  const TTableDescriptors built = BuildTableDescriptors(field_defs_, index_defs_);
  std::vector<TIndexDescriptor> indexes;
  indexes.reserve(built.SecondaryIndexes.size() + 1);
  // Position 0 is reserved for the primary index. Without one an empty descriptor fills it, so two
  // secondary indexes still sit at 1 and 2.
  indexes.push_back(built.PrimaryIndex ? *built.PrimaryIndex : TIndexDescriptor{});
  indexes.insert(indexes.end(), built.SecondaryIndexes.begin(), built.SecondaryIndexes.end());

  TIndexDescriptor text_index{};
  {
    // A scratch list keeps the text index out of the table's own index definitions; only the
    // finished descriptor leaves this block.
    TMOVARIIndexDefs scratch;
    TMOVARIIndexDef* def = scratch.Add("Sys Text", text_index_fields, {});
    text_index = BuildIndexDescriptor(*def, field_defs_, true);
    text_index.Compression = 3;
  }
  const CharSet space = TextToCharSet(text_index_space_chars);
  const CharSet include = TextToCharSet(text_index_include_chars);

  TCreateTableParams params;
  params.Locale = locale;
  params.UserMajorVersion = user_major_version;
  params.UserMinorVersion = user_minor_version;
  params.Fields = built.Fields;
  params.Indexes = indexes;
  // This and the two character sets are passed as pointers to locals, which must stay alive until
  // the CreateTable call returns.
  params.TextIndex = &text_index;
  params.ReplaceExisting = false;
  params.IncludeChars = &include;
  params.SpaceChars = &space;
  params.StopWords = text_index_stop_words;
  // A negative start value becomes 0, so -1 gives 0 while 250 stays 250.
  params.LastAutoInc = last_auto_inc < 0 ? 0 : static_cast<uint32_t>(last_auto_inc);
  params.BlobBlockSize = blob_block_size;
  params.IndexPageSize = index_page_size;
  params.Description = description.substr(0, 255);
  params.Encrypted = encrypted;
  params.Password = password.substr(0, 255);
  holder.cursor->CreateTable(params);
  // What was asked for gives way to what was created: the next use reads the definitions from the
  // new table.
  field_defs_.SetUpdated(false);
  index_defs_.SetUpdated(false);
}

void TMOVARITable::DeleteTable() {
  CheckInactive();
  DatabaseUse use(*this, 3);
  CursorHolder holder;
  holder.cursor = MakeCursor(true, false, false);
  holder.cursor->DeleteTable();
}

void TMOVARITable::EmptyTable() {
  DatabaseUse use(*this, 3);
  // An open table is emptied through its own cursor; a closed one needs a temporary exclusive
  // cursor that is opened.
  if (Active()) {
    CheckBrowseMode();
    Handle()->EmptyTable();
    // The buffers still hold records that are gone, so they are dropped before the linked controls
    // are told to refresh.
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, 0);
    return;
  }
  CursorHolder holder;
  holder.cursor = MakeCursor(true, false, true);
  holder.cursor->EmptyTable();
}

void TMOVARITable::LoadIntoEmptyTable(const std::function<void()>& fill) {
  CheckActive();
  CheckBrowseMode();
  TDataCursor* cursor = Handle();
  // If the cursor declines the bulk load, the rows go in the ordinary way and there is nothing to
  // finish.
  if (cursor == nullptr || !cursor->BeginBulkLoad()) {
    fill();
    return;
  }
  // After a failed build the table is empty again: the buffers follow it.
  const auto finish = [&] {
    try {
      cursor->FinishBulkLoad();
    } catch (...) {
      ClearBuffers();
      DataEvent(TDataEvent::deDataSetChange, 0);
      throw;
    }
  };
  try {
    fill();
  } catch (...) {
    // The row that failed is not posted; the rows before it get their keys.
    if (State() != dsBrowse) Cancel();
    // The bulk load is still open after a failed fill and has to be finished. An error from that
    // is dropped so the caller gets the one that stopped the fill.
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

bool TMOVARITable::Exists() {
  if (Active()) return true;
  if (table_name_.empty()) return false;
  DatabaseUse use(*this, 3);
  CursorHolder holder;
  // This cursor is never opened; it only supplies the table name in the form the directory is
  // asked for.
  holder.cursor = MakeCursor(false, false, false);
  return DirectoryHandle()->TableExists(holder.cursor->TableName(), false, false);
}

void TMOVARITable::LockTable() {
  CheckActive();
  Handle()->LockTable();
}

void TMOVARITable::UnlockTable() {
  CheckActive();
  Handle()->UnlockTable();
}

void TMOVARITable::OptimizeTable(const std::string& index_name, bool backup) {
  CheckInactive();
  DatabaseUse use(*this, 3);
  CursorHolder holder;
  holder.cursor = MakeCursor(true, false, false);
  // The cursor takes the backup choice inverted, so backup true passes false. The last argument
  // tells it whether a progress handler is installed.
  holder.cursor->OptimizeTable(index_name, !backup, static_cast<bool>(OnOptimizeProgress));
}

bool TMOVARITable::RepairTable(bool force) {
  CheckInactive();
  DatabaseUse use(*this, 3);
  CursorHolder holder;
  // MakeCursor connects the repair events and the OnDataLost question, so a repair that would lose
  // data is told not to proceed when no handler is installed.
  holder.cursor = MakeCursor(true, false, false);
  return holder.cursor->RepairTable(false, false, false, force);
}

}  // namespace kt7
