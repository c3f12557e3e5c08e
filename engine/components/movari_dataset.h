// The engine's datasets: the platform's TDataSet over one engine cursor.
//
//   TMOVARIBaseDataSet   the cursor reference and the descriptor-to-definition
//                        step every engine dataset shares (record datasets too)
//   TMOVARIDataSet       record buffers, field access, navigation, bookmarks,
//                        editing with the session's locking, key buffers and
//                        ranges, Locate and Lookup, filters
//   TMOVARIDBDataSet     DatabaseName / SessionName and the database it holds
//                        while any database use is counted
//
// Record buffer (the part this layer owns; the platform's calculated-fields
// area follows it):
//
//   offset             size           content
//   0                  record size    the engine record image, read and written by the cursor
//   record size        4              int32 logical record number (0 for a new record)
//   record size + 4    1              bookmark flag (current 0, BOF 1, EOF 2, inserted 3)
//   record size + 5    3              not used
//   record size + 8    bookmark size  the record's bookmark: its key in the active index,
//                                     in physical order the 4-byte record number
//
// Bookmarks belong to the index that was active when they were taken; an
// index switch re-reads the bookmark size and rebuilds the buffers.
//
// Key buffers (six, each an 8-byte header and a full record buffer):
//   header byte 0 modified; bytes 1..4 int32 count of key fields assigned.
//   0 lookup key, 1 range start, 2 range end, 3 applied range start,
//   4 applied range end, 5 copy of the buffer being edited.
//
// Misuse raises the platform's database error with the texts of
// component_messages.h; engine errors of the cursor pass on as
// EMOVARIEngineError. One thread per dataset; the cursor is not shared.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "platform/core/streams.h"
#include "platform/data/dataset.h"

namespace kt7 {

enum TDataLostCause : uint8_t {
  dlUnknown,
  dlKeyViolation,
  dlValidityCheckFail,
  dlFieldDeletion,
  dlFieldConversion,
};

using TProgressEvent = std::function<void(TObject* Sender, uint16_t PercentDone)>;
using TSteppedProgressEvent =
    std::function<void(TObject* Sender, const std::string& Step, uint16_t PercentDone)>;
using TLogEvent = std::function<void(TObject* Sender, const std::string& LogMessage)>;
using TDataLostEvent =
    std::function<void(TObject* Sender, TDataLostCause Cause, const std::string& ContextInfo,
                       bool& Continue, bool& StopAsking)>;

class TBlobField;
class TMOVARIDatabase;
class TMOVARISession;
class TMOVARIBlobStream;

class TMOVARIBaseDataSet : public TDataSet {
 public:
  explicit TMOVARIBaseDataSet(TComponent* owner = nullptr) : TDataSet(owner) {}
  std::string ClassName() const override { return "TMOVARIBaseDataSet"; }
  // The cursor; nullptr while closed.
  TDataCursor* Handle() const { return cursor_; }

  // BLOB fields through the cursor's open BLOBs (TMOVARIBlobStream).
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  void GetBlobFieldData(TField* field, std::string& data) override;

 protected:
  friend class TMOVARIBlobStream;
  // Whether fields are numbered as in the table (record datasets).
  virtual bool TableFieldNumbers() const { return false; }

  // Adds the platform definition of a descriptor as field `field_no`
  // (the number the cursor reads it by); hidden descriptors add nothing.
  virtual void AddFieldDefFromDescriptor(const TFieldDescriptor& desc, int field_no);
  // A field's native value out of / into a record image (table field numbers
  // with table_fields). Values the engine holds wider than the platform's
  // native form go through a scratch buffer, so neither side overruns.
  bool ReadRecordField(const TField* field, const uint8_t* record, void* buffer,
                       bool table_fields) const;
  void WriteRecordField(const TField* field, uint8_t* record, const void* buffer,
                        bool table_fields);

