// Page controls, status bars, progress bars, spin edits and tool bars over
// their Qt widgets.
//
// Relies on Qt Widgets. Geometry of status panels and tool buttons is laid
// out here, in pixels, as the original platform does, so that windows that
// compute positions from button widths get what they computed.
#include "platform/ui/com_controls.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <climits>

#include "platform/ui/menus.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

// ---- TTabSheet ----

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner, new QWidget) {
  // Runs after the base constructor, which sets StrongFocus: a page takes no focus itself, so
  // CanFocus is false for it and SetTabStop leaves its policy alone.
  widget_->setFocusPolicy(Qt::NoFocus);
}

void TTabSheet::SetCaption(const std::string& caption) {
  caption_ = caption;
  // Without a page control the caption is just stored; PlaceChild reads it when the sheet is put
  // on one.
  if (TPageControl* pc = PageControl()) pc->UpdateTab(this);
}

TPageControl* TTabSheet::PageControl() const {
  return dynamic_cast<TPageControl*>(Parent());
}

void TTabSheet::SetPageControl(TPageControl* page_control) {
  SetParent(page_control);
}

// The position comes from the tab widget, so it follows the order of the tabs; -1 when the sheet
// is on no page control.
int TTabSheet::PageIndex() const {
  TPageControl* pc = PageControl();
  return pc != nullptr ? pc->TabWidget()->indexOf(widget_) : -1;
}

void TTabSheet::SetTabVisible(bool value) {
  tab_visible_ = value;
  if (TPageControl* pc = PageControl()) pc->UpdateTab(this);
}

// ---- TPageControl ----

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner, new QTabWidget) {
  widget_->resize(289, 193);
  QTabWidget* tabs = TabWidget();
  // Qt emits currentChanged for changes made by code too. Methods here that may change the page
  // raise changing_ around the Qt call, and this lambda then stays quiet.
  QObject::connect(tabs, &QTabWidget::currentChanged, [this](int) {
    if (!changing_ && OnChange) CallHandler([this] { OnChange(this); });
  });
}

QTabWidget* TPageControl::TabWidget() const {
  return static_cast<QTabWidget*>(widget_.data());
}

// Sheets become tabs; a child of another type is placed like on a plain container.
void TPageControl::PlaceChild(TControl* child) {
  auto* sheet = dynamic_cast<TTabSheet*>(child);
  if (sheet == nullptr) {
    TWinControl::PlaceChild(child);
    return;
  }
  // The first tab added to an empty tab widget becomes current at once, which would otherwise fire
  // OnChange.
  changing_ = true;
  TabWidget()->addTab(sheet->Widget(), ToQString(sheet->Caption()));
  changing_ = false;
  // Applies a TabVisible set before the sheet had a page control.
  UpdateTab(sheet);
}

// Finds the tab by widget instead of casting the child to TTabSheet: when ~TControl leads here,
// the sheet part of the object is already destroyed and the cast would give null. removeTab does
// not delete the page widget, which stays with its control.
void TPageControl::UnplaceChild(TControl* child) {
  if (widget_ == nullptr || child->Widget() == nullptr) return;
  int index = TabWidget()->indexOf(child->Widget());
  if (index < 0) return;
  changing_ = true;
  TabWidget()->removeTab(index);
  changing_ = false;
}

void TPageControl::UpdateTab(TTabSheet* sheet) {
  int index = TabWidget()->indexOf(sheet->Widget());
  if (index < 0) return;
  TabWidget()->setTabText(index, ToQString(sheet->Caption()));
  TabWidget()->setTabVisible(index, sheet->TabVisible());
}

int TPageControl::PageCount() const {
  return TabWidget()->count();
}

// An index out of range gives null: Qt returns no widget for it, and ControlOfWidget passes null
// through.
TTabSheet* TPageControl::Pages(int index) const {
  return dynamic_cast<TTabSheet*>(ControlOfWidget(TabWidget()->widget(index)));
}

TTabSheet* TPageControl::ActivePage() const {
  return dynamic_cast<TTabSheet*>(ControlOfWidget(TabWidget()->currentWidget()));
}

void TPageControl::SetActivePage(TTabSheet* page) {
  // Null and pages of another page control are ignored, leaving the current page in front.
  if (page == nullptr || page->PageControl() != this) return;
  changing_ = true;
  TabWidget()->setCurrentWidget(page->Widget());
  changing_ = false;
}

int TPageControl::ActivePageIndex() const {
  return TabWidget()->currentIndex();
}

void TPageControl::SetActivePageIndex(int index) {
  changing_ = true;
  TabWidget()->setCurrentIndex(index);
  changing_ = false;
}

