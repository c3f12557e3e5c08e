// TListenerList: the objects a dataset or a data source tells of its changes
// (its data sources, its links), in the order they joined.
//
// A listener being told may detach itself or another listener, attach a new
// one, or cause a nested notification. ForEach copes without copying the list
// for every notification: each walk under way knows where it stands, and a
// removal moves the walks past the removed place. A walk tells every listener
// attached when it began and still attached when its turn comes, once; a
// listener attached during the walk is not told of that change. Removal is
// linear in the number of listeners (a handful per owner).
//
// Threads: belongs to its owner's thread, as the dataset framework does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kt7 {

template <typename T>
class TListenerList {
 public:
  TListenerList() = default;
  TListenerList(const TListenerList&) = delete;
  TListenerList& operator=(const TListenerList&) = delete;
  ~TListenerList() {
    // An owner freed by one of its own listeners: the walks under way stop.
    for (Walk* w = walks_; w != nullptr; w = w->outer) {
      w->list = nullptr;
      w->next = w->end = 0;
    }
  }

  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  T* back() const { return items_.back(); }
  typename std::vector<T*>::const_iterator begin() const { return items_.begin(); }
  typename std::vector<T*>::const_iterator end() const { return items_.end(); }

  void Add(T* item) { items_.push_back(item); }

  void Remove(T* item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    const auto at = static_cast<size_t>(it - items_.begin());
    items_.erase(it);
    for (Walk* w = walks_; w != nullptr; w = w->outer) {
      if (at < w->next) --w->next;
      if (at < w->end) --w->end;
    }
  }

  // Calls tell(listener) for each listener, as described above.
  template <typename Tell>
  void ForEach(Tell&& tell) {
    if (items_.empty()) return;
    Walk walk{this, 0, items_.size(), walks_};
    // The walk leaves the chain before its frame ends (Unlink, below).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    walks_ = &walk;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    const Unlink unlink{walk};
    while (walk.next < walk.end) {
      T* item = items_[walk.next++];
      tell(item);
    }
  }

 private:
  struct Walk {
    TListenerList* list;  // null once the list is gone
    size_t next;          // index of the next listener to tell
    size_t end;           // one past the last listener this walk tells
    Walk* outer;          // the walk this one is nested in
  };
  // Walks nest strictly (each lives in a ForEach frame), so the innermost
  // one is always the one leaving, also when a listener throws.
  struct Unlink {
    Walk& walk;
    ~Unlink() {
      if (walk.list != nullptr) walk.list->walks_ = walk.outer;
    }
  };

  std::vector<T*> items_;
  Walk* walks_ = nullptr;
};

}  // namespace kt7
