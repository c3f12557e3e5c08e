// The standard controls over their Qt widgets.
//
// Relies on Qt Widgets and on ui_text for CP1252. Typed characters are
// checked by the key dispatch of TWinControl; what arrives by other roads
// (pasting, dropping) is checked here, in the widget subclasses below.
// Nothing may change a user's text silently: a refused paste leaves the
// text as it was and says why.
#include "platform/ui/std_controls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QValidator>
#include <algorithm>

#include "platform/core/cp1252.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

// mask_edit.cpp: the caret of a masked box entered by Tab.
void PlaceMaskedCaretOnTabEntry(TControl* control);

namespace {

// Wraps Qt widgets in control classes that keep their properties in CP1252 bytes and plain fields.
// Setters store a value and push it into the widget held by widget_. Qt signals travel the other
// way, through CallHandler into methods such as Click and Change, which lead to the program's
// handlers. Some Qt signals also fire for changes made by code, so flags such as casing_ and
// quiet_, or blocked signals, mark the changes that must not be reported. The panel and bevel
// widgets hold a pointer back to their control and read its properties at each paint.
Qt::Alignment HorizontalOf(TAlignment a) {
  switch (a) {
    case TAlignment::taLeftJustify:
      return Qt::AlignLeft;
    case TAlignment::taRightJustify:
      return Qt::AlignRight;
    case TAlignment::taCenter:
      return Qt::AlignHCenter;
  }
  return Qt::AlignLeft;
}

// "&x" shown without the "&" when no control takes the accelerator.
QString WithoutAccelerators(const std::string& caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    // The "&" is skipped and the character after it is taken as it is, so "&&" leaves one "&":
    // "Save && E&xit" becomes "Save & Exit". An "&" at the very end has nothing to mark and is
    // dropped.
    if (caption[i] == '&' && i + 1 < caption.size())
      ++i;
    else if (caption[i] == '&')
      continue;
    out += caption[i];
  }
  return ToQString(out);
}

std::string ApplyCase(const std::string& text, TEditCharCase char_case) {
  if (char_case == TEditCharCase::ecUpperCase) return Cp1252UpperCopy(text);
  if (char_case == TEditCharCase::ecLowerCase) return Cp1252LowerCopy(text);
  return text;
}

// Refuses text that CP1252 cannot hold, whatever road it took into a line
// edit (typing is refused earlier, with the message at once; a paste or a
// drop is refused here and the message follows as soon as the edit is done).
class Cp1252Validator : public QValidator {
 public:
  using QValidator::QValidator;
  // Returning Invalid makes the line edit reject the change and keep its former text.
  State validate(QString& input, int& /*pos*/) const override {
    std::string ignored;
    char32_t bad = 0;
    if (TryFromQString(input, ignored, &bad)) return Acceptable;
    // The message box runs its own event loop, which must not happen while the line edit is still
    // in the middle of the change. The zero timer puts it off until control is back in the event
    // loop, and bad is copied because this call has ended by then.
    QTimer::singleShot(0, [bad] {
      MessageBox(ApplicationTitle(), RefusalMessage(bad), TMsgDlgType::mtError, mbOK);
    });
    return Invalid;
  }
};

class EditWidget : public QLineEdit {
 public:
  // The validator is a child of the edit and is deleted with it.
  EditWidget() { setValidator(new Cp1252Validator(this)); }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    // Entered by Tab, a masked box takes the next key where it belongs: at
    // its first free position, or over what it holds.
    const Qt::FocusReason reason = event->reason();
    // The base class has already run, since on Tab entry it sets a caret and selection of its own
    // that would override the placing below. A mouse click keeps the caret where the user clicked.
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return;
    PlaceMaskedCaretOnTabEntry(ControlOfWidget(this));
  }
  void keyPressEvent(QKeyEvent* event) override {
    // A refused paste is consumed here, so neither the base class nor a parent widget acts on the
    // key. Pastes from the context menu and drops do not pass this way; the validator checks them.
    if (event->matches(QKeySequence::Paste) &&
        !AcceptTypedText(QApplication::clipboard()->text())) {
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
};

// Length of a memo's text as stored: a line break counts as "\r\n".
int StoredLength(const QString& text) {
  // Qt holds a break as a single "\n", so each one adds 1: "ab\ncd" has 5 characters and counts as
  // 6.
  return static_cast<int>(text.size() + text.count(QLatin1Char('\n')));
}

class MemoWidget : public QPlainTextEdit {
 public:
  // A copy of the control's limit, set by TMemo::SetMaxLength, for text that arrives without key
  // presses.
  int max_length = 0;  // 0: no limit

 protected:
  // Qt brings both pastes and drops through here. Only the plain text is taken, so formatting
  // never enters the memo.
  void insertFromMimeData(const QMimeData* source) override {
    if (!source->hasText()) return;
    QString text = source->text();
    if (!AcceptTypedText(text)) return;
    // The selection is about to be replaced, so its length counts as room: limit 10, text 8 and
    // selection 3 leave 10 - 8 + 3 = 5. Qt separates paragraphs in selected text with U+2029,
    // which must become "\n" to count as 2. A break that fits only by half is dropped whole.
    if (max_length > 0) {
      // Only what fits is taken, as the system's edit control does.
      const int room = max_length - StoredLength(toPlainText()) +
                       StoredLength(textCursor().selectedText().replace(QChar(0x2029), '\n'));
      while (!text.isEmpty() && StoredLength(text) > room) text.chop(1);
    }
    textCursor().insertText(text);
  }
};

// A panel: a frame with its caption drawn in the middle.
}  // namespace

