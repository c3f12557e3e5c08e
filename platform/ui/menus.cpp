// Menu items over QActions: captions with accelerators, check marks, short
// cuts and submenus, in menu bars and pop-up menus.
//
// Relies on Qt Widgets' QAction, QMenu and QMenuBar. A QAction toggles its
// own check mark when triggered; the platform's items do not, so the mark
// is put back before OnClick runs. Every click runs under the application's
// exception handler.
#include "platform/ui/menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>

#include "platform/core/format.h"
#include "platform/ui/control.h"
#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

// Keeps a tree of menu items in step with Qt: each item owns one QAction, and its setters store a
// value and push the whole state to that action. Children are held in a vector and mirrored, in
// the same order, in a container widget, which is a submenu made on demand or, for a root item,
// the bar or pop-up. An item's destructor takes it out of its parent, and the loops that free
// children rely on this to shrink the vector. Triggering an action leads through Click to OnClick.
std::string StripAccelerators(const std::string& caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      // Of a doubled mark one '&' is kept, and a single mark is dropped while its letter stays:
      // "E&xit" gives "Exit", "A && B" gives "A & B".
      if (i + 1 < caption.size() && caption[i + 1] == '&') out += '&';
      ++i;
      if (i < caption.size() && caption[i] != '&') out += caption[i];
      continue;
    }
    out += caption[i];
  }
  return out;
}

}  // namespace

// ---- TMenuItem ----

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner), action_(new QAction) {
  QObject::connect(action_, &QAction::triggered, [this] {
    action_->setChecked(checked_);
    CallHandler([this] { Click(); });
  });
}

TMenuItem::~TMenuItem() {
  Destroying();
  // Must come while action_ still exists, since Remove passes it to the container.
  if (parent_ != nullptr) parent_->Remove(this);
  while (!items_.empty()) delete items_.back();
  // Freed after the children, because each child's Remove still takes its action out of this menu.
  delete submenu_;
  delete action_;
}

void TMenuItem::SetCaption(const std::string& caption) {
  caption_ = caption;
  UpdateAction();
}

void TMenuItem::SetChecked(bool value) {
  checked_ = value;
  UpdateAction();
}

void TMenuItem::SetEnabled(bool value) {
  enabled_ = value;
  UpdateAction();
}

void TMenuItem::SetVisible(bool value) {
  visible_ = value;
  UpdateAction();
}

void TMenuItem::SetShortCut(TShortCut value) {
  shortcut_ = value;
  UpdateAction();
}

void TMenuItem::SetHint(const std::string& value) {
  hint_ = value;
  UpdateAction();
}

void TMenuItem::UpdateAction() {
  action_->setSeparator(IsSeparator());
  action_->setText(IsSeparator() ? QString() : ToQString(caption_));
  // Checkable only while checked, so a click on an unchecked item gives Qt no mark to toggle.
  action_->setCheckable(checked_);
  action_->setChecked(checked_);
  action_->setEnabled(enabled_);
  action_->setVisible(visible_);
  action_->setShortcut(ShortCutToKeySequence(shortcut_));
  action_->setStatusTip(ToQString(hint_));
}

int TMenuItem::MenuIndex() const {
  return parent_ != nullptr ? parent_->IndexOf(this) : -1;
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

QWidget* TMenuItem::Container() {
  // Null for a main menu not yet attached, or once the bar is gone; callers must test for it.
  if (root_) return root_container_;
  if (submenu_ == nullptr) {
    // Made with the first child, so an item without children stays a plain command. Once made, it
    // stays until the item is destroyed.
    submenu_ = new QMenu;
    action_->setMenu(submenu_);
  }
  return submenu_;
}

void TMenuItem::Add(TMenuItem* item) {
  Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (item == nullptr || item == this) return;
  // Comes before the clamp because the old parent may be this item. Moving the first of three
  // children to index 3 leaves two, so the index becomes 2 and the item ends up last.
  if (item->parent_ != nullptr) item->parent_->Remove(item);
  index = std::clamp(index, 0, Count());
  // Looked up before the vector changes, while index still names the item that will follow. Null
  // makes Qt append.
  QAction* before = index < Count() ? items_[static_cast<size_t>(index)]->action_ : nullptr;
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
  if (QWidget* container = Container()) container->insertAction(before, item->action_);
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  // Ownership is not touched: the caller must now free the item or insert it elsewhere.
  item->parent_ = nullptr;
  if (QWidget* container = Container()) container->removeAction(item->action_);
}

void TMenuItem::Delete(int index) {
  // The item's destructor removes it from items_. A bad index, negative ones included, makes at()
  // throw.
  delete items_.at(static_cast<size_t>(index));
}

void TMenuItem::Clear() {
  while (!items_.empty()) delete items_.back();
}

TMenuItem* TMenuItem::Find(const std::string& caption) const {
  const std::string wanted = StripAccelerators(caption);
  // Searches direct children only and returns the first match.
  for (TMenuItem* item : items_) {
    if (SameText(StripAccelerators(item->caption_), wanted)) return item;
  }
  return nullptr;
}

void TMenuItem::Click() {
  if (OnClick) OnClick(this);
}

// ---- TMainMenu ----

TMainMenu::TMainMenu(TComponent* owner) : TComponent(owner), items_(new TMenuItem(nullptr)) {
  items_->root_ = true;
}

TMainMenu::~TMainMenu() {
  Destroying();
  delete items_;
}

void TMainMenu::AttachTo(QMenuBar* bar) {
  if (items_->root_container_ != nullptr) {
    // Takes the actions off the previous bar, which would otherwise go on showing them.
    for (TMenuItem* item : items_->items_) items_->root_container_->removeAction(item->action_);
  }
  items_->root_container_ = bar;
  // Catches up on items added while there was no bar; later ones reach it through Insert.
  for (TMenuItem* item : items_->items_) bar->addAction(item->action_);
}

// ---- TPopupMenu ----

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), items_(new TMenuItem(nullptr)) {
  items_->root_ = true;
  items_->root_container_ = new QMenu;
}

TPopupMenu::~TPopupMenu() {
  Destroying();
  // Copied first because items_ is about to go. The menu must outlive the items, which remove
  // their actions from it, and the pointer reads null if Qt has already destroyed it.
  QPointer<QWidget> menu = items_->root_container_;
  delete items_;
  delete menu.data();
}

void TPopupMenu::Popup(int x, int y, TObject* component) {
  // Set before OnPopup so that the handler can read PopupComponent and adjust the items before
  // they show. It keeps its value after the menu closes.
  popup_component_ = component;
  if (OnPopup) OnPopup(this);
  static_cast<QMenu*>(items_->root_container_.data())->exec(QPoint(x, y));
}

void TPopupMenu::AttachTo(QWidget* widget) {
  // Covers the top-level items present now, so fill the menu before calling this.
  for (TMenuItem* item : items_->items_) {
    item->action_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    widget->addAction(item->action_);
  }
}

}  // namespace kt7
