// TMemoryDataSet: a dataset whose records live in memory, in insertion
// order. It serves the framework's own tests and, later, reports and the
// tests of other modules, wherever rows are needed without an engine table.
//
// Structure: the FieldDefs given before Open, or, when there are none, the
// persistent data fields attached to it. Records survive Close/Open as long as
// the structure stays the same; EmptyDataSet drops them.
//
// Bookmarks are 4-byte record identifiers, stable across inserts, deletes and
// Refresh. Filtering: OnFilterRecord with Filtered (the Filter text is kept
// but not evaluated here: expressions are the engine's). A detail follows
// its master through MasterSource/MasterFields: the records whose
// DetailFields (default: the master field names) equal the master's values
// are shown, and a new record starts with those values. An ftAutoInc field
// left empty gets the next number when the record is posted.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"

namespace kt7 {

class TMemoryDataSet : public TDataSet {
 public:
  explicit TMemoryDataSet(TComponent* owner = nullptr);
  ~TMemoryDataSet() override;
  std::string ClassName() const override { return "TMemoryDataSet"; }

  // Drops every record; an open dataset then shows none.
  void EmptyDataSet();
  bool ReadOnly = false;

  TDataSource* MasterSource() const { return master_link_.DataSource(); }
  // "Circular data links are not allowed" when the source leads back here.
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return master_link_.FieldNames(); }
  void SetMasterFields(const std::string& names) { master_link_.SetFieldNames(names); }
  const std::string& DetailFields() const { return detail_field_names_; }
  void SetDetailFields(const std::string& names) { detail_field_names_ = names; }
  TDataSource* GetDataSource() const override { return master_link_.DataSource(); }

  bool Locate(const std::string& key_fields, const Variant& key_values,
              TLocateOptions options) override;
  Variant Lookup(const std::string& key_fields, const Variant& key_values,
                 const std::string& result_fields) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  void GetBlobFieldData(TField* field, std::string& data) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_open_; }
  void InternalInitFieldDefs() override;
  size_t RecordBufferSize() const override { return data_size_ + kInfoSize; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = static_cast<long>(rows_.size()); }
  void InternalSetToRecord(TRecordBuffer buffer) override;
  TBookmark GetBookmarkData(TRecordBuffer buffer) const override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  bool GetFieldData(TField* field, TRecordBuffer record, void* buffer) override;
  void SetFieldData(TField* field, TRecordBuffer record, const void* buffer) override;
  TRecordBuffer GetActiveRecordBuffer() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoImpl(int value) override;
  bool GetCanModify() const override { return !ReadOnly; }
  bool FindRecord(bool restart, bool go_forward) override;
  void DoOnNewRecord() override;

 private:
  class BlobStream;
  friend class BlobStream;

  // Record buffer layout (subclass part):
  //   offset          size       meaning
  //   slot.offset     1          not-null flag of the field
  //   slot.offset+1   slot.size  native value (BLOB fields: nothing)
  //   data_size_      4          identifier of the stored record (0: a new record)
  //   data_size_+4    4          bookmark: the record's identifier, or for a new
  //                              record the identifier it is inserted before
  //   data_size_+8    1          bookmark flag
  static constexpr size_t kInfoSize = 16;
  struct Slot {
    size_t offset = 0;
    size_t size = 0;
    int blob = -1;  // index into the record's BLOB values, -1 for other types
    TFieldType type = ftUnknown;
  };
  struct Row {
    uint32_t id = 0;
    std::unique_ptr<uint8_t[]> data;
    std::vector<std::string> blobs;
  };

  uint32_t RecordId(TRecordBuffer buffer) const;
  uint32_t BookmarkId(TRecordBuffer buffer) const;
  long IndexOfId(uint32_t id) const;
  void Reindex();
  void LoadRow(const Row& row, TRecordBuffer buffer) const;
  const Slot& SlotOf(const TField* field) const;
  // Whether a row belongs to the visible set (master range, and the filter
  // when apply_filter).
  bool RowPasses(const Row& row, bool apply_filter);
  bool RowVisible(const Row& row) { return RowPasses(row, Filtered()); }
  // Loads the row into the scratch buffer and runs fn in filter state.
  template <typename Fn>
  auto WithRow(const Row& row, TRecordBuffer buffer, Fn&& fn) -> decltype(fn());
  bool RowMatches(const Row& row, TRecordBuffer buffer, const std::vector<TField*>& fields,
                  const Variant& values, TLocateOptions options);
  long FindMatch(const std::string& key_fields, const Variant& key_values, TLocateOptions options);
  std::string* BlobValue(TField* field, TRecordBuffer record);
  void CommitBlob(TField* field, std::string data);
  void WriteRow(Row& row, TRecordBuffer buffer);
  void StoreNewRow(TRecordBuffer buffer, long position);
  void MasterChanged();
  void MasterDisabled();
  void ApplyMasterRange();

  bool cursor_open_ = false;
  std::vector<Slot> slots_;  // by field number - 1
  std::vector<std::pair<TFieldType, int>> structure_;
  size_t data_size_ = 0;
  int blob_count_ = 0;
  std::vector<std::unique_ptr<Row>> rows_;
  std::unordered_map<uint32_t, long> index_;  // id -> position in rows_
  uint32_t next_id_ = 1;
  int32_t next_autoinc_ = 1;
  long cursor_ = -1;  // -1 before the first row, rows_.size() after the last

  // The record being edited or inserted: its BLOB values until Post.
  bool editing_ = false;
  bool inserting_ = false;
  std::vector<std::string> pending_blobs_;
  std::vector<bool> pending_set_;
  TRecordBuffer old_buffer_ = nullptr;
  TRecordBuffer scratch_ = nullptr;

  TMasterDataLink master_link_{this};
  std::string detail_field_names_;
  bool range_active_ = false;
  std::vector<Variant> range_values_;
  std::vector<TField*> detail_fields_;
};

}  // namespace kt7
