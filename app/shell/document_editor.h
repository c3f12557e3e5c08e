// What the document editors share (the voucher, payable invoice and cheque,
// receivable invoice and payment, stock receipt and adjustment, and the
// job's tasks), kept in one place so that a change reaches them all: the
// grid's keyboard, the line copy that Cancel puts back, OK and Cancel, the
// close question, the line numbers and the date boxes. The lookup cells'
// and boxes' search pop-ups are in lookup_search.h; the closing question
// itself and the batch posting pattern in setup_list_window.h and the
// ledger's batch posting.
//
// Relies on platform/ui forms and grids and the engine's table component.
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/components/movari_table.h"
#include "platform/data/dataset.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// A change typed into a line: an empty grid gets its first line, else the
// current line goes into edit. Nothing while the line is already changing.
void EditLine(TDataSet* lines);

// The cursor is on the grid's first line (or the grid has none), wherever
// it came from: Shift+Tab in the first column then goes back to the header.
bool OnFirstLine(const TDBGrid* grid, TDataSet* lines);

// The date keys of a date box: "+" and "-" run `edit` (the record into
// edit) and move `date` a day on or back, from today when empty; the key is
// swallowed. False for any other key.
bool StepDateKey(TField* date, char& Key, const std::function<void()>& edit);
// The calendar for `date` under `box` of `form`, captioned `caption`, on the
// date or today; OK runs `edit` and stores the choice. The box then takes
// the focus with its text selected.
void ChooseDate(TForm* form, const char* caption, TDBEdit* box, TField* date,
                const std::function<void()>& edit);
// Esc in a date box that shows its field through a mask the field gives it
// and holds a change: the change is dropped and the box shows the date as
// the field holds it, in the mask, selected; the key is swallowed. (The
// box's own Esc would put back the text it had before it took the mask.)
// False for any other key or state.
bool DateEscapeKey(TDBEdit* box, TKey& Key, TShiftState Shift);
// The ways to a date box's calendar: `button`, a double click in `box` and
// Ctrl+Enter there run `open`. Takes the box's key-down handler.
void HookCalendar(TControl* button, TDBEdit* box, const TNotifyEvent& open);

// One document editor's header record and its lines. The header stays in
// edit from the first change until OK or Cancel, while each line is written
// as soon as it is posted; before the first line change the document's
// stored lines are copied (TakeLineCopy) so that Cancel can put them back.
// Lines are numbered in their "Seq" field from one past the highest stored.
//
// Owned by the editor form, which keeps the tables and the grid; the form's
// own rules (checks, defaults, captions) stay in its handlers.
class TDocumentEditor {
 public:
  TDocumentEditor(TForm* form, TMOVARITable* header, TMOVARITable* lines, TDBGrid* grid)
      : form_(form), header_(header), lines_(lines), grid_(grid) {}
  TDocumentEditor(const TDocumentEditor&) = delete;
  TDocumentEditor& operator=(const TDocumentEditor&) = delete;

  // The header or a line is in edit or insert.
  bool HeaderChanging() const;
  bool Changing() const;
  // The focus is in the grid or its cell editor.
  bool InGrid() const;
  // The header into edit when it is browsing (its BeforeEdit may refuse).
  void EditHeader();

  // ---- line numbers and the line copy
  // Starts the numbers after the highest "Seq" stored for `document`;
  // `reader` is a table of the lines whose index begins with the document,
  // re-read first unless `reread` is false.
  void CountStoredLines(TMOVARITable* reader, const Variant& document, bool reread = true);
  void StartNumbersAt(int32_t seq) { next_seq_ = seq; }
  // A line about to be stored without a number takes the next one.
  void NumberLine(TDataSet* line);
  // Copies the stored lines of `document` (every stored field) from
  // `reader`, as CountStoredLines reads them, once per edit.
  void TakeLineCopy(TMOVARITable* reader, const Variant& document, bool reread = true);
  // A document whose lines are new as a whole (a copy stored already):
  // Cancel deletes them all.
  void CopyNoLines();
  // A new document in the same window starts without a copy.
  void ForgetLineCopy();
  bool LinesCopied() const { return copied_; }
  // Deletes the lines and writes the copy back as it was, the line and
  // field handlers detached; a line never numbered is not put back.
  void RestoreLines();
  bool RereadBeforeRestore = true;      // the lines are re-read before they are deleted
  bool SkipUnnumberedOnRestore = true;  // a line without a "Seq" is not put back

  // ---- OK, Cancel and closing
  // OK: a changing header is stored (an engine duplicate key becomes
  // `duplicate`, `number_box` focused; none: the error passes on) after and
  // before its line; both tables are flushed; the list `list_window`
  // follows a document stored during this window's life (by `key_field`);
  // the window closes quietly.
  void Save(TWinControl* number_box, const char* duplicate, const char* list_window,
            const char* key_field);
  // Cancel: a changing document drops its line, gets its lines back and
  // drops the header's changes; the window closes quietly.
  void Cancel();
  // The close box: nothing changing closes, an untouched new document is
  // dropped as by Cancel, else the save question with `icon`; `save` and
  // `discard` are the form's OK and Cancel.
  void Close(TCloseAction& Action, const std::function<void()>& save,
             const std::function<void()>& discard, TMsgDlgType icon);
  // A new document counts as untouched while its header's own fields are
  // unchanged, even when lines were entered (they are dropped without asking);
  // otherwise entered lines make it changed.
  bool UntouchedIgnoresLines = false;

  // ---- keys
  // Enter outside the grid: from a filled `party_box` to `after_party`,
  // else on to the next control. Call only outside the grid.
  void HeaderEnter(char& Key, TEdit* party_box, TWinControl* after_party);
  // Page Down: in the grid a new line (not on a `posted` document), else to
  // the grid's first line; either way `column` is selected. True when taken.
  bool PageDown(TKey& Key, TShiftState Shift, bool posted, int column = 0);
  // Shift+Tab in `column` of the first line: the cell editor closes and
  // `to` takes the focus. True when taken.
  bool ShiftTabToHeader(TKey& Key, TShiftState Shift, int column, TWinControl* to);
  // The grid menu's New (selecting `column`, -1: the column stays) and
  // Delete; a refused delete leaves the lines.
  void NewLine(int column = 0);
  void DeleteLine();

  // ---- the first size
  // On the first showing the grid shows `rows` rows; that client size is
  // remembered for RestoreFirstSize.
  void FitGridRows(int rows);
  void RestoreFirstSize();

 private:
  TForm* form_;
  TMOVARITable* header_;
  TMOVARITable* lines_;
  TDBGrid* grid_;
  int32_t next_seq_ = 1;
  std::vector<std::map<std::string, Variant>> line_copy_;  // stored field values by name
  bool copied_ = false;
  bool saved_once_ = false;
  int first_width_ = 0, first_height_ = 0;
};

}  // namespace kt7