class PanelWidget : public QFrame {
 public:
  // Set by the TPanel constructor; until then nothing but the frame is painted.
  TPanel* panel = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    if (panel == nullptr || panel->Caption().empty()) return;
    QPainter p(this);
    // contentsRect leaves out the frame, so the caption is never drawn over the bevel lines.
    p.drawText(contentsRect(), HorizontalOf(panel->Alignment()) | Qt::AlignVCenter,
               WithoutAccelerators(panel->Caption()));
  }
};

class BevelWidget : public QWidget {
 public:
  // Set by the TBevel constructor; a paint before that draws nothing.
  TBevel* bevel = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (bevel == nullptr || bevel->Shape() == TBevelShape::bsSpacer) return;
    QPainter p(this);
    const QPalette& pal = palette();
    QColor dark = pal.color(QPalette::Dark), light = pal.color(QPalette::Light);
    // The shapes below are drawn as sunken, with dark above or to the left of light. Swapping the
    // two colors makes the same lines look raised.
    if (bevel->Style() == TBevelStyle::bsRaised) std::swap(dark, light);
    // These are the last pixel's coordinates, not sizes: a bevel 50 wide has w = 49.
    const int w = width() - 1, h = height() - 1;
    auto line = [&](int x1, int y1, int x2, int y2, const QColor& c) {
      p.setPen(c);
      p.drawLine(x1, y1, x2, y2);
    };
    switch (bevel->Shape()) {
      // Both shapes get the same single outline. The light lines come last, so they own the two
      // corners they share with the dark ones.
      case TBevelShape::bsBox:
      case TBevelShape::bsFrame:
        line(0, 0, w, 0, dark);
        line(0, 0, 0, h, dark);
        line(0, h, w, h, light);
        line(w, 0, w, h, light);
        break;
      case TBevelShape::bsTopLine:
        line(0, 0, w, 0, dark);
        line(0, 1, w, 1, light);
        break;
      case TBevelShape::bsBottomLine:
        // The pair takes the last two rows; at height 50 these are rows 48 and 49.
        line(0, h - 1, w, h - 1, dark);
        line(0, h, w, h, light);
        break;
      case TBevelShape::bsLeftLine:
        line(0, 0, 0, h, dark);
        line(1, 0, 1, h, light);
        break;
      case TBevelShape::bsRightLine:
        line(w - 1, 0, w - 1, h, dark);
        line(w, 0, w, h, light);
        break;
      // Already handled by the return at the top; the case keeps the switch complete.
      case TBevelShape::bsSpacer:
        break;
    }
  }
};

// ---- TLabel ----

TLabel::TLabel(TComponent* owner) : TControl(owner, new QLabel) {
  Update();
}

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  Update();
}

void TLabel::SetAlignment(TAlignment value) {
  alignment_ = value;
  Update();
}

void TLabel::SetLayout(TTextLayout value) {
  layout_ = value;
  Update();
}

void TLabel::SetAutoSize(bool value) {
  auto_size_ = value;
  Update();
}

void TLabel::SetWordWrap(bool value) {
  word_wrap_ = value;
  Update();
}

void TLabel::SetFocusControl(TWinControl* control) {
  // The old control's registration is given up before the pointer changes. The new one tells this
  // label when it is destroyed, and Notification then clears the pointer.
  if (focus_control_ != nullptr) RemoveFreeNotification(focus_control_);
  focus_control_ = control;
  if (control != nullptr) FreeNotification(control);
  Update();
}

void TLabel::Notification(TComponent* component, TOperation operation) {
  TControl::Notification(component, operation);
  if (operation == TOperation::opRemove && component == focus_control_) {
    // The pointer must be cleared before Update, which would otherwise call into the control that
    // is going away.
    focus_control_ = nullptr;
    Update();
  }
}

// The setters all end here, and the whole look is worked out again from the fields, so they can be
// called in any order.
void TLabel::Update() {
  auto* label = static_cast<QLabel*>(widget_.data());
  if (label == nullptr) return;
  // Without this QLabel guesses the format, and a caption such as "<b>x</b>" would show as bold
  // text instead of as written.
  label->setTextFormat(Qt::PlainText);
  // Line breaks as the system writes them ("\r\n" or "\r") show as such.
  if (focus_control_ != nullptr && focus_control_->Widget() != nullptr) {
    // The "&" stays in the text here: together with the buddy it makes QLabel underline the letter
    // and move the focus on Alt with that letter.
    label->setText(MessageToQString(caption_));
    label->setBuddy(focus_control_->Widget());
  } else {
    label->setBuddy(nullptr);
    QString text = WithoutAccelerators(caption_);
    // The pair must be replaced before the lone "\r"; the other way round "\r\n" would turn into
    // two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    label->setText(text);
  }
  Qt::Alignment vertical = layout_ == TTextLayout::tlTop      ? Qt::AlignTop
                           : layout_ == TTextLayout::tlCenter ? Qt::AlignVCenter
                                                              : Qt::AlignBottom;
  label->setAlignment(HorizontalOf(alignment_) | vertical);
  label->setWordWrap(word_wrap_);
  // This comes last because the size depends on the text, format and wrapping set above. With
  // wrapping the width is kept and the height follows from it; without it both come from the text.
  if (auto_size_) {
    QSize hint = label->sizeHint();
    if (word_wrap_) {
      label->resize(label->width(), label->heightForWidth(label->width()));
    } else {
      label->resize(hint);
    }
  }
}