  TDataCursor* cursor_ = nullptr;
};

// A stream over the BLOB field of the dataset's active record, on the BLOB
// the cursor holds open for it. A write stream needs edit or insert state
// (a record dataset outside them opens for reading); bmWrite starts empty.
// While a field is modified in the current edit the BLOB stays open, so
// that several streams see the same unsaved value. Without an active
// record every operation does nothing.
class TMOVARIBlobStream : public TStream {
 public:
  TMOVARIBlobStream(TBlobField* field, TBlobStreamMode mode);
  ~TMOVARIBlobStream() override;
  TMOVARIBlobStream(const TMOVARIBlobStream&) = delete;
  TMOVARIBlobStream& operator=(const TMOVARIBlobStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // No bounds check: a position past the end reads nothing.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return GetBlobSize(); }
  void SetSize(int64_t new_size) override;
  // Cuts the BLOB at the position.
  void Truncate();
  int64_t GetBlobSize() const;

 private:
  TBlobField* field_;
  TMOVARIBaseDataSet* dataset_ = nullptr;
  int field_no_ = 0;
  uint8_t* record_ = nullptr;
  bool table_fields_ = false;
  bool opened_ = false;
  bool modified_ = false;
  int32_t position_ = 0;
};

// What a key buffer holds (see the top of this file).
enum class TKeyIndex : int {
  kiLookup = 0,
  kiRangeStart = 1,
  kiRangeEnd = 2,
  kiCurRangeStart = 3,
  kiCurRangeEnd = 4,
  kiSave = 5,
};

class TMOVARIDataSet : public TMOVARIBaseDataSet {
 public:
  explicit TMOVARIDataSet(TComponent* owner = nullptr);
  ~TMOVARIDataSet() override;
  std::string ClassName() const override { return "TMOVARIDataSet"; }

  bool AutoDisplayLabels() const { return auto_display_labels_; }
  // A change applies the descriptors' descriptions as display labels at once.
  void SetAutoDisplayLabels(bool value);
  // Append and Insert start from the record the dataset stood on.
  bool CopyOnAppend = false;
  // Records a served table sends per read request. A positive value becomes
  // the cursor's records-per-remote-read setting (at once when open), and a
  // block read ahead then serves later moves until it is used up, this
  // session changes data or the dataset repositions; 0 (the default) reads
  // one record per request outside the runs that fill the record buffers.
  int BlockReadSize() const { return block_read_size_; }
  void SetBlockReadSize(int value);

  // Requires an active dataset. Writes the table's changed buffers when the
  // cursor holds the table exclusively outside a transaction, then asks the
  // operating system to write its buffers to disk.
  void FlushBuffers();

  // Post, for a caller that reads nothing of the row back before it moves
  // the dataset again (the posting routines). Through a server, in a
  // transaction, on a dataset of one record buffer with no range or filter
  // (a row posted outside them would not be shown), the write goes with the
  // session's next request instead of waiting for its own reply (see
  // TDataCursor::RideNextWrite for the tables it serves). The dataset then
  // holds the row as posted; its place (bookmark, record number) is read
  // when first asked for. An error of the write is raised by the call whose
  // request it went with, and its directory's commit is refused until a
  // rollback. Anywhere else: Post.
  void PostWithoutWaiting();

  // ---- Searches (browse mode required; see the source for the rules)
  bool Locate(const std::string& key_fields, const Variant& key_values,
              TLocateOptions options) override;
  // Does not move the current record.
  Variant Lookup(const std::string& key_fields, const Variant& key_values,
                 const std::string& result_fields) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;

  // ---- Filters: the platform's properties become engine filters.
  void SetFilterText(const std::string& value) override;
  void SetFilterOptions(TFilterOptions value) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;

  bool IsSequenced() override;
  bool GetIsIndexField(const TField* field) const override;
  // The active index's key fields (cursor field numbers; -1 RecordID, -2 RecordHash).
  int IndexFieldCount() const { return key_field_count_; }
  // "Field index out of range"; "Cannot access index field '%s'".
  TField* GetIndexField(int index) const;
  void SetIndexField(int index, const Variant& value);
  // The cursor's visible record count (no engine settings consulted).
  int GetCursorRecordCount() const;

  // ---- Changes made elsewhere
  // Whether the table may have changed since the dataset last read its rows
  // (opened or refreshed): a write through another dataset of this program,
  // or another program's, that a Refresh would show. Answers from the
  // table's change counters alone, re-read from the data header under the
  // table read lock: no row is read and the position is left as it is. A
  // closed dataset answers false. Where the counters are not at hand (a
  // table on a server, a query's result, a table outside the locking) the
  // answer is true: only a refresh can tell.
  bool ChangedSinceRead();

  // ---- An operation that must see every record: SaveFilterState,
  // ClearFilters, the operation, RestoreFilterState. One state is kept;
  // an open dataset must be in browse mode.
  // Puts aside Filtered, the find flag, Filter, FilterOptions,
  // OnFilterRecord, both filter objects (inactive while aside) and the key
  // buffers, and clears them all but OnFilterRecord.
  virtual void SaveFilterState();
  // Filtered, find flag, OnFilterRecord, Filter and FilterOptions off
  // through their setters, then the range removed.
  virtual void ClearFilters();
  // Brings back what SaveFilterState put aside and applies the range again
  // (what was set meanwhile gives way); the current record stays where it
  // can.
  virtual void RestoreFilterState();

