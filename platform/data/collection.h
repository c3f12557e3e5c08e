// Collections: an owned, ordered list of items of one class, each knowing its
// collection and index. Parameters, field and index definitions are
// collections. A collection owns its items and frees them with itself; an item
// freed on its own leaves its collection.
//
// Every change (add, delete, move, an item's Changed) calls Update(), which
// subclasses override to drop cached state; BeginUpdate/EndUpdate hold the
// calls back and make one call at the end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/component.h"

namespace kt7 {

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  // Joins the collection (at its end) when one is given.
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;
  std::string ClassName() const override { return "TCollectionItem"; }

  TCollection* Collection() const { return collection_; }
  void SetCollection(TCollection* collection);
  int Index() const;
  void SetIndex(int index);
  // Unique within the collection for the collection's lifetime.
  int ID() const { return id_; }
  virtual std::string DisplayName() const { return ClassName(); }

 protected:
  // Tells the collection that this item (or, with all_items, the whole
  // collection) changed.
  void Changed(bool all_items);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

class TCollection : public TPersistent {
 public:
  // Makes a new item of the collection's class joined to the collection.
  using ItemFactory = std::function<TCollectionItem*(TCollection*)>;

  TCollection(ItemFactory factory, TPersistent* owner = nullptr);
  ~TCollection() override;
  std::string ClassName() const override { return "TCollection"; }

  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EListError-like database error "List index out of bounds (%d)".
  TCollectionItem* Items(int index) const;
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;
  TPersistent* Owner() const { return owner_; }

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return update_count_; }

  // Replaces the items with copies of the source's items (item Assign).
  void Assign(const TPersistent& source) override;

 protected:
  // An item changed (nullptr: the whole collection). Called outside update spans.
  virtual void Update(TCollectionItem* item);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);

  ItemFactory factory_;
  TPersistent* owner_;
  std::vector<TCollectionItem*> items_;
  int next_id_ = 0;
  int update_count_ = 0;
};

}  // namespace kt7
