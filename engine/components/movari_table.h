// TMOVARITable: the dataset of one table of a database. It opens a cursor on
// the table by name through the database its DatabaseName names, chooses the
// active index (IndexName, or IndexFieldNames matched against the table's
// indexes), follows a master dataset through MasterSource / MasterFields
// (a range on the leading index fields), and offers the table-level
// operations: create, delete, empty, lock, existence, optimize and repair.
//
// Data loss during a maintenance run (a duplicate key dropped by an index
// build or a rewrite) goes to OnDataLost; with no handler assigned the
// answer is "stop", so that no record is ever dropped without the
// application deciding it.
//
// Misuse raises the platform's database error (component_messages.h);
// engine errors pass on as EMOVARIEngineError; temporary cursors are always
// freed. Used by the thread that owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/field_index_defs.h"
#include "engine/components/movari_dataset.h"
#include "platform/data/data_source.h"

namespace kt7 {

class TMOVARITable : public TMOVARIDBDataSet {
 public:
  explicit TMOVARITable(TComponent* owner = nullptr);
  ~TMOVARITable() override;
  std::string ClassName() const override { return "TMOVARITable"; }

  std::string EngineVersion() const { return "4.26 Build 3"; }

  // ---- Properties
  const std::string& TableName() const { return table_name_; }
  // "/" becomes "\"; a change requires a closed dataset; a path sets
  // DatabaseName to its folder and keeps the file name.
  void SetTableName(const std::string& value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);  // closed dataset only
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);  // closed dataset only
  // Empty while the order is set by IndexFieldNames.
  std::string IndexName() const { return by_fields_ ? std::string() : index_text_; }
  void SetIndexName(const std::string& value) { SetIndex(value, false); }
  // Empty while the order is set by IndexName. The first index whose fields
  // equal the list, else the first whose fields begin with it at a ";"
  // ("No index for fields '%s'" when none).
  std::string IndexFieldNames() const { return by_fields_ ? index_text_ : std::string(); }
  void SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }
  TMOVARIFieldDefs& FieldDefs() { return field_defs_; }
  TMOVARIIndexDefs& IndexDefs() { return index_defs_; }
  TDataSource* MasterSource() const { return master_link_.DataSource(); }
  // "Circular data links are not allowed" when the source leads back here.
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return master_link_.FieldNames(); }
  void SetMasterFields(const std::string& names) { master_link_.SetFieldNames(names); }
  TDataSource* GetDataSource() const override { return master_link_.DataSource(); }
  // With a master: the MasterFields of the master, and this table's fields
  // of the current index (IndexName, else the index for IndexFieldNames,
  // else the primary index), up to the first the table has no field for.
  void GetDetailLinkFields(std::vector<TField*>& master_fields,
                           std::vector<TField*>& detail_fields) override;

  // The master link goes aside with the filter state (its range with it)
  // and comes back with it.
  void SaveFilterState() override;
  void RestoreFilterState() override;

  // ---- Events
  // The index, copy, alter, verify and upgrade events are the table's
  // published set; its own operations raise optimize's and repair's.
  TProgressEvent OnIndexProgress;
  TProgressEvent OnCopyProgress;
  TProgressEvent OnOptimizeProgress;
  TProgressEvent OnAlterProgress;
  TSteppedProgressEvent OnVerifyProgress;
  TSteppedProgressEvent OnRepairProgress;
  TSteppedProgressEvent OnUpgradeProgress;
  TLogEvent OnVerifyLog;
  TLogEvent OnRepairLog;
  TLogEvent OnUpgradeLog;
  TDataLostEvent OnDataLost;

  // ---- Structure
  // Reads the table's fields and indexes into FieldDefs / IndexDefs (the
  // open cursor, or a temporary one).
  void UpdateFieldDefs();
  void UpdateIndexDefs();

  // ---- Table operations
  // Creates the table from FieldDefs and IndexDefs (see the source). A
  // negative last_auto_inc starts the sequence at 1.
  void CreateTable(LocaleID locale = 0, uint16_t user_major_version = 1,
                   uint16_t user_minor_version = 0, bool encrypted = false,
                   const std::string& password = {}, const std::string& description = {},
                   uint32_t index_page_size = 4096, uint32_t blob_block_size = 512,
                   int64_t last_auto_inc = -1, const std::string& text_index_fields = {},
                   const std::vector<std::string>* text_index_stop_words = nullptr,
                   const std::string& text_index_space_chars = {},
                   const std::string& text_index_include_chars = {});
  // Requires a closed dataset.
  void DeleteTable();
  // The open cursor, or a temporary exclusive one; the engine requires the
  // table exclusively.
  void EmptyTable();
  // Bulk load into an empty table: requires an active table in browse mode.
  // `fill` appends the rows (Append, set fields, Post); when the table is
  // local, held exclusively and empty, the keys of its non-unique indexes
  // meanwhile wait and are built in one sorted pass once `fill` returns.
  // Whatever `fill` or the build raises passes on with the table sound: the
  // rows posted so far keep all their keys or, where the keys cannot be built
  // (a full disk), the table is emptied again. Otherwise the rows take their
  // keys one by one, as plain appends do.
  void LoadIntoEmptyTable(const std::function<void()>& fill);
  // True while open; else whether the table's files exist.
  bool Exists();
  // Requires an open dataset.
  void LockTable();
  void UnlockTable();
  // Requires a closed dataset; rewrites the table in the index's order
  // (empty: the primary index), keeping the old files as backups when asked.
  void OptimizeTable(const std::string& index_name = {}, bool backup = true);
  // Requires a closed dataset; true when the table was sound.
  bool RepairTable(bool force = false);

  // ---- Ranges and key searches (browse mode required)
  void SetRangeStart();
  void SetRangeEnd();
  // Applies the edited range buffers; goes to the first record when the
  // range changed.
  void ApplyRange();
  void CancelRange();
  // Range over the leading index fields: start and end values in index
  // field order; fewer values than key fields cover every value of the rest.
  void SetRange(const std::vector<Variant>& start_values, const std::vector<Variant>& end_values);
  // Exact / nearest search of the leading index fields.
  bool FindKey(const std::vector<Variant>& key_values);
  // FindKey, then Edit of the record found: false (browsing, nothing locked)
  // when there is none. Through a server the search takes the edit's lock
  // with it, saving the edit its own request.
  bool FindKeyAndEdit(const std::vector<Variant>& key_values);
  void FindNearest(const std::vector<Variant>& key_values);

 protected:
  TDataCursor* CreateCursor() override;
  void ApplyIndexSettings() override;
  void DoOnNewRecord() override;
  bool GetCanModify() const override { return can_modify_ && !read_only_; }
  // A temporary shared cursor on the table for a transfer while closed.
  TDataCursor* MakeTransferCursor() override { return MakeCursor(false, false, true); }
  // A master source freed while put aside is forgotten.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void SetIndex(const std::string& text, bool by_fields);
  std::string ResolveIndexName(const std::string& text, bool by_fields);
  // A cursor on the table in the held database (opened when asked); the
  // caller frees it.
  TDataCursor* MakeCursor(bool exclusive, bool read_only, bool open);
  void ReadStructure(TDataCursor& cursor);
  void UpdateStructure();
  std::vector<Variant> MasterValues() const;
  void MasterChanged();
  void MasterDisabled();

  std::string table_name_;
  bool exclusive_ = false;
  bool read_only_ = false;
  std::string index_text_;  // an index name, or index field names with by_fields_
  bool by_fields_ = false;
  TMOVARIFieldDefs field_defs_{this};
  TMOVARIIndexDefs index_defs_{this};
  TMasterDataLink master_link_{this};
  TDataSource* saved_master_source_ = nullptr;  // put aside by SaveFilterState
  std::string saved_master_fields_;
  bool master_link_saved_ = false;
};

}  // namespace kt7
