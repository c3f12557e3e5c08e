// The standard controls: labels, edits, memos, buttons, check boxes, radio
// buttons and groups, combo boxes, panels, group boxes, bevels and speed
// buttons, with the properties and events windows use.
//
// Texts are CP1252. A character CP1252 cannot hold is refused where it is
// typed or pasted, with a message; the control keeps its text.
//
// Events follow the original platform: an edit's OnChange fires on every
// change of its text (typed or set); a check box's and a radio button's
// OnClick fire whenever they become checked or unchecked (also when set from
// code); a combo box's OnClick and a radio group's OnClick fire when the
// user chooses an item; a button with a ModalResult sets its form's result
// before its OnClick runs.
//
// Threads: the main thread only.
#pragma once

#include <QIcon>
#include <string>
#include <vector>

#include "platform/core/dialogs.h"
#include "platform/ui/control.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace kt7 {

enum class TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

// A text in a window. "&" marks the accelerator of its FocusControl ("&&"
// is a plain "&").
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner);
  std::string ClassName() const override { return "TLabel"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout value);
  // Grows or shrinks to the text (the default).
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value);
  TWinControl* FocusControl() const { return focus_control_; }
  void SetFocusControl(TWinControl* control);

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void Update();

  std::string caption_;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  TTextLayout layout_ = TTextLayout::tlTop;
  bool auto_size_ = true;
  bool word_wrap_ = false;
  TWinControl* focus_control_ = nullptr;
};

// A one-line edit box.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* owner);
  std::string ClassName() const override { return "TEdit"; }

  virtual std::string Text() const;
  virtual void SetText(const std::string& text);
  void Clear() { SetText(std::string()); }
  int MaxLength() const;
  void SetMaxLength(int value);  // 0: no limit
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  TEditCharCase CharCase() const { return char_case_; }
  void SetCharCase(TEditCharCase value);
  char PasswordChar() const { return password_char_; }
  void SetPasswordChar(char value);
  // Set when the user changed the text; SetText clears it.
  bool Modified() const;
  void SetModified(bool value);
  void SelectAll();
  int SelStart() const;
  void SetSelStart(int value);
  int SelLength() const;
  void SetSelLength(int value);

  TNotifyEvent OnChange;

  QLineEdit* LineEdit() const;

 protected:
  TEdit(TComponent* owner, QLineEdit* edit);
  virtual void Change();

 private:
  void Init();
  TEditCharCase char_case_ = TEditCharCase::ecNormal;
  char password_char_ = '\0';
  bool casing_ = false;
};

// A multi-line edit box. Its text joins lines with "\r\n".
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* owner);
  std::string ClassName() const override { return "TMemo"; }

  std::string Text() const;
  void SetText(const std::string& text);
  void Clear() { SetText(std::string()); }
  int LineCount() const;
  std::string Line(int index) const;
  void AddLine(const std::string& line);
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  // Characters as stored, a line break counting two; 0: no limit.
  int MaxLength() const { return max_length_; }
  void SetMaxLength(int value);
  bool WordWrap() const;
  void SetWordWrap(bool value);
  TScrollStyle ScrollBars() const { return scroll_bars_; }
  void SetScrollBars(TScrollStyle value);
  bool WantReturns() const { return want_returns_; }
  void SetWantReturns(bool value) { want_returns_ = value; }
  bool WantTabs() const { return want_tabs_; }
  void SetWantTabs(bool value);
  bool Modified() const;
  void SetModified(bool value);
  void SelectAll();

  TNotifyEvent OnChange;

  bool WantsKey(TKey key, TShiftState shift) const override;
  QPlainTextEdit* TextEdit() const;

 protected:
  virtual void Change();
  void KeyPress(char& key) override;

 private:
  int max_length_ = 0;
  bool want_returns_ = true;
  bool want_tabs_ = false;
  TScrollStyle scroll_bars_ = TScrollStyle::ssNone;
};

// A push button. Default: Enter clicks it; Cancel: Esc clicks it.
class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);
  std::string ClassName() const override { return "TButton"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool Default() const { return default_; }
  void SetDefault(bool value);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }
  TModalResult ModalResult() const { return modal_result_; }
  void SetModalResult(TModalResult value) { modal_result_ = value; }

  // Sets the form's ModalResult (when this button has one), then OnClick.
  void Click() override;

 protected:
  bool ClicksFromMouse() const override { return false; }

 private:
  std::string caption_;
  bool default_ = false;
  bool cancel_ = false;
  TModalResult modal_result_ = mrNone;
};

enum class TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* owner);
  std::string ClassName() const override { return "TCheckBox"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool Checked() const { return State() == TCheckBoxState::cbChecked; }
  void SetChecked(bool value);
  TCheckBoxState State() const;
  void SetState(TCheckBoxState value);
  bool AllowGrayed() const { return allow_grayed_; }
  void SetAllowGrayed(bool value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);

 protected:
  bool ClicksFromMouse() const override { return false; }
  // Sets the state without OnClick (data-aware check boxes show values).
  void ShowState(TCheckBoxState value);
  // The user or code changed the state.
  virtual void Toggled();

 private:
  std::string caption_;
  bool allow_grayed_ = false;
  bool quiet_ = false;
  TAlignment alignment_ = TAlignment::taRightJustify;
};

