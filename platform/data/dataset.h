// TDataSet: a cursor over records shown through a window of record buffers,
// with states, field objects, events and links to data-aware controls.
//
// How it works. The dataset keeps a ring of BufferCount record buffers (the
// largest BufferCount of the data links attached through data sources, at
// least 1) holding the records around the current one, plus one spare buffer
// for fetching. ActiveRecord is the buffer of the current record. Moving
// within the buffered records touches no cursor; moving past them fetches
// through GetRecord and shifts the ring. Every record fetched gets its
// calculated and lookup fields computed (OnCalcFields). Editing works on the
// active buffer; Post hands it to the subclass; Cancel drops it.
//
// SUBCLASS CONTRACT (what a dataset over a cursor implements):
//
//  Lifecycle
//   InternalOpen()       open the cursor; then call InitFieldDefs() (which
//                        calls InternalInitFieldDefs to fill FieldDefs()),
//                        CreateFields() when DefaultFields() is true, and
//                        BindFields(true). Leave the cursor before the first
//                        record (InternalFirst state).
//   InternalClose()      close the cursor (the base then unbinds the fields and
//                        frees default fields). A subclass's destructor calls
//                        Destroying() and Close() itself: the base destructor
//                        can no longer reach the cursor.
//   IsCursorOpen()       whether the cursor is open.
//   InternalInitFieldDefs()  fill FieldDefs() (name, type, size, required,
//                        field number = 1-based position in the record).
//
//  Record buffers
//   RecordBufferSize()   bytes of the subclass's part of each record buffer
//                        (record image, bookmark, flags, ...), fixed while
//                        open. The base allocates each buffer as that many
//                        zeroed bytes followed by the calculated-fields area,
//                        which the base manages itself (calculated and lookup
//                        fields never reach the subclass).
//   GetRecord(buf, mode, check)  gmCurrent: read the cursor's record into
//                        buf; gmNext / gmPrior: move the cursor and read.
//                        Returns grOK, grBOF, grEOF; grError only when
//                        `check` is false (with check true, raise instead).
//                        On grOK store the record's bookmark and bfCurrent in
//                        buf. Do not compute calculated fields: the base does.
//   InternalInitRecord(buf)  a new, blank record (defaults).
//   InternalFirst() / InternalLast()  put the cursor before the first /
//                        after the last record.
//   InternalSetToRecord(buf)  put the cursor on the record held in buf (by
//                        its bookmark).
//
//  Bookmarks (opaque byte strings of a size the subclass chooses)
//   GetBookmarkData / SetBookmarkData / GetBookmarkFlag / SetBookmarkFlag on a
//   buffer; InternalGotoBookmark(bookmark) positions the cursor (raise when
//   the record no longer exists); BookmarkValid and CompareBookmarks may be
//   overridden.
//
//  Editing (the base has already checked state, run Before... events and
//  required fields)
//   InternalEdit()       lock / re-read the current record if needed.
//   InternalInsert()     prepare an insert (the active buffer is initialised).
//   InternalPost()       write the active buffer: State() tells edit or
//                        insert; an insert buffer with flag bfEOF appends,
//                        otherwise it goes before the record whose bookmark
//                        the buffer holds. Leave the cursor on the posted
//                        record. Before it the base puts the cursor on the
//                        record (edit) or on the place of the new one
//                        (insert); a subclass that places new records itself
//                        (by key) answers false to PostNeedsInsertPlace() and
//                        saves that move.
//   InternalCancel()     release what InternalEdit took.
//   InternalDelete()     delete the cursor's (current) record; leave the
//                        cursor where the next record is.
//   InternalAddRecord(buf, append)  write a whole record at once
//                        (AppendRecord / InsertRecord).
//   InternalRefresh()    re-read the cursor's data.
//
//  Field data, in the native stored forms of field.h
//   GetFieldData(field, record, buffer)  copy the value of a data field
//                        (FieldNo() > 0) out of `record`; false when null; a
//                        null `buffer` only tests for null.
//   SetFieldData(field, record, buffer)  store it (nullptr: null). The base
//                        has checked CheckFieldWritable and run OnValidate,
//                        and sends the field-change notification afterwards.
//   GetActiveRecordBuffer()  the buffer fields read and write in the current
//                        state; override for states the subclass adds
//                        (set-key, filter, old-value) and call the base.
//   CreateBlobStream(field, mode)  a stream over a BLOB field's value;
//                        GetBlobFieldData may be overridden for speed.
//
//  Counts and search (defaults: -1 / none)
//   GetRecordCount(), GetRecNo(), SetRecNoImpl(n), GetCanModify(),
//   IsSequenced(), GetIsIndexField(), Locate(), Lookup(),
//   FindRecord(restart, forward); SetFiltered / SetFilterText /
//   SetFilterOptions / SetOnFilterRecord to apply filters; PostKeyBuffer for
//   datasets with a key-edit state (dsSetKey); DoBeforeClose and
//   DoOnNewRecord for work before the platform's events.
//
// Threads: a dataset and its fields, sources and links belong to one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/exceptions.h"
#include "platform/core/variant.h"
#include "platform/data/db_types.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/data/listener_list.h"