void TPageControl::SetTabWidth(int value) {
  tab_width_ = value;
  // A width of 80 gives "QTabBar::tab { width: 80px; }"; 0 or less clears the style sheet, so the
  // tabs fit their captions again.
  TabWidget()->tabBar()->setStyleSheet(
      value > 0 ? QStringLiteral("QTabBar::tab { width: %1px; }").arg(value) : QString());
}

// ---- TStatusPanel / TStatusBar ----

void TStatusPanel::SetText(const std::string& text) {
  text_ = text;
  if (label_ != nullptr) label_->setText(ToQString(text));
}

void TStatusPanel::SetWidth(int value) {
  width_ = value;
  // A new width also moves the panels to the right, so the whole bar is laid out again.
  if (bar_ != nullptr) bar_->Arrange();
}

void TStatusPanel::SetAlignment(TAlignment value) {
  alignment_ = value;
  if (label_ == nullptr) return;
  Qt::Alignment h = value == TAlignment::taCenter         ? Qt::AlignHCenter
                    : value == TAlignment::taRightJustify ? Qt::AlignRight
                                                          : Qt::AlignLeft;
  label_->setAlignment(h | Qt::AlignVCenter);
}

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner, new QFrame) {
  widget_->setFocusPolicy(Qt::NoFocus);
  widget_->resize(200, 19);
  // Arrange uses simple_label_ without testing it, so the label has to exist before anything can
  // lay out the bar.
  simple_label_ = new QLabel(widget_);
  simple_label_->hide();
  SetAlign(TAlign::alBottom);
}

TStatusPanel* TStatusBar::AddPanel() {
  auto panel = std::make_unique<TStatusPanel>();
  // The bar and label are set before SetAlignment, which skips a panel without a label. The panel
  // must also be in panels_ before Arrange, which sizes the label and shows it. The returned
  // pointer survives later AddPanel calls, as the vector moves just the unique_ptr, and ends with
  // ClearPanels.
  panel->bar_ = this;
  panel->label_ = new QLabel(widget_);
  panel->label_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->SetAlignment(TAlignment::taLeftJustify);
  panels_.push_back(std::move(panel));
  Arrange();
  return panels_.back().get();
}

void TStatusBar::ClearPanels() {
  // The labels are children of the bar's widget, not owned by the panels, so they would stay on
  // the bar if the panels alone were dropped.
  for (auto& p : panels_) delete p->label_;
  panels_.clear();
  Arrange();
}

void TStatusBar::SetSimplePanel(bool value) {
  simple_panel_ = value;
  Arrange();
}

void TStatusBar::SetSimpleText(const std::string& text) {
  simple_text_ = text;
  simple_label_->setText(ToQString(text));
}

// Lays out both modes on each call and shows the one in force, so switching SimplePanel needs no
// other work. Also runs on each Resized.
void TStatusBar::Arrange() {
  if (widget_ == nullptr) return;
  const int h = widget_->height();
  simple_label_->setVisible(simple_panel_);
  simple_label_->setGeometry(2, 0, widget_->width() - 4, h);
  int x = 0;
  for (size_t i = 0; i < panels_.size(); ++i) {
    TStatusPanel* p = panels_[i].get();
    const bool last = i + 1 == panels_.size();
    // The last panel stretches to the right edge. On a bar 200 wide, panels of 50, 60 and 40 start
    // at 0, 50 and 110, and the last becomes max(40, 90) = 90 wide. When the widths exceed the
    // bar, it keeps its own.
    const int w = last ? std::max(p->width_, widget_->width() - x) : p->width_;
    p->label_->setGeometry(x, 0, w, h);
    p->label_->setVisible(!simple_panel_);
    x += p->width_;
  }
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner, new QProgressBar) {
  widget_->setFocusPolicy(Qt::NoFocus);
  widget_->resize(150, 16);
  auto* bar = static_cast<QProgressBar*>(widget_.data());
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
}

int TProgressBar::Min() const {
  return static_cast<QProgressBar*>(widget_.data())->minimum();
}
void TProgressBar::SetMin(int value) {
  // Qt keeps the range ordered: a minimum above the maximum raises the maximum with it, and SetMax
  // likewise lowers the minimum.
  static_cast<QProgressBar*>(widget_.data())->setMinimum(value);
}
int TProgressBar::Max() const {
  return static_cast<QProgressBar*>(widget_.data())->maximum();
}
void TProgressBar::SetMax(int value) {
  static_cast<QProgressBar*>(widget_.data())->setMaximum(value);
}
int TProgressBar::Position() const {
  return static_cast<QProgressBar*>(widget_.data())->value();
}
void TProgressBar::SetPosition(int value) {
  auto* bar = static_cast<QProgressBar*>(widget_.data());
  // QProgressBar ignores a value outside its range instead of limiting it. With the clamp, a step
  // of 10 from 95 in 0..100 ends at 100; without it the bar would stay at 95.
  bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}
