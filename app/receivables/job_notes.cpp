// The rich-text notes box and the notes window (see job_notes.h). Relies on
// Qt's text edit for the editing and on notes_text.h for reading what is
// stored; a note reaches its field only through the box's data link, so
// the caller's OK or Cancel decides whether it is kept.
#include "app/receivables/job_notes.h"

#include <QPalette>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "app/receivables/notes_text.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/named_window.h"
#include "platform/core/dialogs.h"
#include "platform/data/dataset.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

// Never fetches what a note names (images, style sheets).
class OfflineTextEdit : public QTextEdit {
 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

// The box starts read-only; the data link's OnEditingChange lifts that once the record is in edit
// state. The callbacks capture this, so the destructor has to detach the link before the members
// go.
TDBRichNotes::TDBRichNotes(TComponent* owner) : TWinControl(owner, new OfflineTextEdit) {
  QTextEdit* edit = TextEdit();
  edit->setAcceptRichText(true);
  edit->setReadOnly(true);
  edit->setTabChangesFocus(true);
  // Qt delivers a scroll area's mouse events to its viewport, not to the edit widget itself.
  WatchWidget(edit->viewport());
  QObject::connect(edit, &QTextEdit::textChanged, edit, [this] {
    // setHtml in DataChange fires textChanged as well. Without this test, merely showing a record
    // would mark it as changed by the user.
    if (!showing_) data_link_.Modified();
  });
  data_link_.OnDataChange = [this](TObject*) { DataChange(); };
  data_link_.OnEditingChange = [this](TObject*) {
    if (widget_ != nullptr) TextEdit()->setReadOnly(!data_link_.Editing());
  };
  data_link_.OnUpdateData = [this](TObject*) {
    // Qt's toHtml returns a full page skeleton even for an empty document, so emptiness is judged
    // by the plain text. A note of blanks still counts as text and is stored as HTML.
    const std::string html = PlainText().empty() ? "" : FromQString(TextEdit()->toHtml());
    data_link_.Field()->SetAsString(html);
  };
  SetWordWrap(true);
}

TDBRichNotes::~TDBRichNotes() {
  Destroying();
  data_link_.Detach();
}

QTextEdit* TDBRichNotes::TextEdit() const {
  return static_cast<QTextEdit*>(widget_.data());
}

std::string TDBRichNotes::PlainText() const {
  return FromQString(TextEdit()->toPlainText());
}

// Loads the field into the box; a null or missing field shows as empty. While showing_ is set the
// text change is not reported to the link, so an older plain or RTF note shown through NoteHtml is
// not rewritten just by being looked at.
void TDBRichNotes::DataChange() {
  if (widget_ == nullptr) return;
  showing_ = true;
  TField* field = data_link_.Field();
  const std::string stored = field != nullptr && !field->IsNull() ? field->AsString() : "";
  TextEdit()->setHtml(ToQString(NoteHtml(stored)));
  showing_ = false;
}

bool TDBRichNotes::WordWrap() const {
  return TextEdit()->lineWrapMode() != QTextEdit::NoWrap;
}

void TDBRichNotes::SetWordWrap(bool value) {
  QTextEdit* edit = TextEdit();
  edit->setLineWrapMode(value ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
  edit->setHorizontalScrollBarPolicy(value ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

// Edit() comes first because a refused edit must leave the text as it was. Modified() is called
// explicitly since, with no selection, only the typing attributes may change and textChanged need
// not fire.
void TDBRichNotes::SetBold(bool value) {
  if (!data_link_.Edit()) return;
  TextEdit()->setFontWeight(value ? QFont::Bold : QFont::Normal);
  data_link_.Modified();
}

void TDBRichNotes::SetUnderline(bool value) {
  if (!data_link_.Edit()) return;
  TextEdit()->setFontUnderline(value);
  data_link_.Modified();
}

bool TDBRichNotes::SelectionBold() const {
  // Weights heavier than bold count as bold too.
  return TextEdit()->currentCharFormat().fontWeight() >= QFont::Bold;
}

bool TDBRichNotes::SelectionUnderline() const {
  return TextEdit()->currentCharFormat().fontUnderline();
}

TFontChoice TDBRichNotes::SelectionFont() const {
  QTextEdit* edit = TextEdit();
  const QTextCharFormat format = edit->currentCharFormat();
  const QFont font = edit->currentFont();
  TFontChoice r;
  std::string name;
  // A family without a CP1252 name starts the dialog on no name.
  if (TryFromQString(font.family(), name)) r.name = std::move(name);
  // Qt gives -1 for a font sized in pixels. That becomes 0 here, which SetSelectionFont takes as
  // "leave the size alone".
  r.size = font.pointSize() > 0 ? font.pointSize() : 0;
  r.bold = format.fontWeight() >= QFont::Bold;
  r.italic = format.fontItalic();
  r.underline = format.fontUnderline();
  r.strike_out = format.fontStrikeOut();
  // Text without a colour of its own has no foreground brush; it is drawn in the palette's text
  // colour, so that is what gets reported.
  const QColor colour = format.foreground().style() == Qt::NoBrush
                            ? edit->palette().color(QPalette::Text)
                            : format.foreground().color();
  // Red sits in the low byte: red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023.
  // SetSelectionFont unpacks in the same order.
  r.color = colour.red() | (colour.green() << 8) | (colour.blue() << 16);
  return r;
}

// An empty name or a size of 0 is left out of the format, and because the format is merged, the
// selection keeps its own family or size. Weight, italic, underline, strike-out and colour are
// always set.
void TDBRichNotes::SetSelectionFont(const TFontChoice& font) {
  if (!data_link_.Edit()) return;
  QTextCharFormat format;
  if (!font.name.empty()) format.setFontFamilies({ToQString(font.name)});
  if (font.size > 0) format.setFontPointSize(font.size);
  format.setFontWeight(font.bold ? QFont::Bold : QFont::Normal);
  format.setFontItalic(font.italic);
  format.setFontUnderline(font.underline);
  format.setFontStrikeOut(font.strike_out);
  format.setForeground(
      QColor(font.color & 0xFF, (font.color >> 8) & 0xFF, (font.color >> 16) & 0xFF));
  TextEdit()->mergeCurrentCharFormat(format);
  data_link_.Modified();
}

void TDBRichNotes::FindBegin() {
  find_start_ = TextEdit()->textCursor().position();
}

// The start depends on the selection, not on a bare caret. In "job, job", searching "job" selects
// 0-3, then starts at 3 and selects 5-8. The third call finds nothing and drops the selection by
// moving the caret to the end, so a fourth starts again from 0.
bool TDBRichNotes::FindNext(const std::string& text, bool match_case, bool whole_word) {
  QTextEdit* edit = TextEdit();
  const QTextCursor cursor = edit->textCursor();
  const int from = cursor.hasSelection() ? cursor.selectionEnd() : 0;
  QTextDocument::FindFlags flags;
  if (match_case) flags |= QTextDocument::FindCaseSensitively;
  if (whole_word) flags |= QTextDocument::FindWholeWords;
  const QTextCursor found = edit->document()->find(ToQString(text), from, flags);
  if (!found.isNull()) {
    edit->setFocus(Qt::OtherFocusReason);
    edit->setTextCursor(found);
    // Remembered for FindEnd, replacing the caret position taken by FindBegin.
    find_start_ = found.selectionStart();
    return true;
  }
  const std::string title = Application->Title();
  MessageBox(title, title + " has finished searching.", TMsgDlgType::mtInformation, mbOK);
  QTextCursor end(edit->document());
  end.movePosition(QTextCursor::End);
  edit->setTextCursor(end);
  return false;
}

// After a match the selection is still there, so the caret is collapsed to the match's start.
// Nothing is done when the caret already stands there unselected.
void TDBRichNotes::FindEnd() {
  QTextEdit* edit = TextEdit();
  if (edit->textCursor().position() == find_start_ && !edit->textCursor().hasSelection()) return;
  QTextCursor back(edit->document());
  // The text may have become shorter since the position was remembered. characterCount includes
  // the closing paragraph mark, so with 10 characters it is 11 and the last valid position is 10.
  back.setPosition(std::min(find_start_, static_cast<int>(edit->document()->characterCount()) - 1));
  edit->setTextCursor(back);
}

// Delete and Shift+Insert change the text without producing a character that KeyPress could check,
// so edit state is asked for here. A refusal swallows the key.
void TDBRichNotes::KeyDown(TKey& key, TShiftState shift) {
  TWinControl::KeyDown(key, shift);
  if (key == VK_DELETE || (key == VK_INSERT && shift.Contains(ssShift))) {
    if (!data_link_.Edit()) key = 0;
  }
}

void TDBRichNotes::KeyPress(char& key) {
  TWinControl::KeyPress(key);
  // Where char is signed, a CP1252 letter such as 0xE9 would be -23 and fail the test below;
  // unsigned it is 233. Control keys outside the list, such as Ctrl+C, pass without putting the
  // record into edit state.
  const auto c = static_cast<unsigned char>(key);
  if (c >= 32 || key == '\b' || key == '\r' || key == 0x16 /* Ctrl+V */ ||
      key == 0x18 /* Ctrl+X */) {
    if (!data_link_.Edit()) key = '\0';
  }
}

void TDBRichNotes::DoExit() {
  // Written before the base class handles the exit, so the field already holds the new text by
  // then.
  data_link_.UpdateRecord();
  TWinControl::DoExit();
}

// The form owns the menu and its items. The handlers keep a plain pointer to `notes`, so the box
// must live as long as the menu can be used.
TPopupMenu* NewNotesMenu(TForm* form, TDBRichNotes* notes, const std::function<void()>& find) {
  auto* menu = new TPopupMenu(form);
  auto add = [&](const char* name, const char* caption) {
    auto* item = new TMenuItem(form);
    item->SetName(name);
    item->SetCaption(caption);
    menu->Items()->Add(item);
    return item;
  };
  TMenuItem* font = add("popFont", "Font...");
  TMenuItem* bold = add("popBold", "Bold");
  TMenuItem* underline = add("popUnderline", "Underline");
  TMenuItem* find_item = add("popFind", "Find...");
  TMenuItem* wrap = add("popWordWrap", "Word Wrap");
  wrap->SetChecked(true);
  font->OnClick = [notes](TObject*) {
    TFontChoice chosen = notes->SelectionFont();
    if (ChooseFont(chosen)) notes->SetSelectionFont(chosen);
  };
  // Toggling the tick gives the right direction because OnPopup has just set it from the
  // selection. If the edit is refused, the tick is put right at the next opening.
  bold->OnClick = [bold, notes](TObject*) {
    bold->SetChecked(!bold->Checked());
    notes->SetBold(bold->Checked());
  };
  underline->OnClick = [underline, notes](TObject*) {
    underline->SetChecked(!underline->Checked());
    notes->SetUnderline(underline->Checked());
  };
  // The capture copies the function, so the handler does not depend on the caller's temporary.
  find_item->OnClick = [find](TObject*) { find(); };
  wrap->OnClick = [wrap, notes](TObject*) {
    wrap->SetChecked(!wrap->Checked());
    notes->SetWordWrap(wrap->Checked());
  };
  // Word Wrap is not refreshed here: its tick starts set, matching the box's constructor, and its
  // own handler keeps the two in step.
  menu->OnPopup = [bold, underline, notes](TObject*) {
    bold->SetChecked(notes->SelectionBold());
    underline->SetChecked(notes->SelectionUnderline());
  };
  notes->SetPopupMenu(menu);
  menu->AttachTo(notes->Widget());
  return menu;
}

// ---- TfrmJobNotes ----

TfrmJobNotes::TfrmJobNotes(TComponent* owner) : TForm(owner) {
  SetName(kJobNotesWindow);
  SetCaption("Notes");
  UseDesktopFont();
  SetClientSize(632, 396);
  memoNotes = new TDBRichNotes(this);
  memoNotes->SetName("memoNotes");
  memoNotes->SetParent(this);
  memoNotes->SetAlign(TAlign::alClient);
  popNotes = NewNotesMenu(this, memoNotes, [this] { popFindClick(this); });

  // Made after memoNotes, whose pointer it keeps. The menu's handler above reads FindDialog1 only
  // when clicked, so the menu may come first.
  FindDialog1 = CreateForm<TfrmNotesFind>(this, memoNotes);

  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  memoNotes->OnKeyPress = [this](TObject* s, char& k) { memoNotesKeyPress(s, k); };
}

// The source is taken off first so that the new field name is not looked up in the previous
// source's dataset.
void TfrmJobNotes::Bind(TDataSource* source, const std::string& field) {
  memoNotes->SetDataSource(nullptr);
  memoNotes->SetDataField(field);
  memoNotes->SetDataSource(source);
}

void TfrmJobNotes::FormShow(TObject*) {
  QTextEdit* edit = memoNotes->TextEdit();
  edit->moveCursor(QTextCursor::Start);
  // A new note starts in the box's own font.
  if (memoNotes->PlainText().empty()) edit->setCurrentCharFormat(QTextCharFormat());
  FocusControl(memoNotes);
}

// The window is hidden rather than freed, so JobNotesWindow can find it again by name. Closing the
// search first runs its OnClose, which puts the box's caret back.
void TfrmJobNotes::FormClose(TObject*, TCloseAction& Action) {
  Action = TCloseAction::caHide;
  if (FindDialog1->Visible()) FindDialog1->Close();
  TField* field = memoNotes->Field();
  // Covers a note that shows no text but still has something stored, such as bare formatting: with
  // no change by the user, the link may have nothing to write. Edit() stands last so that a null
  // field or a note with text does not put the record into edit state here.
  if (memoNotes->PlainText().empty() && field != nullptr && !field->IsNull() &&
      memoNotes->DataLink().Edit())
    field->SetAsString("");
  memoNotes->UpdateRecord();
}

void TfrmJobNotes::memoNotesKeyPress(TObject*, char& Key) {
  // Ctrl+Enter arrives as '\n', while plain Enter is '\r' and still starts a new line in the box.
  if (Key == 0x1B || Key == '\n') {
    Key = '\0';
    Close();
  }
}

// With the window's top at 200 the dialog opens at 75. With the top at 100 and a box 396 high
// there is no room above, so it opens at 100 + 198 - 50 = 248, over the box.
void TfrmJobNotes::popFindClick(TObject*) {
  const int above = 125;
  if (Top() >= above)
    FindDialog1->Open(Left() + memoNotes->Left(), Top() - above);
  else
    FindDialog1->Open(Left() + memoNotes->Left() + memoNotes->Width() / 2 - 170,
                      std::max(0, Top() + memoNotes->Height() / 2 - 50));
}

// ---- TfrmNotesFind ----

TfrmNotesFind::TfrmNotesFind(TComponent* owner, TDBRichNotes* target)
    : TForm(owner), target_(target) {
  SetCaption("Find");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetClientSize(360, 90);
  auto* label = new TLabel(this);
  label->SetParent(this);
  label->SetCaption("Fi&nd what:");
  label->SetBounds(8, 12, 64, 16);
  editFind = new TEdit(this);
  editFind->SetParent(this);
  editFind->SetBounds(78, 8, 180, 22);
  chkMatchCase = new TCheckBox(this);
  chkMatchCase->SetParent(this);
  chkMatchCase->SetCaption("Match &case");
  chkMatchCase->SetBounds(8, 40, 120, 18);
  chkWholeWord = new TCheckBox(this);
  chkWholeWord->SetParent(this);
  chkWholeWord->SetCaption("Match &whole word only");
  chkWholeWord->SetBounds(8, 62, 170, 18);
  btnFindNext = new TButton(this);
  btnFindNext->SetParent(this);
  btnFindNext->SetCaption("&Find Next");
  btnFindNext->SetDefault(true);
  btnFindNext->SetBounds(272, 8, 80, 25);
  auto* cancel = new TButton(this);
  cancel->SetParent(this);
  cancel->SetCaption("Cancel");
  cancel->SetCancel(true);
  cancel->SetBounds(272, 40, 80, 25);
  FitCaptions(this);
  cancel->OnClick = [this](TObject*) { Close(); };
  btnFindNext->OnClick = [this](TObject* s) { btnFindNextClick(s); };
  // Runs however the dialog is closed, by Cancel, Esc or the notes window. Hiding keeps the
  // dialog, with its search text and ticks, for the next Open.
  OnClose = [this](TObject*, TCloseAction& a) {
    a = TCloseAction::caHide;
    target_->FindEnd();
  };
}

// Keeps the dialog on the screen: on a screen 1920 wide, a dialog 370 wide asked for at 1700 lands
// at 1550. The outer max wins if the dialog is larger than the screen, so its top left corner
// stays in view.
void TfrmNotesFind::Open(int left, int top) {
  SetBounds(std::max(0, std::min(left, Screen()->Width() - Width())),
            std::max(0, std::min(top, Screen()->Height() - Height())), Width(), Height());
  target_->FindBegin();
  Show();
}

void TfrmNotesFind::btnFindNextClick(TObject*) {
  // The result can be dropped because FindNext itself tells the user about a miss.
  target_->FindNext(editFind->Text(), chkMatchCase->Checked(), chkWholeWord->Checked());
}

TfrmJobNotes* JobNotesWindow() {
  return FoundOrMade<TfrmJobNotes>(kJobNotesWindow);
}

}  // namespace kt7
