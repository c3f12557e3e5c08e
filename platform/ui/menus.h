// Menus: TMenuItem (a command or a submenu), TMainMenu (a window's menu
// bar) and TPopupMenu (a control's right-click menu).
//
// Captions use "&" for the accelerator ("E&xit"; "&&" is a plain "&"); the
// caption "-" makes a separator. Checked, Enabled, Visible, ShortCut and
// Hint behave as on the original platform: clicking a checkable item does
// not toggle it by itself, its OnClick decides. Items are components (named,
// owned by the form) and also belong to their parent item, which frees its
// remaining children when it goes.
//
// Threads: the main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/ui/keys.h"

class QAction;
class QMenu;
class QMenuBar;

namespace kt7 {

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;
  std::string ClassName() const override { return "TMenuItem"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool IsSeparator() const { return caption_ == "-"; }
  bool Checked() const { return checked_; }
  void SetChecked(bool value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  TShortCut ShortCut() const { return shortcut_; }
  void SetShortCut(TShortCut value);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value);
  int HelpContext() const { return help_context_; }
  void SetHelpContext(int value) { help_context_ = value; }

  // Child items.
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  TMenuItem* Parent() const { return parent_; }
  int MenuIndex() const;
  int IndexOf(const TMenuItem* item) const;
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  // Takes the item out without freeing it.
  void Remove(TMenuItem* item);
  // Frees the item at index / every child.
  void Delete(int index);
  void Clear();
  // The child whose caption, without accelerators, matches (ignoring case).
  TMenuItem* Find(const std::string& caption) const;

  TNotifyEvent OnClick;
  // Runs OnClick (as a click of the item does).
  virtual void Click();

  QAction* Action() const { return action_; }

 private:
  friend class TMainMenu;
  friend class TPopupMenu;
  QWidget* Container();
  void UpdateAction();

  std::string caption_;
  bool checked_ = false;
  bool enabled_ = true;
  bool visible_ = true;
  TShortCut shortcut_ = 0;
  std::string hint_;
  int help_context_ = 0;
  TMenuItem* parent_ = nullptr;
  std::vector<TMenuItem*> items_;
  QAction* action_;
  QMenu* submenu_ = nullptr;
  bool root_ = false;                 // the invisible root of a bar or pop-up
  QPointer<QWidget> root_container_;  // the bar or pop-up a root item fills
};

class TMainMenu : public TComponent {
 public:
  explicit TMainMenu(TComponent* owner);
  ~TMainMenu() override;
  std::string ClassName() const override { return "TMainMenu"; }

  // The invisible root whose children are the bar's menus.
  TMenuItem* Items() const { return items_; }
  // Shows the menus in the bar (TForm::SetMenu calls this).
  void AttachTo(QMenuBar* bar);

 private:
  TMenuItem* items_;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;
  std::string ClassName() const override { return "TPopupMenu"; }

  TMenuItem* Items() const { return items_; }
  bool AutoPopup() const { return auto_popup_; }
  void SetAutoPopup(bool value) { auto_popup_ = value; }
  // The control the menu was last opened on.
  TObject* PopupComponent() const { return popup_component_; }

  // Opens the menu at screen coordinates and returns when it closes;
  // `component` is the control it was opened on.
  void Popup(int x, int y, TObject* component = nullptr);
  // Lets the items' short cuts work while `widget` (or a child) has focus.
  void AttachTo(QWidget* widget);

  TNotifyEvent OnPopup;

 private:
  TMenuItem* items_;
  bool auto_popup_ = true;
  TObject* popup_component_ = nullptr;
};

}  // namespace kt7