void TProgressBar::StepBy(int delta) {
  SetPosition(Position() + delta);
}

// ---- TSpinEdit ----

TSpinEdit::TSpinEdit(TComponent* owner) : TWinControl(owner, new QSpinBox) {
  auto* spin = static_cast<QSpinBox*>(widget_.data());
  spin->resize(121, spin->sizeHint().height());
  // Replaces QSpinBox's default range of 0 to 99: both limits start at 0, which means unlimited.
  ApplyRange();
  // Fires for changes by code as well as by the user, unlike a page control's OnChange; setting
  // the value it already has fires nothing.
  QObject::connect(spin, &QSpinBox::valueChanged, [this](int) {
    if (OnChange) CallHandler([this] { OnChange(this); });
  });
}

int TSpinEdit::Value() const {
  return static_cast<QSpinBox*>(widget_.data())->value();
}

void TSpinEdit::SetValue(int value) {
  static_cast<QSpinBox*>(widget_.data())->setValue(value);
}

void TSpinEdit::SetMinValue(int value) {
  min_value_ = value;
  ApplyRange();
}

void TSpinEdit::SetMaxValue(int value) {
  max_value_ = value;
  ApplyRange();
}

// Runs after each limit is set, so a half-set pair counts: SetMinValue(5) with the maximum still 0
// gives 5..5 and pulls a value of 0 up to 5; SetMaxValue(20) then widens it to 5..20.
void TSpinEdit::ApplyRange() {
  auto* spin = static_cast<QSpinBox*>(widget_.data());
  if (min_value_ == 0 && max_value_ == 0) {
    spin->setRange(INT_MIN, INT_MAX);
  } else {
    spin->setRange(min_value_, std::max(min_value_, max_value_));
  }
}

int TSpinEdit::Increment() const {
  return static_cast<QSpinBox*>(widget_.data())->singleStep();
}

void TSpinEdit::SetIncrement(int value) {
  static_cast<QSpinBox*>(widget_.data())->setSingleStep(value);
}

bool TSpinEdit::ReadOnly() const {
  return static_cast<QSpinBox*>(widget_.data())->isReadOnly();
}

void TSpinEdit::SetReadOnly(bool value) {
  static_cast<QSpinBox*>(widget_.data())->setReadOnly(value);
}

// ---- TToolButton ----

TToolButton::TToolButton(TComponent* owner) : TControl(owner, new QToolButton) {
  auto* button = static_cast<QToolButton*>(widget_.data());
  button->setFocusPolicy(Qt::NoFocus);
  // The click comes from Qt's signal; ClicksFromMouse is false so that the mouse release does not
  // run Click a second time.
  QObject::connect(button, &QToolButton::clicked, [this] { CallHandler([this] { Click(); }); });
  UpdateLook();
}

TToolBar* TToolButton::ToolBar() const {
  return dynamic_cast<TToolBar*>(Parent());
}

void TToolButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  UpdateLook();
}

void TToolButton::SetStyle(TToolButtonStyle value) {
  style_ = value;
  UpdateLook();
  // Separators and dividers have another width than buttons, so a new style can shift the buttons
  // after this one.
  if (TToolBar* bar = ToolBar()) bar->ArrangeButtons();
}

void TToolButton::SetDown(bool value) {
  down_ = value;
  UpdateLook();
}

void TToolButton::SetGlyph(const QIcon& glyph) {
  glyph_ = glyph;
  UpdateLook();
}

void TToolButton::SetMenuItem(TMenuItem* item) {
  if (menu_item_ != nullptr) RemoveFreeNotification(menu_item_);
  menu_item_ = item;
  if (item != nullptr) {
    FreeNotification(item);
    // The item's caption, hint and enabled state are copied at this moment. Passing null drops the
    // link but keeps what was copied.
    caption_ = item->Caption();
    SetHint(item->Hint());
    TControl::SetEnabled(item->Enabled());
  }
  UpdateLook();
}

void TToolButton::Notification(TComponent* component, TOperation operation) {
  TControl::Notification(component, operation);
  // Click follows menu_item_, so the pointer must be cleared when the item goes away.
  if (operation == TOperation::opRemove && component == menu_item_) menu_item_ = nullptr;
}

void TToolButton::SetVisible(bool value) {
  TControl::SetVisible(value);
  // TControl::SetVisible realigns just for aligned controls; the bar has to be told so that it
  // closes or opens the gap.
  if (TToolBar* bar = ToolBar()) bar->ArrangeButtons();
}

