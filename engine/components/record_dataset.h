// Record datasets: one record that lives in a buffer owned by someone else
// (a record being inserted, updated or deleted inside the engine), shown
// through the platform's field objects.
//
// TMOVARIRecordDataSet shows exactly that one record; TMOVARIRecord owns one
// and is what the engine component hands to trigger and custom-function
// handlers: it is attached to the record of each call, put into edit state
// before the handler runs and ended after it, so that the handler's field
// changes land in the bound record buffer.
//
// Field values are read from a private copy of the bound record (the
// platform keeps calculated fields behind each record buffer, which the
// engine's buffer has no room for); every write goes to both, so the bound
// buffer always holds the handler's changes. Used by one thread.
#pragma once

#include <memory>
#include <string>

#include "engine/components/movari_dataset.h"

namespace kt7 {

class TMOVARIRecordDataSet : public TMOVARIBaseDataSet {
 public:
  explicit TMOVARIRecordDataSet(TComponent* owner = nullptr) : TMOVARIBaseDataSet(owner) {}
  ~TMOVARIRecordDataSet() override;
  std::string ClassName() const override { return "TMOVARIRecordDataSet"; }

  // Binds the cursor and the record. With table_fields the record is a table
  // record and fields are numbered as in the table, else as in the cursor.
  // old_record may be null (no old values).
  void Bind(TDataCursor* cursor, bool table_fields, int record_number, uint8_t* record,
            uint8_t* old_record);
  TDataCursor* BoundCursor() const { return cursor_; }
  bool GetIsIndexField(const TField* field) const override;

 protected:
  bool TableFieldNumbers() const override { return table_fields_; }
  virtual void ClearFieldDefs() { FieldDefs().Clear(); }

  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override;
  // The calculated fields sit behind the record in the private copy.
  size_t RecordBufferSize() const override { return static_cast<size_t>(record_size_) + kFlagSize; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalSetToRecord(TRecordBuffer) override {}
  TBookmark GetBookmarkData(TRecordBuffer) const override { return {}; }
  void SetBookmarkData(TRecordBuffer, const TBookmark&) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) const override { return bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  void InternalGotoBookmark(const TBookmark&) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  void InternalAddRecord(TRecordBuffer, bool) override {}
  void InternalRefresh() override;
  bool GetFieldData(TField* field, TRecordBuffer record, void* buffer) override;
  void SetFieldData(TField* field, TRecordBuffer record, const void* buffer) override;
  TRecordBuffer GetActiveRecordBuffer() override;
  void CheckFieldWritable(TField* field) override;
  int GetRecordCount() override { return 1; }
  int GetRecNo() override { return record_number_; }
  bool GetCanModify() const override { return true; }

 private:
  static constexpr size_t kFlagSize = 8;
  // Copies the bound records into the private ones.
  void LoadCopies();
  void FreeCopies();
  void ReadIndexInfo();

  bool table_fields_ = false;
  int record_number_ = 0;
  uint8_t* record_ = nullptr;      // bound, owned outside
  uint8_t* old_record_ = nullptr;  // bound, owned outside; may be null
  TRecordBuffer copy_ = nullptr;   // private copy of record_ with the calculated fields
  TRecordBuffer old_copy_ = nullptr;
  int record_size_ = 0;
  int position_ = 0;  // 0 before the record, 1 on it, 2 after it
  bool open_ = false;
  int key_field_count_ = 0;
  int16_t key_field_numbers_[128] = {};
};

class TMOVARIRecord {
 public:
  TMOVARIRecord();
  ~TMOVARIRecord();
  TMOVARIRecord(const TMOVARIRecord&) = delete;
  TMOVARIRecord& operator=(const TMOVARIRecord&) = delete;

  TMOVARIRecordDataSet& DataSet() { return *dataset_; }
  // Binds the record and refreshes the dataset when open (reopens it for
  // another cursor), else opens it.
  void Attach(TDataCursor* cursor, uint8_t* old_record, int record_number, bool table_fields,
              uint8_t* record);
  // Field changes then go into the bound record buffer.
  void BeginEdit();
  // Posts when a field changed, else cancels; nothing outside edit state.
  void EndEdit();
  bool IsEditing() const;

 private:
  std::unique_ptr<TMOVARIRecordDataSet> dataset_;
};

}  // namespace kt7