class TRadioButton : public TWinControl {
 public:
  explicit TRadioButton(TComponent* owner);
  std::string ClassName() const override { return "TRadioButton"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool Checked() const;
  void SetChecked(bool value);

 protected:
  bool ClicksFromMouse() const override { return false; }

 private:
  std::string caption_;
};

enum class TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner);
  std::string ClassName() const override { return "TComboBox"; }

  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle value);

  int ItemCount() const;
  std::string Item(int index) const;
  std::vector<std::string> Items() const;
  void SetItems(const std::vector<std::string>& items);
  void AddItem(const std::string& item);
  void ClearItems();
  int IndexOfItem(const std::string& item) const;  // exact match, -1 when none
  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);

  int ItemIndex() const;
  // Selects the item (-1: none); no OnClick or OnChange.
  void SetItemIndex(int index);
  std::string Text() const;
  void SetText(const std::string& text);
  int MaxLength() const { return max_length_; }
  void SetMaxLength(int value);
  int DropDownCount() const;
  void SetDropDownCount(int value);
  TEditCharCase CharCase() const { return char_case_; }
  void SetCharCase(TEditCharCase value) { char_case_ = value; }
  bool DroppedDown() const;
  void SetDroppedDown(bool value);

  TNotifyEvent OnChange;
  TNotifyEvent OnDropDown;
  TNotifyEvent OnCloseUp;

  QComboBox* ComboBox() const;

 protected:
  bool ClicksFromMouse() const override { return false; }
  virtual void Change();
  // The user chose an item from the list.
  virtual void Select();
  void KeyPress(char& key) override;

 private:
  void ApplySort();
  TComboBoxStyle style_ = TComboBoxStyle::csDropDown;
  bool sorted_ = false;
  int max_length_ = 0;
  TEditCharCase char_case_ = TEditCharCase::ecNormal;
};

// A captioned frame around other controls.
class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* owner);
  std::string ClassName() const override { return "TGroupBox"; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

 private:
  std::string caption_;
};

// A group of radio buttons made from a list of items, in columns.
class TRadioGroup : public TWinControl {
 public:
  explicit TRadioGroup(TComponent* owner);
  std::string ClassName() const override { return "TRadioGroup"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  const std::vector<std::string>& Items() const { return items_; }
  void SetItems(const std::vector<std::string>& items);
  int Columns() const { return columns_; }
  void SetColumns(int value);
  int ItemIndex() const { return item_index_; }
  // Selects the item (-1: none); no OnClick.
  void SetItemIndex(int index);

  bool CanFocus() const override;
  void SetFocus() override;
  QAbstractButton* Button(int index) const;

 protected:
  bool IsKeyTarget(QWidget* watched) const override;
  void Resized() override { ArrangeButtons(); }
  bool ClicksFromMouse() const override { return false; }
  // The user chose an item; OnClick follows.
  virtual void ItemChosen();

 private:
  void ArrangeButtons();
  std::string caption_;
  std::vector<std::string> items_;
  std::vector<QAbstractButton*> buttons_;
  QButtonGroup* group_;
  int columns_ = 1;
  int item_index_ = -1;
};

enum class TPanelBevel { bvNone, bvLowered, bvRaised };

// A container with a bevel and an optional caption in its middle.
class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* owner);
  std::string ClassName() const override { return "TPanel"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TPanelBevel BevelOuter() const { return bevel_outer_; }
  void SetBevelOuter(TPanelBevel value);
  TPanelBevel BevelInner() const { return bevel_inner_; }
  void SetBevelInner(TPanelBevel value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);

 private:
  friend class PanelWidget;
  void UpdateFrame();
  std::string caption_;
  TPanelBevel bevel_outer_ = TPanelBevel::bvRaised;
  TPanelBevel bevel_inner_ = TPanelBevel::bvNone;
  TAlignment alignment_ = TAlignment::taCenter;
};

enum class TBevelShape {
  bsBox,
  bsFrame,
  bsTopLine,
  bsBottomLine,
  bsLeftLine,
  bsRightLine,
  bsSpacer
};
enum class TBevelStyle { bsLowered, bsRaised };

class TBevel : public TControl {
 public:
  explicit TBevel(TComponent* owner);
  std::string ClassName() const override { return "TBevel"; }
  TBevelShape Shape() const { return shape_; }
  void SetShape(TBevelShape value);
  TBevelStyle Style() const { return style_; }
  void SetStyle(TBevelStyle value);

 private:
  friend class BevelWidget;
  TBevelShape shape_ = TBevelShape::bsBox;
  TBevelStyle style_ = TBevelStyle::bsLowered;
};

// A flat tool button that takes no focus. With a GroupIndex it stays down:
// one of its group at a time (AllowAllUp lets the last one come up again).
class TSpeedButton : public TControl {
 public:
  explicit TSpeedButton(TComponent* owner);
  std::string ClassName() const override { return "TSpeedButton"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  const QIcon& Glyph() const { return glyph_; }
  void SetGlyph(const QIcon& glyph);
  int GroupIndex() const { return group_index_; }
  void SetGroupIndex(int value);
  bool Down() const { return down_; }
  void SetDown(bool value);
  bool AllowAllUp() const { return allow_all_up_; }
  void SetAllowAllUp(bool value) { allow_all_up_ = value; }

  void Click() override;

 protected:
  bool ClicksFromMouse() const override { return false; }

 private:
  void UpdateLook();
  std::string caption_;
  bool flat_ = false;
  QIcon glyph_;
  int group_index_ = 0;
  bool down_ = false;
  bool allow_all_up_ = false;
};

}  // namespace kt7
