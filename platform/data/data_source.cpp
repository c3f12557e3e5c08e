// Data sources and links. A source holds a free-notification link to its
// dataset so that a dataset freed first never leaves the source pointing at
// it; links detach themselves from their source when destroyed.
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/data/dataset.h"
#include "platform/data/db_errors.h"
#include "platform/data/field.h"

namespace kt7 {

// ---- TDataSource ----

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Comes first because SetState and RemoveLink test csDestroying: the handlers stay silent and
  // the dataset does not recount its buffers for links that are being let go.
  Destroying();
  SetDataSet(nullptr);
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  // Tested before anything changes, so a refused dataset leaves the present connection as it was.
  if (dataset != nullptr && IsLinkedTo(dataset))
    DatabaseError(db_messages::kCircularDataLink, this);
  if (dataset_ != nullptr) {
    dataset_->RemoveDataSource(this);
    RemoveFreeNotification(dataset_);
  }
  dataset_ = dataset;
  if (dataset_ != nullptr) {
    FreeNotification(dataset_);
    dataset_->AddDataSource(this);
  }
  SetState(dataset_ != nullptr && enabled_ ? dataset_->State() : dsInactive);
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  SetState(dataset_ != nullptr && enabled_ ? dataset_->State() : dsInactive);
}

void TDataSource::Edit() {
  if (AutoEdit && state_ == dsBrowse && dataset_ != nullptr) dataset_->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* dataset) const {
  // Follow the dataset's masters: reaching this source means the dataset
  // already depends on it, and showing it here would close a loop.
  int guard = 0;
  // The limit ends the walk when the masters form a loop that does not contain this source; the
  // answer is then false.
  while (dataset != nullptr && guard++ < 1000) {
    TDataSource* master = dataset->GetDataSource();
    if (master == nullptr) return false;
    if (master == this) return true;
    dataset = master->DataSet();
  }
  return false;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == dataset_) {
    // Only the pointer is dropped: the dataset is going away, so RemoveDataSource is not called on
    // it.
    dataset_ = nullptr;
    SetState(dsInactive);
  }
}

void TDataSource::SetState(TDataSetState value) {
  if (state_ == value) return;
  TDataSetState prior = state_;
  // Stored before the links are told, because TDataLink::UpdateState reads State() back from the
  // source.
  state_ = value;
  NotifyLinks(TDataEvent::deUpdateState, 0);
  if (!HasState(csDestroying)) {
    if (OnStateChange) OnStateChange(this);
    // Going from dsInactive to dsBrowse fires both handlers, with a null field for the whole
    // record; going from dsBrowse to dsEdit fires OnStateChange alone.
    if (prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
  }
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::deUpdateState) {
    // The event is not forwarded as it is. SetState passes it to the links only when the derived
    // state differs, so a disabled source stays inactive whatever its dataset does.
    SetState(dataset_ != nullptr && enabled_ ? dataset_->State() : dsInactive);
    return;
  }
  if (state_ == dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) {
        // Only deFieldChange carries a field pointer in info; for a scroll it is a distance and
        // must not be cast.
        TField* field =
            event == TDataEvent::deFieldChange ? reinterpret_cast<TField*>(info) : nullptr;
        OnDataChange(this, field);
      }
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  links_.ForEach([event, info](TDataLink* l) { l->DataEvent(event, info); });
}

void TDataSource::AddLink(TDataLink* link) {
  links_.Add(link);
  // The link takes its state first; then the dataset counts the rows this link wants among those
  // of the others.
  link->UpdateState();
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.Remove(link);
  if (dataset_ != nullptr && !HasState(csDestroying)) dataset_->UpdateBufferCount();
}

// ---- TDataLink ----

TDataLink::~TDataLink() {
  if (data_source_ != nullptr) {
    TDataSource* s = data_source_;
    // Cleared before RemoveLink, which can make the dataset reallocate and send events.
    // UpdateState is not called here, since the derived part of the link is already gone and its
    // overrides would not run.
    data_source_ = nullptr;
    s->RemoveLink(this);
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == data_source_) return;
  if (data_source_ != nullptr) {
    TDataSource* old = data_source_;
    data_source_ = nullptr;
    old->RemoveLink(this);
    // With no source the link becomes inactive here, so a move between two active sources calls
    // ActiveChanged twice: once for leaving, once from AddLink for joining.
    UpdateState();
  }
  data_source_ = source;
  if (data_source_ != nullptr) data_source_->AddLink(this);
}

TDataSet* TDataLink::DataSet() const {
  return data_source_ != nullptr ? data_source_->DataSet() : nullptr;
}