// ---- TEdit ----

TEdit::TEdit(TComponent* owner) : TEdit(owner, new EditWidget) {}

// For callers that bring their own line edit; the control is wired up in the same way through
// Init.
TEdit::TEdit(TComponent* owner, QLineEdit* edit) : TWinControl(owner, edit) {
  Init();
}

void TEdit::Init() {
  QLineEdit* edit = LineEdit();
  edit->resize(121, edit->sizeHint().height());
  // textChanged fires for typing and for changes made by code alike, so SetText with a different
  // text also raises Change. The casing_ flag holds back the extra signal from the recasing below.
  QObject::connect(edit, &QLineEdit::textChanged, [this] {
    if (!casing_) CallHandler([this] { Change(); });
  });
  // textEdited comes only from the user's edits. Text set by code is cased in SetText instead.
  QObject::connect(edit, &QLineEdit::textEdited, [this](const QString& text) {
    if (char_case_ == TEditCharCase::ecNormal || casing_) return;
    std::string bytes;
    if (!TryFromQString(text, bytes)) return;
    std::string cased = ApplyCase(bytes, char_case_);
    if (cased == bytes) return;
    QLineEdit* e = LineEdit();
    int cursor = e->cursorPosition();
    // setText would raise Change a second time for one edit; the user's own edit still reports it
    // once. setText also clears the modified mark and moves the caret to the end, so both are put
    // back. For "abc" with the caret after "b" in upper case, the result is "ABC" with the caret
    // still after "B".
    casing_ = true;
    e->setText(ToQString(cased));
    e->setModified(true);
    e->setCursorPosition(cursor);
    casing_ = false;
  });
}

QLineEdit* TEdit::LineEdit() const {
  return static_cast<QLineEdit*>(widget_.data());
}

std::string TEdit::Text() const {
  return widget_ ? FromQString(LineEdit()->text()) : std::string();
}

void TEdit::SetText(const std::string& text) {
  if (widget_ == nullptr) return;
  // The same text again leaves the caret and selection where they are.
  QString q = ToQString(ApplyCase(text, char_case_));
  if (q != LineEdit()->text()) LineEdit()->setText(q);
}

int TEdit::MaxLength() const {
  int n = LineEdit()->maxLength();
  // 32767 is QLineEdit's own default limit and stands for "no limit", which callers see as 0. A
  // limit set to exactly 32767 therefore also reads back as 0.
  return n == 32767 ? 0 : n;
}

void TEdit::SetMaxLength(int value) {
  LineEdit()->setMaxLength(value <= 0 ? 32767 : value);
}

bool TEdit::ReadOnly() const {
  return LineEdit()->isReadOnly();
}

void TEdit::SetReadOnly(bool value) {
  LineEdit()->setReadOnly(value);
}

void TEdit::SetCharCase(TEditCharCase value) {
  char_case_ = value;
  if (value != TEditCharCase::ecNormal) {
    // Text already in the box is cased at once. SetText clears the modified mark when it replaces
    // the text, so the mark is saved and put back; Change is raised if the casing altered
    // anything.
    bool modified = Modified();
    SetText(Text());
    SetModified(modified);
  }
}

void TEdit::SetPasswordChar(char value) {
  password_char_ = value;
  // What counts is whether the character is zero; the masking character on screen is Qt's choice.
  LineEdit()->setEchoMode(value == '\0' ? QLineEdit::Normal : QLineEdit::Password);
}

bool TEdit::Modified() const {
  return LineEdit()->isModified();
}

void TEdit::SetModified(bool value) {
  LineEdit()->setModified(value);
}

void TEdit::SelectAll() {
  LineEdit()->selectAll();
}

int TEdit::SelStart() const {
  QLineEdit* e = LineEdit();
  // The caret may stand at either end of a selection, so the selection's left end is used when
  // there is one.
  return e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
}

// Moving the caret drops the selection, so set the start first and the length after it: start 3
// and then length 4 selects positions 3 to 6.
void TEdit::SetSelStart(int value) {
  LineEdit()->setCursorPosition(value);
}

int TEdit::SelLength() const {
  return static_cast<int>(LineEdit()->selectedText().size());
}

void TEdit::SetSelLength(int value) {
  QLineEdit* e = LineEdit();
  e->setSelection(SelStart(), value);
}

void TEdit::Change() {
  if (OnChange) OnChange(this);
}

// ---- TMemo ----

TMemo::TMemo(TComponent* owner) : TWinControl(owner, new MemoWidget) {
  QPlainTextEdit* edit = TextEdit();
  edit->resize(185, 89);
  // Tab moves on to the next control until SetWantTabs(true) gives the key to the memo.
  edit->setTabChangesFocus(true);
  SetScrollBars(TScrollStyle::ssNone);
  QObject::connect(edit, &QPlainTextEdit::textChanged,
                   [this] { CallHandler([this] { Change(); }); });
}