 protected:
  // ---- The cursor: the table or query makes and opens it.
  virtual TDataCursor* CreateCursor() = 0;
  // Closes and frees the cursor (a statement's result cursor is the
  // statement's to free).
  virtual void DestroyCursor();
  // Before the cursor is made / after it is gone (database uses).
  virtual void CursorOpening() {}
  virtual void CursorClosed() {}
  // The table's master-detail range at open.
  virtual void ApplyIndexSettings() {}
  virtual void ClearFieldDefs();
  virtual void UpdateDisplayLabels();
  virtual void UpdateFieldOrigins();
  // Whether the cursor is a statement's result cursor, which the statement owns.
  virtual bool OwnsCursor() const { return true; }

  // ---- TDataSet contract
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  // Gives the bound data fields their direct slots (see
  // TDataSet::SetDirectFieldAccess): the record image sits at the start of
  // each buffer, and in browse, edit and insert state the fields' reads and
  // writes come to plain moves in it.
  void SetDirectSlots();
  size_t RecordBufferSize() const override {
    return static_cast<size_t>(record_size_) + kInfoSize + static_cast<size_t>(bookmark_size_);
  }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  TBookmark GetBookmarkData(TRecordBuffer buffer) const override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalEdit() override;
  void InternalPost() override;
  // The cursor appends every new record (its keys place it) and stands on
  // it afterwards: where it stood before the post does not matter.
  bool PostNeedsInsertPlace() const override { return false; }
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalRefresh() override;
  bool GetFieldData(TField* field, TRecordBuffer record, void* buffer) override;
  void SetFieldData(TField* field, TRecordBuffer record, const void* buffer) override;
  TRecordBuffer GetActiveRecordBuffer() override;
  TRecordBuffer DirectKeyRecord() override;
  void CheckFieldWritable(TField* field) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoImpl(int value) override;
  bool GetCanModify() const override { return can_modify_; }
  bool FindRecord(bool restart, bool go_forward) override;
  void PostKeyBuffer(bool commit) override;
  void DoBeforeClose() override;
  void DoBeforeScroll() override;
  void DoOnNewRecord() override;
  void DataEventHook(TDataEvent event, intptr_t info) override;
  // A run of fetches reads at least its length per request; the records it
  // read ahead and did not use are dropped at its end unless BlockReadSize
  // asks to keep them, so a later move never shows a record older than
  // what a single read would give.
  void BeginFetchRun(int rows) override;
  void EndFetchRun() override;

  // ---- Index information, key buffers and ranges
  void ReadIndexInfo();
  // Removes the range, makes the index current (empty: the primary index)
  // and rebuilds the buffers for its bookmark size.
  void SwitchToIndex(const std::string& index_name);
  uint8_t* KeyBuffer(TKeyIndex index) { return key_buffers_[static_cast<size_t>(index)].data(); }
  // Key-edit state on that buffer (cleared when asked).
  void SetKeyBuffer(TKeyIndex index, bool clear);
  // Assigns values to the leading index fields of the buffer; its field
  // count becomes last_index + 1.
  void SetKeyFields(TKeyIndex index, const std::vector<Variant>& values, int last_index);
  // Range start = range end = the values (a master link's range).
  void SetLinkRanges(const std::vector<Variant>& values);
  // Applies the range buffers; false when they equal the applied ones.
  bool ApplyRange();
  // Removes the cursor's range; false when none was set.
  bool ResetRange();
  // Finds the lookup key buffer's key in the active index.
  bool FindKeyBuffer(bool nearest);
  // Stands on the record a search found (exact, centred); false when it
  // went meanwhile.
  bool ResyncOnFound();
  void ClearKeyBuffer(TKeyIndex index);

  // ---- Filters (the cursor owns the filter objects)
  // Makes the expression filter from Filter (none when empty) and the
  // callback filter when OnFilterRecord is assigned, and activates them.
  virtual void ActivateFilters();
  // Both stay in the cursor, inactive.
  virtual void DeactivateFilters();
  // Filters active for a find although Filtered is off.
  void SetFindFilters(bool value);
  // A new inactive filter; a text that does not parse or verify raises the
  // cursor's error before anything changes.
  TFilter* CreateExpressionFilter(const std::string& text, TFilterOptions options);
  TFilter* CreateCallbackFilter();
  // Drops the filter in the slot and puts the new one there, active while
  // the dataset is filtered or finding.
  void ReplaceFilter(TFilter*& slot, TFilter* filter);
  // The record test of the callback filter: OnFilterRecord in filter state.
  bool DoFilterRecord(const uint8_t* record);

