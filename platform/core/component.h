// The object roots of the platform layer: TObject (the root every Sender and
// every listed object derives from), TPersistent (objects that copy their
// state into one another with Assign) and TComponent (a named object with an
// owner that frees it, and free notification between components).
//
// Component-lite: there is no form streaming and no design time here. The
// component state flags still exist because the data-access components ask
// whether they are being loaded or destroyed; a caller that builds a window
// from code marks the loading span itself with BeginLoading/EndLoading.
//
// Threads: a component tree belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kt7 {

// The root of the platform's class tree. Handlers receive their Sender as a
// TObject*; callers dynamic_cast to what they expect.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// An event with only its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// An object whose state another object of a compatible class can take over.
// Assign asks the source to copy itself (AssignTo) when this class does not
// know the source; an unknown pair raises EConvertError
// "Cannot assign a <source> to a <destination>".
class TPersistent : public TObject {
 public:
  virtual void Assign(const TPersistent& source);
  // Name of the class in messages ("TStringList", "TParam", ...).
  virtual std::string ClassName() const { return "TPersistent"; }

 protected:
  virtual void AssignTo(TPersistent& dest) const;
};

enum class TOperation { opInsert, opRemove };

// Component state flags (a bit set).
enum TComponentStateFlag : uint32_t {
  csLoading = 1u << 0,  // properties are being set as a unit; Loaded() follows
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,  // the destructor has started
  csDesigning = 1u << 4,   // never set by this layer; kept for code that asks
  csUpdating = 1u << 5,
};

// A named object in an ownership tree. The owner frees the components it owns
// when it is freed (last added first); a component freed on its own leaves its
// owner's list. Components that asked for free notification of each other are
// told (Notification with opRemove) before either goes away, so that no
// reference outlives its target.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;

  std::string ClassName() const override { return "TComponent"; }

  const std::string& Name() const { return name_; }
  // Raises EComponentError "Duplicate name: A component named <name> already
  // exists" when the owner already owns another component of that name
  // (case-insensitive); an empty name is always allowed.
  virtual void SetName(const std::string& name);

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index); }
  // The owned component of that name (case-insensitive), or nullptr.
  TComponent* FindComponent(const std::string& name) const;
  int ComponentIndex() const;

  // Moves the component to another owner (nullptr: none).
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  uint32_t ComponentState() const { return state_; }
  bool HasState(TComponentStateFlag flag) const { return (state_ & flag) != 0; }

  // Marks this component and everything it owns as loading; EndLoading clears
  // the mark and calls Loaded() on each, owned components first.
  void BeginLoading();
  void EndLoading();

  // Ask to be told (Notification opRemove) when `component` is destroyed. The
  // link is mutual: each side hears of the other's destruction.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  intptr_t Tag = 0;

 protected:
  // Called when a component is inserted into or removed from this owner, and
  // when a component on the free-notification list is being destroyed.
  virtual void Notification(TComponent* component, TOperation operation);
  // Called by EndLoading after the loading span.
  virtual void Loaded();
  // Subclasses call this first in their destructor when they must run code
  // that asks csDestroying before this base destructor runs.
  void Destroying();

 private:
  void AddFreeNotifier(TComponent* component);
  void RemoveFreeNotifier(TComponent* component);
  void SetLoadingFlags(bool on);

  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;     // owned, in insertion order
  std::vector<TComponent*> free_notifies_;  // mutual free-notification links
  uint32_t state_ = 0;
};

}  // namespace kt7