QPlainTextEdit* TMemo::TextEdit() const {
  return static_cast<QPlainTextEdit*>(widget_.data());
}

// Qt's single "\n" goes out as "\r\n", so "a\nb" is returned as "a\r\nb", the form whose length
// StoredLength counts.
std::string TMemo::Text() const {
  std::string text = FromQString(TextEdit()->toPlainText());
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void TMemo::SetText(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      plain += '\n';
      // The "\n" of a pair is skipped because its "\r" has already produced the break: "a\r\nb\rc"
      // becomes "a\nb\nc". A lone "\n" passes through as a break too.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      plain += text[i];
    }
  }
  QString q = ToQString(plain);
  // Setting the same text again would reset the caret and the undo history and raise Change for
  // nothing.
  if (q != TextEdit()->toPlainText()) TextEdit()->setPlainText(q);
}

int TMemo::LineCount() const {
  // An empty document still has one block, but an empty memo counts as having no lines. A text
  // ending in a break counts the empty line after it.
  if (TextEdit()->toPlainText().isEmpty()) return 0;
  return TextEdit()->document()->blockCount();
}

std::string TMemo::Line(int index) const {
  // Blocks are lines between breaks, not rows made by word wrap, so the index does not depend on
  // the memo's width. An index past the end gives an empty string.
  QTextBlock block = TextEdit()->document()->findBlockByNumber(index);
  return block.isValid() ? FromQString(block.text()) : std::string();
}

void TMemo::AddLine(const std::string& line) {
  TextEdit()->appendPlainText(ToQString(line));
}

bool TMemo::ReadOnly() const {
  return TextEdit()->isReadOnly();
}

void TMemo::SetReadOnly(bool value) {
  TextEdit()->setReadOnly(value);
  // A read-only memo still moves its caret and selects with the keyboard.
  if (value) {
    // This must follow setReadOnly, which sets the interaction flags itself. Going back to
    // editable needs no such step, because setReadOnly(false) restores the editing flags.
    TextEdit()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
}

bool TMemo::WordWrap() const {
  return TextEdit()->lineWrapMode() != QPlainTextEdit::NoWrap;
}

void TMemo::SetWordWrap(bool value) {
  TextEdit()->setLineWrapMode(value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle value) {
  scroll_bars_ = value;
  bool h = value == TScrollStyle::ssHorizontal || value == TScrollStyle::ssBoth;
  bool v = value == TScrollStyle::ssVertical || value == TScrollStyle::ssBoth;
  // A bar that is asked for shows even when there is nothing to scroll, and one that is not asked
  // for never appears.
  TextEdit()->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  TextEdit()->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::SetWantTabs(bool value) {
  want_tabs_ = value;
  TextEdit()->setTabChangesFocus(!value);
}

bool TMemo::Modified() const {
  return TextEdit()->document()->isModified();
}

void TMemo::SetModified(bool value) {
  TextEdit()->document()->setModified(value);
}

void TMemo::SelectAll() {
  TextEdit()->selectAll();
}

bool TMemo::WantsKey(TKey key, TShiftState shift) const {
  // Ctrl+Return goes to the memo even when plain Return does not.
  if (key == VK_RETURN) return want_returns_ || shift.Contains(ssCtrl);
  return TWinControl::WantsKey(key, shift);
}

void TMemo::SetMaxLength(int value) {
  // The limit is kept in two places that must agree: KeyPress reads max_length_ for typed keys,
  // and the widget reads its own copy for pastes and drops.
  max_length_ = value;
  static_cast<MemoWidget*>(widget_.data())->max_length = value;
}

void TMemo::KeyPress(char& key) {
  // The base runs first because it may change or cancel the key, and the check below must see what
  // is left.
  TWinControl::KeyPress(key);
  // As a signed char, a CP1252 letter above 127 would be negative and slip past the c >= 32 test.
  const auto c = static_cast<unsigned char>(key);
  if (max_length_ <= 0 || !(c >= 32 || key == '\r' || key == '\t')) return;
  QPlainTextEdit* edit = TextEdit();
  QString selected = edit->textCursor().selectedText().replace(QChar(0x2029), '\n');
  // Return is stored as "\r\n". With limit 10 and 9 characters present a letter fits (10) but
  // Return does not (11), unless at least one selected character is replaced. Setting the key to
  // zero cancels it.
  const int added = key == '\r' ? 2 : 1;
  if (StoredLength(edit->toPlainText()) - StoredLength(selected) + added > max_length_) key = '\0';
}

void TMemo::Change() {
  if (OnChange) OnChange(this);
}

// ---- TButton ----

TButton::TButton(TComponent* owner) : TWinControl(owner, new QPushButton) {
  auto* button = static_cast<QPushButton*>(widget_.data());
  // An auto-default button becomes the dialog's default when it gets the focus; here only
  // SetDefault decides which button that is.
  button->setAutoDefault(false);
  button->resize(75, 25);
  QObject::connect(button, &QPushButton::clicked, [this] { CallHandler([this] { Click(); }); });
}

void TButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  static_cast<QPushButton*>(widget_.data())->setText(ToQString(caption));
}

void TButton::SetDefault(bool value) {
  default_ = value;
  static_cast<QPushButton*>(widget_.data())->setDefault(value);
}

void TButton::Click() {
  // The form receives the result before the base Click runs. With mrNone the form's result is not
  // touched.
  if (modal_result_ != mrNone) {
    if (TForm* form = ParentForm()) form->SetModalResult(modal_result_);
  }
  TWinControl::Click();
}

// ---- TCheckBox ----

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner, new QCheckBox) {
  auto* box = static_cast<QCheckBox*>(widget_.data());
  box->resize(97, 17);
  // stateChanged fires for the user's clicks and for SetState alike, so setting a new state from
  // code also ends in Click. ShowState is the way to change the box without that.
  QObject::connect(box, &QCheckBox::stateChanged, [this] {
    if (!quiet_) CallHandler([this] { Toggled(); });
  });
}

void TCheckBox::SetCaption(const std::string& caption) {
  caption_ = caption;
  static_cast<QCheckBox*>(widget_.data())->setText(ToQString(caption));
}

TCheckBoxState TCheckBox::State() const {
  switch (static_cast<QCheckBox*>(widget_.data())->checkState()) {
    case Qt::Checked:
      return TCheckBoxState::cbChecked;
    case Qt::PartiallyChecked:
      return TCheckBoxState::cbGrayed;
    case Qt::Unchecked:
      break;
  }
  return TCheckBoxState::cbUnchecked;
}

void TCheckBox::SetChecked(bool value) {
  SetState(value ? TCheckBoxState::cbChecked : TCheckBoxState::cbUnchecked);
}

void TCheckBox::SetState(TCheckBoxState value) {
  Qt::CheckState s = value == TCheckBoxState::cbChecked  ? Qt::Checked
                     : value == TCheckBoxState::cbGrayed ? Qt::PartiallyChecked
                                                         : Qt::Unchecked;
  auto* box = static_cast<QCheckBox*>(widget_.data());
  box->setCheckState(s);
  // Showing the grayed state turns the box three-state; once it shows a value
  // again a click must only toggle, never set it back to grayed.
  if (s != Qt::PartiallyChecked && !allow_grayed_) box->setTristate(false);
}

void TCheckBox::ShowState(TCheckBoxState value) {
  // Qt emits the signal inside setCheckState, before SetState returns, so raising the flag around
  // the call is enough.
  quiet_ = true;
  SetState(value);
  quiet_ = false;
}

void TCheckBox::SetAllowGrayed(bool value) {
  allow_grayed_ = value;
  static_cast<QCheckBox*>(widget_.data())->setTristate(value);
}

void TCheckBox::SetAlignment(TAlignment value) {
  alignment_ = value;
  // A right-to-left layout is what puts the caption to the left of the box.
  widget_->setLayoutDirection(value == TAlignment::taLeftJustify ? Qt::RightToLeft
                                                                 : Qt::LeftToRight);
}

void TCheckBox::Toggled() {
  Click();
}

// ---- TRadioButton ----

TRadioButton::TRadioButton(TComponent* owner) : TWinControl(owner, new QRadioButton) {
  auto* button = static_cast<QRadioButton*>(widget_.data());
  button->resize(113, 17);
  QObject::connect(button, &QRadioButton::toggled, [this](bool on) {
    // When the choice moves, one button goes off and another goes on; reacting just to "on" gives
    // one Click per move. Checking the button from code counts as well.
    if (on) CallHandler([this] { Click(); });
  });
}

void TRadioButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  static_cast<QRadioButton*>(widget_.data())->setText(ToQString(caption));
}