void TDataLink::UpdateState() {
  bool active = data_source_ != nullptr && data_source_->State() != dsInactive;
  if (active != active_) {
    active_ = active;
    if (active_) {
      first_record_ = 0;
      UpdateRange();
    }
    ActiveChanged();
  }
  TDataSetState s = data_source_ != nullptr ? data_source_->State() : dsInactive;
  // A ReadOnly link reports no editing even while its dataset is in edit state.
  bool editing = (s == dsEdit || s == dsInsert || s == dsSetKey) && !ReadOnly;
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !active_) return;
  int active = ds->ActiveRecord();
  // Moves the window just enough to hold the current row and stay within the buffers. With active
  // row 7, a window of 5 and 10 buffers, min is 3 and max is 5: a first row of 0 becomes 3, and
  // one of 6 becomes 5.
  int min = active - buffer_count_ + 1;
  if (min < 0) min = 0;
  int max = ds->BufferCount() - buffer_count_;
  if (max < 0) max = 0;
  if (max > active) max = active;
  if (first_record_ < min) first_record_ = min;
  if (first_record_ > max) first_record_ = max;
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !active_) return 0;
  // While a key is edited the link shows a single row, so the index is 0 here and RecordCount
  // gives 1.
  if (data_source_->State() == dsSetKey) return 0;
  return ds->ActiveRecord() - first_record_;
}

void TDataLink::SetActiveRecord(int value) {
  // Controls that draw several rows point the dataset at each buffered row in
  // turn while painting, and put it back; the cursor does not move.
  TDataSet* ds = DataSet();
  if (ds != nullptr && active_) ds->SetActiveBufferIndex(value + first_record_);
}

void TDataLink::SetBufferCount(int value) {
  if (value < 1) value = 1;
  if (value == buffer_count_) return;
  buffer_count_ = value;
  if (active_) UpdateRange();
  TDataSet* ds = DataSet();
  if (ds != nullptr) ds->UpdateBufferCount();
  // Repeated because the dataset may have reallocated its buffers and moved the active row since
  // the first call.
  if (active_) UpdateRange();
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !active_) return 0;
  if (data_source_->State() == dsSetKey) return 1;
  // With 10 records in the buffers, a first row of 7 and a window of 5, three rows are left to
  // show.
  int n = ds->RecordsInBuffers() - first_record_;
  if (n > buffer_count_) n = buffer_count_;
  return n < 0 ? 0 : n;
}

bool TDataLink::Edit() {
  if (!ReadOnly && data_source_ != nullptr) data_source_->Edit();
  // The source's state change has already come back through UpdateState, so this is the outcome of
  // the request, not the value from before it.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While set, field and record changes are not passed to RecordChanged, so a control writing its
  // value is not told to reload in the middle of it.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange: {
      int count = 0;
      if (data_source_->State() != dsSetKey) {
        int active = DataSet()->ActiveRecord();
        // For a scroll, info says how far the rows moved within the ring. With 5 buffers, a window
        // of 5 and active row 4, one step down sends -1: first is -1 and last is 3, so count is 1,
        // first_record_ returns to 0 and DataSetScrolled(1) is called.
        int first = first_record_ + static_cast<int>(info);
        int last = first + buffer_count_ - 1;
        if (active > last)
          count = active - last;
        else if (active < first)
          count = active - first;
        first_record_ = first + count;
      }
      if (event == TDataEvent::deDataSetChange)
        DataSetChanged();
      else if (event == TDataEvent::deDataSetScroll)
        DataSetScrolled(count);
      else
        LayoutChanged();
      break;
    }
    case TDataEvent::deUpdateRecord:
      UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// ---- TMasterDataLink ----

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == field_names_) return;
  field_names_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Emptied first so that an inactive master leaves no field pointers behind; a name that fails to
  // resolve empties the partly built list too.
  fields_.clear();
  if (Active() && DataSet() != nullptr) {
    try {
      DataSet()->GetFieldList(fields_, field_names_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  // Taken before the detail is told, so that a later RecordChanged compares with the values the
  // detail has followed.
  TakeLinkedValues();
  if (detail_ != nullptr && detail_->Active() && !detail_->HasState(csDestroying)) {
    if (Active() && !fields_.empty()) {
      if (OnMasterChange) OnMasterChange(this);
    } else {
      if (OnMasterDisable) OnMasterDisable(this);
    }
  }
}

bool TMasterDataLink::TakeLinkedValues() {
  std::vector<Variant> values;
  values.reserve(fields_.size());
  for (const TField* f : fields_) values.push_back(f->Value());
  // The types must match as well, so a value that changed type counts as a change even where the
  // two compare equal.
  const bool same =
      values.size() == seen_.size() &&
      std::equal(values.begin(), values.end(), seen_.begin(),
                 [](const Variant& a, const Variant& b) { return a.Type() == b.Type() && a == b; });
  seen_ = std::move(values);
  return !same;
}

bool TMasterDataLink::DetailListens() const {
  return DataSource() != nullptr && DataSource()->State() != dsSetKey && detail_ != nullptr &&
         detail_->Active() && OnMasterChange;
}

void TMasterDataLink::CheckBrowseMode() {
  // Lets the detail post or cancel its pending edit before the master's row changes.
  if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::DataSetChanged() {
  // The master moved or read its rows again: the detail follows and reads
  // its own rows again, whatever the linked values.
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  // The result is dropped on purpose; the call only refreshes the values that later record changes
  // are compared with.
  TakeLinkedValues();
  if (DetailListens()) OnMasterChange(this);
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  // A null field stands for the whole record and goes on to the comparison; a field that is not
  // linked is ignored.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  // A change within the master's record (going into edit re-reads it)
  // that leaves the linked values as they were leaves the detail's rows as
  // they were: following them again would take the detail back to its
  // first row under the user's hand.
  if (TakeLinkedValues() && DetailListens()) OnMasterChange(this);
}

}  // namespace kt7
