// Component-lite: ownership, names and free notification. It relies only on
// the exceptions of this layer and the CP1252 text comparison of format.h.
// Nothing here may call a virtual of a component that is being destroyed
// beyond Notification, which derived classes must keep safe for that span.
#include "platform/core/component.h"

#include <algorithm>

#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {

// Gives objects a copy protocol and, on top of it, an ownership tree with mutual notices of
// destruction. Assign turns the call round to the source's AssignTo, whose base version raises. A
// component keeps two lists of raw pointers: the children it deletes and the peers it is linked
// with, each link standing in both peers' lists. Destruction sets csDestroying, cuts the peer
// links, deletes the children and leaves the owner last.
void TPersistent::Assign(const TPersistent& source) {
  source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const {
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest.ClassName());
}

TComponent::TComponent(TComponent* owner) {
  // The owner's Notification runs before any derived constructor, so it may use only the
  // TComponent part of the new child.
  if (owner != nullptr) owner->InsertComponent(this);
}

void TComponent::Destroying() {
  state_ |= csDestroying;
}

TComponent::~TComponent() {
  Destroying();
  // Tell everyone who holds a reference to this component.
  while (!free_notifies_.empty()) {
    TComponent* other = free_notifies_.back();
    // Both ends of the link go before the call, so the peer no longer points here and the loop
    // shortens on each pass.
    free_notifies_.pop_back();
    other->RemoveFreeNotifier(this);
    other->Notification(this, TOperation::opRemove);
  }
  // Free owned components, last added first.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    // Clears the child's owner_ first, so its destructor does not come back to this list. Derived
    // parts are gone by now, so the Notification reached is TComponent's empty one.
    RemoveComponent(child);
    delete child;
  }
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty() && owner_ != nullptr) {
    TComponent* other = owner_->FindComponent(name);
    // Excluding itself lets a component change only the case of its name, "grid1" to "Grid1".
    if (other != nullptr && other != this)
      throw Exception("Duplicate name: A component named " + name + " already exists");
  }
  name_ = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->name_, name)) return c;
  return nullptr;
}

int TComponent::ComponentIndex() const {
  if (owner_ == nullptr) return -1;
  auto it = std::find(owner_->components_.begin(), owner_->components_.end(), this);
  return it == owner_->components_.end() ? -1 : static_cast<int>(it - owner_->components_.begin());
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->owner_ == this) return;
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  if (!component->name_.empty() && FindComponent(component->name_) != nullptr)
    throw Exception("Duplicate name: A component named " + component->name_ + " already exists");
  components_.push_back(component);
  component->owner_ = this;
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it == components_.end()) return;
  // Runs while the component is still listed and owned; an override must not change the list, as
  // `it` is used afterwards.
  Notification(component, TOperation::opRemove);
  components_.erase(it);
  component->owner_ = nullptr;
}

void TComponent::BeginLoading() {
  SetLoadingFlags(true);
}

void TComponent::EndLoading() {
  SetLoadingFlags(false);
  // The flags are already clear here. Indexing keeps the loop valid if a Loaded() appends a
  // component, which is then reached too.
  for (size_t i = 0; i < components_.size(); ++i) components_[i]->Loaded();
  Loaded();
}

void TComponent::SetLoadingFlags(bool on) {
  if (on)
    state_ |= csLoading | csReading;
  else
    state_ &= ~(csLoading | csReading);
  for (TComponent* c : components_) {
    if (on)
      c->state_ |= csLoading | csReading;
    else
      c->state_ &= ~(csLoading | csReading);
  }
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  AddFreeNotifier(component);
  component->AddFreeNotifier(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  RemoveFreeNotifier(component);
  component->RemoveFreeNotifier(this);
}

void TComponent::AddFreeNotifier(TComponent* component) {
  // One entry per peer at most, so the single erase in RemoveFreeNotifier ends the link.
  if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end())
    free_notifies_.push_back(component);
}

void TComponent::RemoveFreeNotifier(TComponent* component) {
  auto it = std::find(free_notifies_.begin(), free_notifies_.end(), component);
  if (it != free_notifies_.end()) free_notifies_.erase(it);
}

void TComponent::Notification(TComponent* /*component*/, TOperation /*operation*/) {}

void TComponent::Loaded() {}

}  // namespace kt7