bool TRadioButton::Checked() const {
  return static_cast<QRadioButton*>(widget_.data())->isChecked();
}

void TRadioButton::SetChecked(bool value) {
  static_cast<QRadioButton*>(widget_.data())->setChecked(value);
}

// ---- TComboBox ----

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner, new QComboBox) {
  QComboBox* combo = ComboBox();
  combo->resize(145, combo->sizeHint().height());
  // Return in the edit part must not add the typed text to the list.
  combo->setInsertPolicy(QComboBox::NoInsert);
  // A new QComboBox is not editable, so this call creates the edit part and connects it.
  SetStyle(TComboBoxStyle::csDropDown);
  // activated comes from the user's choice alone, so setting the index from code does not raise
  // Select.
  QObject::connect(combo, &QComboBox::activated,
                   [this](int) { CallHandler([this] { Select(); }); });
}

QComboBox* TComboBox::ComboBox() const {
  return static_cast<QComboBox*>(widget_.data());
}

void TComboBox::SetStyle(TComboBoxStyle value) {
  style_ = value;
  QComboBox* combo = ComboBox();
  const bool editable = value != TComboBoxStyle::csDropDownList;
  // Styles that agree on being editable share the same line edit, which keeps its text, validator
  // and connection.
  if (combo->isEditable() == editable) return;
  combo->setEditable(editable);
  if (editable) {
    // Turning editing on creates a new line edit, so the validator, the length limit and the
    // Change connection have to be set up again each time.
    QLineEdit* line = combo->lineEdit();
    line->setValidator(new Cp1252Validator(line));
    if (max_length_ > 0) line->setMaxLength(max_length_);
    QObject::connect(line, &QLineEdit::textEdited, [this] { CallHandler([this] { Change(); }); });
  }
}