void TToolButton::SetEnabled(bool value) {
  TControl::SetEnabled(value);
}

void TToolButton::Click() {
  // Toggled before any handler runs, so handlers see the new Down. On a user click Qt has already
  // toggled its own checked state, and UpdateLook sets it to the same value.
  if (style_ == TToolButtonStyle::tbsCheck) SetDown(!down_);
  // A handler of the button's own takes precedence over the menu item.
  if (menu_item_ != nullptr && !OnClick) {
    menu_item_->Click();
    return;
  }
  TControl::Click();
}

// Derives the whole look from the fields and the bar, so setters may be called in any order. A
// button without a bar shows its caption and is drawn flat.
void TToolButton::UpdateLook() {
  auto* button = static_cast<QToolButton*>(widget_.data());
  if (button == nullptr) return;
  const bool separator =
      style_ == TToolButtonStyle::tbsSeparator || style_ == TToolButtonStyle::tbsDivider;
  TToolBar* bar = ToolBar();
  const bool captions = bar == nullptr || bar->ShowCaptions();
  button->setText(separator || !captions ? QString() : ToQString(caption_));
  button->setIcon(separator ? QIcon() : glyph_);
  button->setEnabled(!separator && Enabled());
  button->setAutoRaise(bar == nullptr || bar->Flat());
  // Must precede setChecked, which Qt ignores on a button that is not checkable; Down on another
  // style is kept in the field but not shown.
  button->setCheckable(style_ == TToolButtonStyle::tbsCheck);
  button->setChecked(down_);
  if (glyph_.isNull()) {
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  } else {
    button->setToolButtonStyle(captions && !caption_.empty() ? Qt::ToolButtonTextUnderIcon
                                                             : Qt::ToolButtonIconOnly);
  }
}

// ---- TToolBar ----

TToolBar::TToolBar(TComponent* owner) : TWinControl(owner, new QFrame) {
  widget_->setFocusPolicy(Qt::NoFocus);
  widget_->resize(150, 29);
  SetAlign(TAlign::alTop);
}

void TToolBar::SetButtonWidth(int value) {
  button_width_ = value;
  ArrangeButtons();
}

void TToolBar::SetButtonHeight(int value) {
  button_height_ = value;
  // Two pixels above the buttons, where ArrangeButtons puts them, and two below: 22 gives a bar 26
  // high.
  SetHeight(value + 4);
  ArrangeButtons();
}

void TToolBar::SetShowCaptions(bool value) {
  show_captions_ = value;
  for (int i = 0; i < ButtonCount(); ++i) Buttons(i)->UpdateLook();
}

void TToolBar::SetFlat(bool value) {
  flat_ = value;
  for (int i = 0; i < ButtonCount(); ++i) Buttons(i)->UpdateLook();
}

int TToolBar::ButtonCount() const {
  int n = 0;
  for (int i = 0; i < ControlCount(); ++i) n += dynamic_cast<TToolButton*>(Controls(i)) != nullptr;
  return n;
}

TToolButton* TToolBar::Buttons(int index) const {
  for (int i = 0; i < ControlCount(); ++i) {
    // The index counts down on tool buttons alone, since && skips the decrement for other
    // controls. An index that is negative or too large ends in null.
    if (auto* b = dynamic_cast<TToolButton*>(Controls(i)); b != nullptr && index-- == 0) return b;
  }
  return nullptr;
}

void TToolBar::PlaceChild(TControl* child) {
  TWinControl::PlaceChild(child);
  // SetParent has set the parent by now, so the button picks up this bar's ShowCaptions and Flat.
  if (auto* b = dynamic_cast<TToolButton*>(child)) b->UpdateLook();
  ArrangeButtons();
}

void TToolBar::UnplaceChild(TControl* child) {
  TWinControl::UnplaceChild(child);
  // RemoveControl has already taken the child off the list, so the rest close up without touching
  // it, even while it is being destroyed.
  ArrangeButtons();
}

// Button, separator, button at the default width start at 0, 23 and 31. Hidden buttons take no
// room, and controls of other types are neither moved nor counted.
void TToolBar::ArrangeButtons() {
  int x = 0;
  for (int i = 0; i < ControlCount(); ++i) {
    auto* b = dynamic_cast<TToolButton*>(Controls(i));
    if (b == nullptr || !b->Visible() || b->Widget() == nullptr) continue;
    const bool separator =
        b->style_ == TToolButtonStyle::tbsSeparator || b->style_ == TToolButtonStyle::tbsDivider;
    const int w = separator ? 8 : button_width_;
    b->Widget()->setGeometry(x, 2, w, button_height_);
    x += w;
  }
}

}  // namespace kt7
