// The common controls: page controls with tab sheets, status bars with
// panels, progress bars, spin edits, and tool bars with tool buttons.
//
// A page control's OnChange fires when the user brings another page to the
// front, not when code does. A tool bar lines its buttons up from the left
// in the order they were put on it, ButtonWidth x ButtonHeight each
// (separators are narrower); a tool button may stand for a menu item, whose
// click it runs. "&" in a button caption is its accelerator.
//
// Threads: the main thread only.
#pragma once

#include <QIcon>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"

class QTabWidget;
class QLabel;

namespace kt7 {

class TMenuItem;
class TPageControl;

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* owner);
  std::string ClassName() const override { return "TTabSheet"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TPageControl* PageControl() const;
  // Same as SetParent(page_control).
  void SetPageControl(TPageControl* page_control);
  int PageIndex() const;
  bool TabVisible() const { return tab_visible_; }
  void SetTabVisible(bool value);

 private:
  std::string caption_;
  bool tab_visible_ = true;
};

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* owner);
  std::string ClassName() const override { return "TPageControl"; }

  int PageCount() const;
  TTabSheet* Pages(int index) const;
  TTabSheet* ActivePage() const;
  void SetActivePage(TTabSheet* page);
  int ActivePageIndex() const;
  void SetActivePageIndex(int index);
  // Fixed width of every tab (0: each tab fits its caption).
  int TabWidth() const { return tab_width_; }
  void SetTabWidth(int value);

  TNotifyEvent OnChange;

  QTabWidget* TabWidget() const;
  void PlaceChild(TControl* child) override;
  void UnplaceChild(TControl* child) override;

 private:
  friend class TTabSheet;
  void UpdateTab(TTabSheet* sheet);
  int tab_width_ = 0;
  bool changing_ = false;  // code is changing the page
};

class TStatusPanel {
 public:
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);
  int Width() const { return width_; }
  void SetWidth(int value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);

 private:
  friend class TStatusBar;
  class TStatusBar* bar_ = nullptr;
  QLabel* label_ = nullptr;
  std::string text_;
  int width_ = 50;
  TAlignment alignment_ = TAlignment::taLeftJustify;
};

class TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TComponent* owner);
  std::string ClassName() const override { return "TStatusBar"; }

  int PanelCount() const { return static_cast<int>(panels_.size()); }
  TStatusPanel* Panels(int index) const { return panels_.at(static_cast<size_t>(index)).get(); }
  TStatusPanel* AddPanel();
  void ClearPanels();
  // One panel spanning the bar, showing SimpleText.
  bool SimplePanel() const { return simple_panel_; }
  void SetSimplePanel(bool value);
  const std::string& SimpleText() const { return simple_text_; }
  void SetSimpleText(const std::string& text);

 protected:
  void Resized() override { Arrange(); }

 private:
  friend class TStatusPanel;
  void Arrange();
  std::vector<std::unique_ptr<TStatusPanel>> panels_;
  QLabel* simple_label_;
  bool simple_panel_ = false;
  std::string simple_text_;
};

class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* owner);
  std::string ClassName() const override { return "TProgressBar"; }

  int Min() const;
  void SetMin(int value);
  int Max() const;
  void SetMax(int value);
  int Position() const;
  void SetPosition(int value);
  int Step() const { return step_; }
  void SetStep(int value) { step_ = value; }
  void StepIt() { StepBy(step_); }
  void StepBy(int delta);

 private:
  int step_ = 10;
};

// A number box with up and down arrows. MinValue = MaxValue = 0 means no
// limits.
class TSpinEdit : public TWinControl {
 public:
  explicit TSpinEdit(TComponent* owner);
  std::string ClassName() const override { return "TSpinEdit"; }

  int Value() const;
  void SetValue(int value);
  int MinValue() const { return min_value_; }
  void SetMinValue(int value);
  int MaxValue() const { return max_value_; }
  void SetMaxValue(int value);
  int Increment() const;
  void SetIncrement(int value);
  bool ReadOnly() const;
  void SetReadOnly(bool value);

  TNotifyEvent OnChange;

 private:
  void ApplyRange();
  int min_value_ = 0;
  int max_value_ = 0;
};

enum class TToolButtonStyle { tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider };

class TToolBar;

class TToolButton : public TControl {
 public:
  explicit TToolButton(TComponent* owner);
  std::string ClassName() const override { return "TToolButton"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TToolButtonStyle Style() const { return style_; }
  void SetStyle(TToolButtonStyle value);
  bool Down() const { return down_; }
  void SetDown(bool value);
  const QIcon& Glyph() const { return glyph_; }
  void SetGlyph(const QIcon& glyph);
  // The menu item this button stands for: its caption, hint, enabled state
  // and click.
  TMenuItem* MenuItem() const { return menu_item_; }
  void SetMenuItem(TMenuItem* item);

  void SetVisible(bool value) override;
  void SetEnabled(bool value) override;
  void Click() override;

 protected:
  bool ClicksFromMouse() const override { return false; }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TToolBar;
  void UpdateLook();
  TToolBar* ToolBar() const;
  std::string caption_;
  TToolButtonStyle style_ = TToolButtonStyle::tbsButton;
  bool down_ = false;
  QIcon glyph_;
  TMenuItem* menu_item_ = nullptr;
};

class TToolBar : public TWinControl {
 public:
  explicit TToolBar(TComponent* owner);
  std::string ClassName() const override { return "TToolBar"; }

  int ButtonWidth() const { return button_width_; }
  void SetButtonWidth(int value);
  int ButtonHeight() const { return button_height_; }
  void SetButtonHeight(int value);
  bool ShowCaptions() const { return show_captions_; }
  void SetShowCaptions(bool value);
  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  int ButtonCount() const;
  TToolButton* Buttons(int index) const;

  // Lines the buttons up again (after a change of their visibility or size).
  void ArrangeButtons();

  void PlaceChild(TControl* child) override;
  void UnplaceChild(TControl* child) override;

 private:
  int button_width_ = 23;
  int button_height_ = 22;
  bool show_captions_ = false;
  bool flat_ = false;
};

}  // namespace kt7
