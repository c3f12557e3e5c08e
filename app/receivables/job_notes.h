// The notes of jobs and tasks as the user edits them: TDBRichNotes, a
// rich-text box bound to a memo field, and TfrmJobNotes ("frmJobNotes"),
// the larger notes window the job editor opens on the job's or a task's
// notes.
//
// A note is stored as HTML (notes_text.h reads older plain and "{\rtf"
// notes); a box that shows no text stores the empty string, so an emptied
// note keeps no formatting. Outside resources named in a note are never
// loaded. Both boxes share their commands: Font, Bold, Underline, Word Wrap and
// Find (the search runs on from the selection to the end of the text; a
// miss says "<title> has finished searching." and leaves the caret at the
// end; closing the search puts the caret back at the last match).
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "platform/ui/db_controls.h"
#include "platform/ui/font_dialog.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

class QTextEdit;

namespace kt7 {

inline constexpr char kJobNotesWindow[] = "frmJobNotes";

class TDBRichNotes : public TWinControl {
 public:
  explicit TDBRichNotes(TComponent* owner);
  ~TDBRichNotes() override;
  std::string ClassName() const override { return "TDBRichNotes"; }

  TDataSource* DataSource() const { return data_link_.DataSource(); }
  void SetDataSource(TDataSource* source) { data_link_.SetDataSource(source); }
  const std::string& DataField() const { return data_link_.FieldName(); }
  void SetDataField(const std::string& name) { data_link_.SetFieldName(name); }
  TField* Field() const { return data_link_.Field(); }
  TFieldDataLink& DataLink() { return data_link_; }
  QTextEdit* TextEdit() const;

  // The text as shown, without formatting.
  std::string PlainText() const;
  // Writes a change into the field (empty text as "").
  void UpdateRecord() { data_link_.UpdateRecord(); }

  bool WordWrap() const;
  void SetWordWrap(bool value);
  // Bold or underline on the selection (or the typing attributes).
  void SetBold(bool value);
  void SetUnderline(bool value);
  bool SelectionBold() const;
  bool SelectionUnderline() const;
  // The name, size, style and colour of the selection (or the typing
  // attributes); setting them applies all four to it.
  TFontChoice SelectionFont() const;
  void SetSelectionFont(const TFontChoice& font);

  // The search: Begin remembers the caret; FindNext selects the next match
  // after the selection (from the start when nothing is selected or the
  // caret stands at the end), or says the search is finished; End returns
  // the caret to the last match or to where it stood at Begin.
  void FindBegin();
  bool FindNext(const std::string& text, bool match_case, bool whole_word);
  void FindEnd();

 protected:
  void KeyDown(TKey& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void DoExit() override;

 private:
  void DataChange();
  TFieldDataLink data_link_{this};
  bool showing_ = false;
  int find_start_ = 0;
};

// The search dialog of a notes box ("Find"): "Find what:", "Match case",
// "Match whole word only"; Find Next searches the box, closing it returns
// the caret (see TDBRichNotes::FindEnd). Modeless, hidden when closed.
class TfrmNotesFind : public TForm {
 public:
  TfrmNotesFind(TComponent* owner, TDBRichNotes* target);
  std::string ClassName() const override { return "TfrmNotesFind"; }

  TEdit* editFind;
  TCheckBox* chkMatchCase;
  TCheckBox* chkWholeWord;
  TButton* btnFindNext;

  // Shows the dialog at (left, top), the search starting from the caret.
  void Open(int left, int top);
  void btnFindNextClick(TObject* Sender);

 private:
  TDBRichNotes* target_;
};

// The pop-up menu of a notes box: "Font...", "Bold", "Underline",
// "Find...", "Word Wrap" (ticked at start), with the selection's style shown
// as it opens. "Font..." opens the font dialog on the selection's font and
// applies the choice to the selection on OK. `find` opens the search.
TPopupMenu* NewNotesMenu(TForm* form, TDBRichNotes* notes, const std::function<void()>& find);

class TfrmJobNotes : public TForm {
 public:
  explicit TfrmJobNotes(TComponent* owner);
  std::string ClassName() const override { return "TfrmJobNotes"; }

  TDBRichNotes* memoNotes;
  TPopupMenu* popNotes;
  TfrmNotesFind* FindDialog1;

  // Binds the box to the field of `source` named `field`.
  void Bind(TDataSource* source, const std::string& field);
  void FormShow(TObject* Sender);
  // An empty box empties the field; the box's text is written to it.
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Esc closes; Ctrl+Enter closes and is swallowed.
  void memoNotesKeyPress(TObject* Sender, char& Key);
  // Above the window at the box's left edge; near the box's middle when
  // the window is too high up for that.
  void popFindClick(TObject* Sender);
};

// The notes window, found by its name or made once (owned by the
// application).
TfrmJobNotes* JobNotesWindow();

}  // namespace kt7