namespace kt7 {

class TDataSource;
class TDataLink;
class TStream;
class TStrings;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;
  std::string ClassName() const override { return "TDataSet"; }

  // ---- opening and state ----
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool CanModify() const { return GetCanModify(); }
  // "Cannot perform this operation on a closed dataset" / "... open dataset".
  void CheckActive() const;
  void CheckInactive() const;

  // ---- navigation ----
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Returns the number of records actually moved (negative backwards).
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return active_record_ >= record_count_; }
  int RecordCount() { return Active() ? GetRecordCount() : 0; }
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int value) { SetRecNoImpl(value); }
  // Re-reads the data, keeping the current record when it still exists.
  void Refresh();

  // ---- editing ----
  void Insert();
  void Append();
  // Puts the current record into edit state; on an empty dataset, inserts.
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Posts or cancels a pending edit (posts when modified).
  void CheckBrowseMode();
  // Asks the controls to write their pending values into the fields.
  void UpdateRecord();
  // Adds a record from values given in field order (see TField::AssignValue)
  // and posts it: OnNewRecord, AfterInsert, BeforePost, the required-field
  // check, then the subclass writes it; AfterPost.
  void AppendRecord(const std::vector<Variant>& values);
  void InsertRecord(const std::vector<Variant>& values);
  // Clears every data field of the record being edited.
  void ClearFields();

  // ---- bookmarks ----
  TBookmark Bookmark();
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  TBookmark GetBookmark() { return Bookmark(); }
  void GotoBookmark(const TBookmark& bookmark);
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // <0, 0, >0; empty bookmarks are equal to each other and less than others.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // ---- search ----
  // key_fields: ';'-separated names; key_values: one value, or an array of
  // values (Variant::ArrayOf) one per field. The base finds nothing.
  virtual bool Locate(const std::string& key_fields, const Variant& key_values,
                      TLocateOptions options);
  // The result field(s) of the record with those keys (an array for several
  // result fields), Null when none matches. The current record does not move.
  virtual Variant Lookup(const std::string& key_fields, const Variant& key_values,
                         const std::string& result_fields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  bool Found() const { return found_; }

  // ---- filtering ----
  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilterText(const std::string& value);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions value);
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // ---- fields ----
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TFieldDefs& FieldDefs() { return field_defs_; }
  // The value of one field, or an array for several ';'-separated names.
  Variant FieldValues(const std::string& names) const;
  void SetFieldValues(const std::string& names, const Variant& values);
  void GetFieldList(std::vector<TField*>& list, const std::string& names) const;
  void GetFieldNames(TStrings& list) const;
  // True while the fields were made by the dataset from its field definitions.
  bool DefaultFields() const { return default_fields_; }
  // Recompute calculated fields whenever a data field changes in edit.
  bool AutoCalcFields = true;
  // Reads the structure into FieldDefs() (through InternalInitFieldDefs).
  void InitFieldDefs();

  // ---- controls ----
  // Hold back notifications to data sources until the matching
  // EnableControls, which then sends one dataset-change notification.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ != 0; }
  // The master data source of a detail dataset, if any.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // The fields a master-detail link joins: the master's, and this dataset's
  // to match them position by position. The base has no link and gives none.
  virtual void GetDetailLinkFields(std::vector<TField*>& master_fields,
                                   std::vector<TField*>& detail_fields) {
    master_fields.clear();
    detail_fields.clear();
  }
  // Whether this dataset is reachable through the given source's master chain.
  bool IsLinkedTo(TDataSource* source) const;
  // Whether RecNo and RecordCount are exact positions (scroll bars use them).
  virtual bool IsSequenced() { return true; }
  // Whether the field is a key field of the active index.
  virtual bool GetIsIndexField(const TField* /*field*/) const { return false; }

  // ---- record buffers, for data links ----
  int BufferCount() const { return buffer_count_; }
  int ActiveRecord() const { return active_record_; }
  int RecordsInBuffers() const { return record_count_; }
  TRecordBuffer ActiveBuffer() const;
  // Points the fields at another buffered record without moving the cursor
  // (controls painting several rows do this and restore the index after).
  // Indexes outside the buffered records are ignored.
  void SetActiveBufferIndex(int index);

  // ---- BLOBs ----
  // The base raises "Operation not supported".
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // The whole value of a BLOB field in the current record.
  virtual void GetBlobFieldData(TField* field, std::string& data);

  // ---- field data entry points used by TField ----
  bool ReadFieldData(TField* field, void* buffer);
  void WriteFieldData(TField* field, const void* buffer);
  // The value of a field in another state (old value, new value).
  Variant GetStateFieldValue(TDataSetState state, TField* field);

  // ---- events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // Sends a notification to the data sources (unless controls are disabled).
  // info: the field for field events, the buffer shift for scroll events.
  void DataEvent(TDataEvent event, intptr_t info);

 protected:
  // ---- the subclass contract (see the top of this file) ----
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual size_t RecordBufferSize() const = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer);
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual TBookmark GetBookmarkData(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual bool PostNeedsInsertPlace() const { return true; }
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalRefresh() {}
  virtual bool GetFieldData(TField* field, TRecordBuffer record, void* buffer) = 0;
  virtual void SetFieldData(TField* field, TRecordBuffer record, const void* buffer) = 0;
  virtual TRecordBuffer GetActiveRecordBuffer();
  // Raises when the field cannot be written in the current state: not in a
  // writing state "Dataset not in edit or insert mode"; a read-only field
  // outside set-key and filter states "Field '<name>' cannot be modified".
  virtual void CheckFieldWritable(TField* field);
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNoImpl(int /*value*/) {}
  virtual bool GetCanModify() const { return true; }
  virtual bool FindRecord(bool restart, bool go_forward);
  // Ends a key edit (dsSetKey): Post keeps the key buffer (commit true),
  // Cancel restores it. The base returns to browse state.
  virtual void PostKeyBuffer(bool commit);

  // ---- overridable steps ----
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  // Field-list changes and property changes reach subclasses here.
  virtual void DataEventHook(TDataEvent /*event*/, intptr_t /*info*/) {}
  // A run of record fetches begins (`rows`: how many it may fetch) or ends.
  // Runs nest; only the outermost pair reaches these. Filling the record
  // buffers is a run of at least BufferCount rows, and so is a move past
  // them; a dataset over a served table reads such a run in blocks.
  virtual void BeginFetchRun(int /*rows*/) {}
  virtual void EndFetchRun() {}

  // ---- helpers for subclasses ----
  void CreateFields();
  void DestroyFields();
  // Binding gives data fields their field numbers from FieldDefs() (checking
  // types) and lays out the calculated-fields area; unbinding undoes it.
  void BindFields(bool binding);
  // Lets a bound data field read its value straight from the record buffer,
  // without the subclass's GetActiveRecordBuffer and GetFieldData, while the
  // dataset browses a record, edits or inserts: the value's null byte sits
  // at `offset` of the buffer and its `size` bytes follow. With a `store`
  // other than dstNone, writes in edit and insert state store there too
  // (instead of SetFieldData) when no validation, change handler, read-only
  // flag or calculated field asks for the general path. Only a subclass
  // whose GetActiveRecordBuffer, GetFieldData, SetFieldData and
  // CheckFieldWritable do exactly that in those states may call this;
  // binding and unbinding clear it.
  void SetDirectFieldAccess(TField* field, int offset, int size, TDirectStore store);
  // The record a key edit writes in, where an index field's write in
  // key-edit state comes to the same store into its slot as in edit state
  // (with no field handler to run); null where it does not.
  virtual TRecordBuffer DirectKeyRecord() { return nullptr; }
  size_t CalcFieldsSize() const { return calc_fields_size_; }
  // The calculated-fields area of a buffer.
  uint8_t* CalcArea(TRecordBuffer buffer) const { return buffer + RecordBufferSize(); }
  void GetCalcFields(TRecordBuffer buffer);
  void ClearCalcFields(TRecordBuffer buffer);
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  TRecordBuffer TempBuffer() const { return temp_buffer_; }
  // The record under test in dsFilter state.
  TRecordBuffer filter_buffer_ = nullptr;
  // A buffer of the full size (subclass part + calculated fields), zeroed;
  // release with FreeRecordBuffer.
  TRecordBuffer AllocRecordBuffer() const;
  void FreeRecordBuffer(TRecordBuffer& buffer) const;
  void SetState(TDataSetState value);
  // A temporary state that sends no notifications; RestoreState returns.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  // While it lives, the fields read and write `buffer` in filter state; the
  // state and the earlier filter record come back when it ends, also when
  // the work inside fails.
  class TFilterRecordScope {
   public:
    TFilterRecordScope(TDataSet& dataset, TRecordBuffer buffer)
        : dataset_(dataset),
          state_(dataset.SetTempState(dsFilter)),
          buffer_(std::exchange(dataset.filter_buffer_, buffer)) {}
    ~TFilterRecordScope() {
      dataset_.filter_buffer_ = buffer_;
      dataset_.RestoreState(state_);
    }
    TFilterRecordScope(const TFilterRecordScope&) = delete;
    TFilterRecordScope& operator=(const TFilterRecordScope&) = delete;

   private:
    TDataSet& dataset_;
    TDataSetState state_;
    TRecordBuffer buffer_;
  };
  // Re-reads the buffers around the cursor's record (rmExact: the record must
  // exist; rmCenter: put it in the middle of the buffers).
  void Resync(TResyncMode mode);
  void CursorPosChanged() { current_record_ = -1; }
  // Re-allocates the record buffers at the current count after
  // RecordBufferSize() changed while open (a dataset whose bookmarks follow
  // its active index); they are left empty for a Resync to refill.
  void ReallocateBuffers();
  // Key-edit states keep a modified flag per key buffer and hand it back here.
  void SetModified(bool value) { modified_ = value; }
  void UpdateCursorPos();
  void ClearBuffers();
  // Runs an operation, routing database errors to the error handler; puts
  // the cursor on the active record first unless `position` is false.
  // A template so that the per-row Edit and Post call the operation
  // directly instead of through a std::function.
  template <typename Operation>
  void CheckOperation(const Operation& operation, const TDataSetErrorEvent& handler,
                      bool position = true) {
    for (;;) {
      try {
        if (position) UpdateCursorPos();
        operation();
        return;
      } catch (EDatabaseError& e) {
        TDataAction action = TDataAction::daFail;
        if (handler) handler(this, e, action);
        if (action == TDataAction::daFail) throw;
        if (action == TDataAction::daAbort) Abort();
        // daRetry: run the operation again
      }
    }
  }
  void CheckRequiredFields();
  void CheckCanModify() const;
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(this);
  }
  void SetFound(bool value) { found_ = value; }

 private:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;

  void AddField(TField* field);
  void RemoveField(TField* field);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void UpdateBufferCount();
  void SetBufferCount(int value);
  void AllocateBuffers(int count);
  void FreeBuffers();
  void OpenCursorAndFetch();
  void CloseCursor();
  bool FetchRecord(TRecordBuffer buffer, TGetMode mode, bool do_check);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  // Brackets a run of fetches with BeginFetchRun and EndFetchRun.
  class FetchRun;
  int fetch_runs_ = 0;  // runs open, nested
  void ActivateBuffers();
  void MoveBuffer(int cur_index, int new_index);
  void SetCurrentRecord(int index);
  void InitRecord(TRecordBuffer buffer);
  void CalculateFields(TRecordBuffer buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecord(const std::vector<Variant>& values, bool append);
  // The buffer direct slots are read in: the active record while browsing
  // one, editing or inserting; null in every other state.
  TRecordBuffer DirectRecordBuffer() const {
    if (state_ == dsEdit || state_ == dsInsert ||
        (state_ == dsBrowse && active_record_ < record_count_))
      return buffers_[static_cast<size_t>(active_record_)];
    return nullptr;
  }
  // Stores a field with a direct slot when the state and the field allow;
  // false when the general path must run.
  bool StoreFieldDirect(TField* field, const void* buffer);

  TDataSetState state_ = dsInactive;
  TFields fields_;
  TFieldDefs field_defs_;
  bool default_fields_ = false;
  TListenerList<TDataSource> data_sources_;

  std::vector<TRecordBuffer> buffers_;  // buffer_count_ + 1 (the last is the fetch spare)
  TRecordBuffer temp_buffer_ = nullptr;
  TRecordBuffer calc_buffer_ = nullptr;
  int buffer_count_ = 0;
  int record_count_ = 0;     // buffers holding records
  int active_record_ = 0;    // buffer of the current record
  int current_record_ = -1;  // buffer the cursor is on; -1 unknown
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  size_t calc_fields_size_ = 0;
  int disable_count_ = 0;
  TDataSetState disable_state_ = dsInactive;
  TDataEvent enable_event_ = TDataEvent::deDataSetChange;
  bool found_ = false;

  std::string filter_text_;
  bool filtered_ = false;
  TFilterOptions filter_options_;
  TFilterRecordEvent on_filter_record_;
};

}  // namespace kt7