int TComboBox::ItemCount() const {
  return ComboBox()->count();
}

std::string TComboBox::Item(int index) const {
  return FromQString(ComboBox()->itemText(index));
}

std::vector<std::string> TComboBox::Items() const {
  std::vector<std::string> items;
  for (int i = 0; i < ItemCount(); ++i) items.push_back(Item(i));
  return items;
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
  QComboBox* combo = ComboBox();
  // clear() empties the edit part as well, so the typed text is saved first and put back at the
  // end, whether or not the new list contains it.
  QString text = combo->currentText();
  combo->clear();
  for (const std::string& item : items) combo->addItem(ToQString(item));
  ApplySort();
  if (style_ == TComboBoxStyle::csDropDownList) {
    // QComboBox selects the first item added to an empty list by itself; a replaced list starts
    // with nothing chosen.
    combo->setCurrentIndex(-1);
  } else {
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
  }
}

void TComboBox::AddItem(const std::string& item) {
  QComboBox* combo = ComboBox();
  QString text = combo->currentText();
  int index = combo->currentIndex();
  combo->addItem(ToQString(item));
  // Adding to an empty list makes Qt select the new item, so a combo that had nothing chosen is
  // set back to -1.
  if (index < 0) {
    combo->setCurrentIndex(-1);
    if (combo->isEditable()) combo->setEditText(text);
  }
  ApplySort();
}

void TComboBox::ClearItems() {
  ComboBox()->clear();
}

int TComboBox::IndexOfItem(const std::string& item) const {
  return ComboBox()->findText(ToQString(item), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void TComboBox::SetSorted(bool value) {
  sorted_ = value;
  ApplySort();
}

void TComboBox::ApplySort() {
  if (!sorted_) return;
  QComboBox* combo = ComboBox();
  // Sorting moves the items, so the chosen one is remembered by its text and not by its index. An
  // empty text counts as nothing chosen.
  QString current = combo->currentIndex() >= 0 ? combo->currentText() : QString();
  std::vector<std::string> items = Items();
  // Items that differ only in case keep their order: "b", "A", "a" becomes "A", "a", "b".
  std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
    return CompareCp1252NoCase(a, b) < 0;
  });
  // Clearing and refilling would otherwise signal index changes, although the user's choice stays
  // the same.
  combo->blockSignals(true);
  combo->clear();
  for (const std::string& item : items) combo->addItem(ToQString(item));
  combo->setCurrentIndex(current.isEmpty() ? -1 : combo->findText(current));
  combo->blockSignals(false);
}

int TComboBox::ItemIndex() const {
  QComboBox* combo = ComboBox();
  // Typing does not move Qt's current index. After picking "Paris" at index 2 and typing on to
  // "Paris x", Qt still says 2, but the text is no longer that item, so the answer is -1.
  if (combo->isEditable() && combo->currentIndex() >= 0 &&
      combo->currentText() != combo->itemText(combo->currentIndex())) {
    return -1;
  }
  return combo->currentIndex();
}

void TComboBox::SetItemIndex(int index) {
  QComboBox* combo = ComboBox();
  // An index outside the list is treated as "nothing chosen".
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
  if (index < 0 && combo->isEditable()) combo->setEditText(QString());
}

std::string TComboBox::Text() const {
  return FromQString(ComboBox()->currentText());
}

void TComboBox::SetText(const std::string& text) {
  QComboBox* combo = ComboBox();
  int index = IndexOfItem(text);
  if (combo->isEditable()) {
    // The index goes first because choosing an item overwrites the edit part; the text is then set
    // as given, even when it is not in the list. Without an edit part, an unknown text leaves
    // nothing chosen.
    combo->setCurrentIndex(index);
    combo->setEditText(ToQString(text));
  } else {
    combo->setCurrentIndex(index);
  }
}

void TComboBox::SetMaxLength(int value) {
  // The limit is remembered because a list-only combo has no line edit to hold it; SetStyle
  // applies it when one is created.
  max_length_ = value;
  if (QLineEdit* line = ComboBox()->lineEdit()) line->setMaxLength(value <= 0 ? 32767 : value);
}

int TComboBox::DropDownCount() const {
  return ComboBox()->maxVisibleItems();
}

void TComboBox::SetDropDownCount(int value) {
  ComboBox()->setMaxVisibleItems(std::max(1, value));
}

bool TComboBox::DroppedDown() const {
  // The list view sits in a popup window of its own. The comparison with the combo's window keeps
  // a view that is not in such a popup from counting as dropped down.
  QWidget* popup = ComboBox()->view() ? ComboBox()->view()->window() : nullptr;
  return popup != nullptr && popup != ComboBox()->window() && popup->isVisible();
}

void TComboBox::SetDroppedDown(bool value) {
  if (value) {
    // The handler runs before the popup opens, so items it adds are already in the list when it
    // shows.
    if (OnDropDown) OnDropDown(this);
    ComboBox()->showPopup();
  } else {
    ComboBox()->hidePopup();
    if (OnCloseUp) OnCloseUp(this);
  }
}

void TComboBox::KeyPress(char& key) {
  // The key is changed by reference before it is inserted, so this covers typed characters;
  // SetText stores its text without casing it.
  if (char_case_ == TEditCharCase::ecUpperCase) key = Cp1252Upper(key);
  if (char_case_ == TEditCharCase::ecLowerCase) key = Cp1252Lower(key);
}