  // The cursor's calls with the table read lock a key search needs.
  class SearchScope;

  TRecordBuffer old_buffer_ = nullptr;  // the record as read for editing
  int record_size_ = 0;
  // PostWithoutWaiting's Post is under way; the row held was posted so and
  // its place is not read yet (ReadPostedPlace reads it).
  bool posting_rides_ = false;
  bool place_unread_ = false;
  void ReadPostedPlace();
  int bookmark_size_ = 0;
  bool can_modify_ = false;

 private:
  // The most a fetch run asks of one request: a block must fit the
  // server's reply frame, whatever the run's length.
  static constexpr int kMaxRunReadSize = 1000;
  int32_t remote_read_size_ = 1;  // records-per-remote-read setting
  int block_read_size_ = 0;
  int32_t run_saved_read_size_ = 1;  // the setting a fetch run raised
  uint64_t run_block_reads_ = 0;     // the cursor's block reads when it began
  static constexpr size_t kInfoSize = 8;
  static constexpr size_t kKeyHeaderSize = 8;
  static constexpr size_t kMaxLocateNumbers = 64;  // names remembered by LocateFieldNumber

  uint8_t* InfoOf(TRecordBuffer buffer) const { return buffer + record_size_; }
  uint8_t* BookmarkOf(TRecordBuffer buffer) const {
    return buffer + record_size_ + static_cast<std::ptrdiff_t>(kInfoSize);
  }
  void AllocateWorkBuffers();
  // BLOB fields start each edit unmodified.
  void ClearBlobModified();
  void FreeWorkBuffers();
  void ClearIndexInfo();
  template <typename Fill>
  void WithKeyBuffer(TKeyIndex index, Fill&& fill);
  bool LocateRecord(const std::string& key_fields, const Variant& key_values,
                    TLocateOptions options);
  bool CursorLocate(std::span<const int16_t> numbers, const uint8_t* values, int partial_length,
                    bool case_insensitive, uint8_t* record_out);
  // The number Locate searches a field by (the source field of the cursor
  // field of that name); none when the cursor has no such field.
  std::optional<int16_t> LocateFieldNumber(const std::string& name);
  static bool FilterRoutine(void* dataset, int32_t record_size, const uint8_t* record,
                            int32_t record_number);
  static int32_t KeyFieldCountOf(const uint8_t* key_buffer);
  static void SetKeyFieldCountOf(uint8_t* key_buffer, int32_t count);
  // CopyOnAppend: the BLOBs of the cursor's record into new BLOB buffers of
  // the new record (posted as chains of its own).
  void CopyRecordBlobs(TRecordBuffer target);
  // Drops the filter objects of a state put aside and never brought back.
  void DropSavedFilters();

  // The table's change counters as this process last read them; not known
  // where ChangedSinceRead cannot use them.
  struct ChangeMark {
    bool known = false;
    uint32_t data = 0, index = 0, blob = 0, rollbacks = 0;
    bool operator==(const ChangeMark&) const = default;
  };
  ChangeMark CurrentChangeMark() const;

  bool auto_display_labels_ = false;
  // The index's key fields.
  int key_field_count_ = 0;
  std::array<int16_t, 128> key_field_numbers_{};
  bool key_case_insensitive_ = false;

  std::array<std::vector<uint8_t>, 6> key_buffers_;
  TKeyIndex key_index_ = TKeyIndex::kiLookup;  // the buffer key-edit state writes
  TRecordBuffer locate_buffer_ = nullptr;      // values of a Locate / Lookup
  TBookmark copy_source_;                      // CopyOnAppend: the record stood on
  std::vector<TField*> computed_fields_;       // fields the engine computes
  // The BLOB fields of the field list, found once per list: every edit,
  // post and cancel clears their Modified flags.
  std::vector<TBlobField*> blob_fields_;
  bool blob_fields_valid_ = false;  // false: rebuild from Fields() before use
  // Locate's field numbers by field name, for the open cursor.
  std::vector<std::pair<std::string, int16_t>> locate_numbers_;
  bool find_filters_ = false;
  TFilter* expression_filter_ = nullptr;   // for Filter
  TFilter* callback_filter_ = nullptr;     // for OnFilterRecord
  TRecordBuffer filter_record_ = nullptr;  // the record under test, with room for calculated fields

