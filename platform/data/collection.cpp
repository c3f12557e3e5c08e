// Collections of owned items. The collection never calls a virtual of an item
// while the item is being built or destroyed: Update() receives nullptr for
// additions and removals.
#include "platform/data/collection.h"

#include <algorithm>

#include "platform/data/db_errors.h"

namespace kt7 {

TCollectionItem::TCollectionItem(TCollection* collection) {
  SetCollection(collection);
}

// RemoveItem takes the item out of the list and clears collection_, which is why the loops that
// delete items_.back() come to an end.
TCollectionItem::~TCollectionItem() {
  if (collection_ != nullptr) collection_->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection_ == collection) return;
  // The old collection lets go first, so the item is never in two lists. InsertItem then gives it
  // a new id from the new collection.
  if (collection_ != nullptr) collection_->RemoveItem(this);
  if (collection != nullptr) collection->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (collection_ == nullptr) return -1;
  auto& v = collection_->items_;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

void TCollectionItem::SetIndex(int index) {
  int cur = Index();
  if (cur < 0 || cur == index) return;
  auto& v = collection_->items_;
  if (index < 0) index = 0;
  // The limit uses the size before the erase. With A B C D, SetIndex(9) on B gives cur 1 and index
  // 3; the erase leaves A C D and the insert at 3 gives A C D B.
  if (index >= static_cast<int>(v.size())) index = static_cast<int>(v.size()) - 1;
  v.erase(v.begin() + cur);
  v.insert(v.begin() + index, this);
  Changed(true);
}

void TCollectionItem::Changed(bool all_items) {
  if (collection_ == nullptr || collection_->update_count_ != 0) return;
  collection_->Update(all_items ? nullptr : this);
}

TCollection::TCollection(ItemFactory factory, TPersistent* owner)
    : factory_(std::move(factory)), owner_(owner) {}

TCollection::~TCollection() {
  update_count_ = 1;  // no Update calls while tearing down
  while (!items_.empty()) delete items_.back();
}

TCollectionItem* TCollection::Add() {
  TCollectionItem* item = factory_(this);
  // A factory whose item joined in its constructor is left alone; otherwise the item joins here.
  if (item->collection_ != this) item->SetCollection(this);
  return item;
}

TCollectionItem* TCollection::Insert(int index) {
  TCollectionItem* item = Add();
  // Add has already reported the item at the end of the list, so outside an update span a move to
  // another place makes a second Update call.
  item->SetIndex(index);
  return item;
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count())
    DatabaseErrorFmt(db_messages::kListIndexError, {std::to_string(index)});
  return items_[index];
}

void TCollection::Delete(int index) {
  // The item's destructor does the removal; an index out of range raises in Items before anything
  // is freed.
  delete Items(index);
}

void TCollection::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  while (!items_.empty()) delete items_.back();
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : items_)
    if (item->id_ == id) return item;
  return nullptr;
}

void TCollection::BeginUpdate() {
  ++update_count_;
}

void TCollection::EndUpdate() {
  // An unmatched call is ignored. After two BeginUpdate calls the first EndUpdate takes the count
  // from 2 to 1 silently, and the second reaches 0 and reports.
  if (update_count_ > 0 && --update_count_ == 0) Changed();
}

void TCollection::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TCollection*>(&source)) {
    // Clear would otherwise destroy the very items to be copied.
    if (other == this) return;
    BeginUpdate();
    try {
      Clear();
      for (TCollectionItem* item : other->items_) Add()->Assign(*item);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

void TCollection::Update(TCollectionItem* /*item*/) {}

void TCollection::Changed() {
  if (update_count_ == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item) {
  items_.push_back(item);
  item->collection_ = this;
  // The counter is not reset by Clear, so an id is not handed out twice; an item that leaves and
  // returns gets a new one.
  item->id_ = next_id_++;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->collection_ = nullptr;
  Changed();
}

}  // namespace kt7