void TComboBox::Change() {
  if (OnChange) OnChange(this);
}

void TComboBox::Select() {
  // One choice from the list raises both, Click first and then Change.
  Click();
  Change();
}

// ---- TGroupBox ----

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner, new QGroupBox) {
  widget_->setFocusPolicy(Qt::NoFocus);
  widget_->resize(185, 105);
}

void TGroupBox::SetCaption(const std::string& caption) {
  caption_ = caption;
  static_cast<QGroupBox*>(widget_.data())->setTitle(ToQString(caption));
}

// ---- TRadioGroup ----

TRadioGroup::TRadioGroup(TComponent* owner) : TWinControl(owner, new QGroupBox) {
  widget_->setFocusPolicy(Qt::NoFocus);
  widget_->resize(185, 105);
  // The button group is a child of the widget and is deleted with it.
  group_ = new QButtonGroup(widget_);
  group_->setExclusive(true);
  QObject::connect(group_, &QButtonGroup::idClicked, [this](int id) {
    // Clicking the button that is already chosen is not a change. The index is stored before the
    // handler is called, so the handler reads the new choice.
    if (id == item_index_) return;
    item_index_ = id;
    CallHandler([this] { ItemChosen(); });
  });
}

void TRadioGroup::SetCaption(const std::string& caption) {
  caption_ = caption;
  static_cast<QGroupBox*>(widget_.data())->setTitle(ToQString(caption));
}

void TRadioGroup::SetItems(const std::vector<std::string>& items) {
  // A deleted radio button takes itself out of its parent and its button group, so group_ needs no
  // clearing of its own.
  for (QAbstractButton* b : buttons_) delete b;
  buttons_.clear();
  items_ = items;
  for (size_t i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(ToQString(items[i]), widget_);
    button->setFocusPolicy(TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
    // The id is the item's index; the idClicked connection in the constructor relies on this.
    group_->addButton(button, static_cast<int>(i));
    WatchWidget(button);
    // A child created after its parent is already on screen stays hidden until it is shown
    // explicitly.
    button->show();
    buttons_.push_back(button);
  }
  int index = item_index_;
  item_index_ = -1;
  // The choice survives by position, not by text: with index 2 chosen, a new list of three items
  // keeps it, while one of two items leaves nothing chosen.
  SetItemIndex(index < static_cast<int>(items.size()) ? index : -1);
  ArrangeButtons();
}

void TRadioGroup::SetColumns(int value) {
  // At least one column is needed because ArrangeButtons divides by this value.
  columns_ = std::clamp(value, 1, 16);
  ArrangeButtons();
}

void TRadioGroup::SetItemIndex(int index) {
  if (index < -1 || index >= static_cast<int>(buttons_.size())) index = -1;
  item_index_ = index;
  // An exclusive group refuses to uncheck its checked button, so index -1 could not clear the
  // choice. Exclusivity is lifted for the loop and restored after it. No ItemChosen follows, since
  // idClicked reports clicks and not setChecked.
  group_->setExclusive(false);
  for (size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i]->setChecked(static_cast<int>(i) == index);
  }
  group_->setExclusive(true);
}

QAbstractButton* TRadioGroup::Button(int index) const {
  return index >= 0 && index < static_cast<int>(buttons_.size())
             ? buttons_[static_cast<size_t>(index)]
             : nullptr;
}

bool TRadioGroup::CanFocus() const {
  // The frame itself takes no focus, so a group without buttons has nothing that could receive it.
  return !buttons_.empty() && TWinControl::Visible() && Enabled();
}

void TRadioGroup::SetFocus() {
  // The chosen button gets the focus, or the first one when nothing is chosen. An empty group has
  // no target and throws like a disabled one.
  QAbstractButton* target = Button(item_index_ >= 0 ? item_index_ : 0);
  if (target == nullptr || !Visible() || !Enabled()) {
    throw EInvalidOperation("Cannot focus a disabled or invisible window");
  }
  if (TForm* form = ParentForm()) form->FocusControl(this);
  target->setFocus(Qt::OtherFocusReason);
}

bool TRadioGroup::IsKeyTarget(QWidget* watched) const {
  // Keys arrive at the radio buttons and not at the frame, so any of them counts as this control.
  return std::find(buttons_.begin(), buttons_.end(), watched) != buttons_.end();
}

void TRadioGroup::ArrangeButtons() {
  if (buttons_.empty() || widget_ == nullptr) return;
  const int count = static_cast<int>(buttons_.size());
  // Rounds up so that the last, partly filled column has room: 5 items in 2 columns need (5 + 2 -
  // 1) / 2 = 3 rows.
  const int rows = (count + columns_ - 1) / columns_;
  const int top = widget_->fontMetrics().height() + 2;
  // 8 pixels stay free on either side; a width of 185 with 2 columns gives (185 - 16) / 2 = 84
  // each. The lower limit of 1 keeps sizes positive in a very small box.
  const int column_width = std::max(1, (widget_->width() - 16) / columns_);
  const int row_height = std::max(1, (widget_->height() - top - 4) / rows);
  for (int i = 0; i < count; ++i) {
    // Items run down a column before the next one starts: with 3 rows, item 3 is at column 1, row
    // 0, and item 4 is below it.
    const int column = i / rows, row = i % rows;
    buttons_[static_cast<size_t>(i)]->setGeometry(8 + column * column_width, top + row * row_height,
                                                  column_width, row_height);
  }
}