  // What SaveFilterState put aside (filter objects belong to the cursor).
  struct SavedFilterState {
    bool saved = false;
    bool filtered = false;
    bool find_filters = false;
    std::string filter;
    TFilterOptions options;
    TFilterRecordEvent on_filter_record;
    TFilter* expression = nullptr;
    TFilter* callback = nullptr;
    std::array<std::vector<uint8_t>, 6> key_buffers;
  };
  SavedFilterState saved_filter_state_;
  ChangeMark read_mark_;  // as the rows were last read (open, refresh)
};

class TMOVARIDBDataSet : public TMOVARIDataSet {
 public:
  explicit TMOVARIDBDataSet(TComponent* owner = nullptr) : TMOVARIDataSet(owner) {}
  ~TMOVARIDBDataSet() override;
  std::string ClassName() const override { return "TMOVARIDBDataSet"; }

  const std::string& DatabaseName() const { return database_name_; }
  // Requires a closed dataset; "/" becomes "\"; "Cannot perform this
  // operation on an open database" while a database is held.
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);
  // The database held while any use bit is set; else nullptr.
  TMOVARIDatabase* Database() const { return database_; }

  // Use bits: 0 open cursor, 1 prepared statement, 3 table maintenance,
  // 4 reading field definitions, 5 reading index definitions, 6 provider.
  // The first bit set opens the database through the session; clearing
  // the last releases it.
  void SetDatabaseInUse(int bit, bool on);
  bool DatabaseInUse(int bit) const { return (uses_ & (1u << bit)) != 0; }

  // ---- Text import and export, streams: the open cursor (browse mode,
  // position kept) or, closed, a temporary cursor where the dataset has one
  // (a table; a query raises the closed-dataset error). Fields by name
  // (names the cursor lacks are left out; none given: every field). The
  // number of records read or written.
  int32_t ImportTable(const std::string& file_name, char delimiter = ',', bool header_line = false,
                      const std::vector<std::string>& field_names = {},
                      const std::string& date_format = "yyyy-mm-dd",
                      const std::string& time_format = "hh:mm:ss", char decimal_separator = '.');
  int32_t ExportTable(const std::string& file_name, char delimiter = ',', bool header_line = false,
                      const std::vector<std::string>& field_names = {},
                      const std::string& date_format = "yyyy-mm-dd",
                      const std::string& time_format = "hh:mm:ss", char decimal_separator = '.');
  // The whole stream from position 0 is loaded as the cursor's data stream.
  void LoadFromStream(TStream& stream);
  // The stream is emptied and receives the cursor's data stream from 0.
  void SaveToStream(TStream& stream);
  TProgressEvent OnImportProgress;
  TProgressEvent OnExportProgress;
  TProgressEvent OnLoadFromStreamProgress;
  TProgressEvent OnSaveToStreamProgress;

 protected:
  virtual void CloseForChange() { Close(); }
  void CursorOpening() override { SetDatabaseInUse(0, true); }
  void CursorClosed() override { SetDatabaseInUse(0, false); }
  // The directory of the held database.
  TDataDirectory* DirectoryHandle() const;
  // The cursor a transfer uses while the dataset is closed (the caller
  // frees it); the default raises the closed-dataset error.
  virtual TDataCursor* MakeTransferCursor();

  // Holds a use bit for the length of a scope.
  class DatabaseUse {
   public:
    DatabaseUse(TMOVARIDBDataSet& dataset, int bit) : dataset_(dataset), bit_(bit) {
      dataset_.SetDatabaseInUse(bit_, true);
    }
    ~DatabaseUse() {
      try {
        dataset_.SetDatabaseInUse(bit_, false);
      } catch (...) {
      }
    }
    DatabaseUse(const DatabaseUse&) = delete;
    DatabaseUse& operator=(const DatabaseUse&) = delete;

   private:
    TMOVARIDBDataSet& dataset_;
    int bit_;
  };

 private:
  // Runs a transfer on the open cursor or a temporary one, with progress
  // to the event when one is assigned.
  void Transfer(const TProgressEvent& progress, const std::function<void(TDataCursor&)>& run);
  int32_t TextTransfer(bool import, const std::string& file_name, char delimiter, bool header_line,
                       const std::vector<std::string>& field_names, const std::string& date_format,
                       const std::string& time_format, char decimal_separator);

  std::string database_name_;
  std::string session_name_;
  uint32_t uses_ = 0;
  TMOVARIDatabase* database_ = nullptr;
  TMOVARISession* session_ = nullptr;
};

}  // namespace kt7
