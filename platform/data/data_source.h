// Data sources and data links: how controls and detail datasets follow a
// dataset. A TDataSource connects one dataset to any number of TDataLink
// objects; the dataset tells its sources of every change (state, scroll,
// record, field, layout) and each source passes it to its links, which turn
// it into the virtual notifications below. Data-aware controls own a link;
// a detail dataset owns a TMasterDataLink on its master's source.
//
// A link with BufferCount n (a grid showing n rows) makes the dataset keep at
// least n record buffers; ActiveRecord is then the current row's index within
// the link's window of rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/variant.h"
#include "platform/data/db_types.h"
#include "platform/data/listener_list.h"

namespace kt7 {

class TDataSet;
class TDataLink;
class TField;

using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;
  std::string ClassName() const override { return "TDataSource"; }

  TDataSet* DataSet() const { return dataset_; }
  // A dataset linked back to this source ("Circular data links are not
  // allowed") is refused.
  void SetDataSet(TDataSet* dataset);
  // Disabled: links see an inactive source.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Controls may put the dataset into edit state when the user types.
  bool AutoEdit = true;
  // The dataset's state as the links see it.
  TDataSetState State() const { return state_; }
  // Puts the dataset into edit state when AutoEdit is on and it is browsing.
  void Edit();
  // Whether the dataset is, directly or through masters, linked to `dataset`.
  bool IsLinkedTo(TDataSet* dataset) const;

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, intptr_t info);
  void SetState(TDataSetState value);
  void NotifyLinks(TDataEvent event, intptr_t info);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = dsInactive;
  TListenerList<TDataLink> links_;
};

class TDataLink : public TObject {
 public:
  TDataLink() = default;
  ~TDataLink() override;

  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  // The current record's index within this link's window of rows.
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int value);
  // Records in this link's window.
  int RecordCount() const;
  bool ReadOnly = false;
  // Re-derives Editing() after ReadOnly changed.
  void UpdateEditing() { UpdateState(); }
  // Asks the source to put the dataset into edit state; true when editing.
  bool Edit();
  // Called by the dataset before posting: the control writes its value.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void UpdateRange();

  TDataSource* data_source_ = nullptr;
  int first_record_ = 0;
  int buffer_count_ = 1;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
};

// The link a detail dataset keeps to its master: it resolves the master's
// fields named by FieldNames and calls OnMasterChange when the master moves
// to another record or one of those fields changes, OnMasterDisable when the
// master goes inactive. A change within the master's record (going into
// edit, which re-reads it, or a field written) is passed on only when the
// linked values differ from the ones last passed on: the detail keeps its
// current row while its own master is merely edited.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
  TDataSet* Detail() const { return detail_; }
  // ';'-separated names of the master's fields.
  const std::string& FieldNames() const { return field_names_; }
  void SetFieldNames(const std::string& names);
  const std::vector<TField*>& Fields() const { return fields_; }

  TNotifyEvent OnMasterChange;
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void DataSetChanged() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  // Takes the linked fields' values as they are now; true when they differ
  // from the ones taken before.
  bool TakeLinkedValues();
  // The detail follows the master, where it is open and listens.
  bool DetailListens() const;

  TDataSet* detail_;
  std::string field_names_;
  std::vector<TField*> fields_;
  std::vector<Variant> seen_;  // the linked values as this link last saw them
};

// A link that tells which dataset depends on it (for controls that show a
// detail dataset).
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

}  // namespace kt7