void TRadioGroup::ItemChosen() {
  Click();
}

// ---- TPanel ----

TPanel::TPanel(TComponent* owner) : TWinControl(owner, new PanelWidget) {
  static_cast<PanelWidget*>(widget_.data())->panel = this;
  widget_->setFocusPolicy(Qt::NoFocus);
  widget_->resize(185, 41);
  UpdateFrame();
}

void TPanel::SetCaption(const std::string& caption) {
  caption_ = caption;
  widget_->update();
}

void TPanel::SetBevelOuter(TPanelBevel value) {
  bevel_outer_ = value;
  UpdateFrame();
}

void TPanel::SetBevelInner(TPanelBevel value) {
  bevel_inner_ = value;
  UpdateFrame();
}

void TPanel::SetAlignment(TAlignment value) {
  alignment_ = value;
  widget_->update();
}

void TPanel::UpdateFrame() {
  auto* frame = static_cast<QFrame*>(widget_.data());
  // Counts the bevels that are on, 0 to 2, which becomes the line width below.
  const int bevels = (bevel_outer_ != TPanelBevel::bvNone) + (bevel_inner_ != TPanelBevel::bvNone);
  if (bevels == 0) {
    frame->setFrameStyle(QFrame::NoFrame);
  } else {
    // One frame stands for both bevels and the outer one decides its look: a raised outer with a
    // lowered inner bevel shows as raised, 2 pixels wide.
    TPanelBevel look = bevel_outer_ != TPanelBevel::bvNone ? bevel_outer_ : bevel_inner_;
    frame->setFrameStyle(QFrame::Panel |
                         (look == TPanelBevel::bvLowered ? QFrame::Sunken : QFrame::Raised));
    frame->setLineWidth(bevels);
  }
  // The frame's width may have changed the room inside, so the aligned child controls are laid out
  // again.
  AlignControls();
}

// ---- TBevel ----

TBevel::TBevel(TComponent* owner) : TControl(owner, new BevelWidget) {
  static_cast<BevelWidget*>(widget_.data())->bevel = this;
  widget_->resize(50, 50);
}

void TBevel::SetShape(TBevelShape value) {
  shape_ = value;
  // The shape is read while painting, so asking for a repaint is enough.
  widget_->update();
}

void TBevel::SetStyle(TBevelStyle value) {
  style_ = value;
  widget_->update();
}

// ---- TSpeedButton ----

TSpeedButton::TSpeedButton(TComponent* owner) : TControl(owner, new QToolButton) {
  auto* button = static_cast<QToolButton*>(widget_.data());
  // A click must not take the focus from the control the user is working in.
  button->setFocusPolicy(Qt::NoFocus);
  button->resize(23, 22);
  QObject::connect(button, &QToolButton::clicked, [this] { CallHandler([this] { Click(); }); });
  UpdateLook();
}

void TSpeedButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  UpdateLook();
}

void TSpeedButton::SetFlat(bool value) {
  flat_ = value;
  UpdateLook();
}

void TSpeedButton::SetGlyph(const QIcon& glyph) {
  glyph_ = glyph;
  UpdateLook();
}

void TSpeedButton::SetGroupIndex(int value) {
  group_index_ = value;
  UpdateLook();
}

void TSpeedButton::SetDown(bool value) {
  // A button outside any group cannot stay down.
  if (group_index_ == 0) value = false;
  down_ = value;
  // The other buttons of the group are found among the parent's controls, so without a parent only
  // this button changes.
  if (value && Parent() != nullptr) {
    // One button of a group is down at a time.
    for (int i = 0; i < Parent()->ControlCount(); ++i) {
      auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
      if (other != nullptr && other != this && other->group_index_ == group_index_) {
        // The field is set directly, so the released button raises no Click. The rule about all
        // buttons being up is applied in Click and not here, so code may release the last one.
        other->down_ = false;
        other->UpdateLook();
      }
    }
  }
  UpdateLook();
}

void TSpeedButton::Click() {
  if (group_index_ != 0) {
    if (!down_) {
      SetDown(true);
    } else if (allow_all_up_) {
      SetDown(false);
    } else {
      // Qt has already flipped the checkable button to "up" on this click; since the group must
      // keep one button down, the look is restored from down_.
      UpdateLook();
    }
  }
  // The group's state is settled before this call, so code run from it sees the new Down values.
  TControl::Click();
}

void TSpeedButton::UpdateLook() {
  auto* button = static_cast<QToolButton*>(widget_.data());
  if (button == nullptr) return;
  button->setText(ToQString(caption_));
  button->setIcon(glyph_);
  button->setAutoRaise(flat_);
  // Must come before setChecked, which a button that is not checkable ignores. down_ is the state
  // that counts, and the widget just mirrors it.
  button->setCheckable(group_index_ != 0);
  button->setChecked(down_);
  if (glyph_.isNull()) {
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  } else {
    button->setToolButtonStyle(caption_.empty() ? Qt::ToolButtonIconOnly
                                                : Qt::ToolButtonTextBesideIcon);
  }
}

}  // namespace kt7
