// What the document editors share (see document_editor.h).
#include "app/shell/document_editor.h"

#include <algorithm>

#include "app/shell/calendar.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {

void EditLine(TDataSet* lines) {
  if (lines->State() != dsBrowse) return;
  if (lines->IsEmpty())
    lines->Append();
  else
    lines->Edit();
}

bool OnFirstLine(const TDBGrid* grid, TDataSet* lines) {
  // Row 1 is only the top row in view, which in a scrolled grid may hold a later record, so the
  // table has to agree. Bof is set by moves such as First or a Prior that cannot go back, not by
  // merely standing on the first record, hence the record number as well.
  return grid->Row() == 1 && (lines->IsEmpty() || lines->Bof() || lines->RecNo() <= 1);
}

bool StepDateKey(TField* date, char& Key, const std::function<void()>& edit) {
  if (Key != '+' && Key != '-') return false;
  const int step = Key == '+' ? 1 : -1;
  // Cleared before the edit runs, so the character stays out of the box even when the edit is
  // refused with an exception.
  Key = 0;
  edit();
  // Read after the edit, so a date that the edit itself fills in is the one stepped. An empty
  // field with "-" stores yesterday.
  const TDateTime from = date->IsNull() ? ClockToday() : date->AsDateTime();
  date->SetAsDateTime(from + step);
  return true;
}

void ChooseDate(TForm* form, const char* caption, TDBEdit* box, TField* date,
                const std::function<void()>& edit) {
  if (frmCalendar == nullptr) return;
  frmCalendar->SetCaption(caption);
  frmCalendar->SetDate(date->IsNull() ? ClockToday() : date->AsDateTime());
  frmCalendar->PlaceBelow(form, box);
  if (frmCalendar->ShowModal() == mrOk) {
    // The record goes into edit only after OK, so looking at the calendar and cancelling leaves it
    // unchanged.
    edit();
    date->SetAsDateTime(frmCalendar->GetDate());
  }
  form->FocusControl(box);
  box->SelectAll();
}

bool DateEscapeKey(TDBEdit* box, TKey& Key, TShiftState Shift) {
  // With nothing changed the key is left alone, so a second Esc goes on to whatever else handles
  // it.
  if (Key != VK_ESCAPE || !Shift.Empty() || !box->IsMasked() || !box->Modified()) return false;
  Key = 0;
  box->DataLink().Reset();
  box->SelectAll();
  return true;
}

void HookCalendar(TControl* button, TDBEdit* box, const TNotifyEvent& open) {
  if (button != nullptr) button->OnClick = open;
  box->OnDblClick = open;
  // The lambda keeps its own copy of the handler, as it runs long after this call has returned.
  box->OnKeyDown = [open](TObject* s, TKey& k, TShiftState shift) {
    if (k != VK_RETURN || !shift.Contains(ssCtrl)) return;
    k = 0;
    open(s);
  };
}

// ---- TDocumentEditor

bool TDocumentEditor::HeaderChanging() const {
  return header_->State() == dsEdit || header_->State() == dsInsert;
}

bool TDocumentEditor::Changing() const {
  return HeaderChanging() || lines_->State() == dsEdit || lines_->State() == dsInsert;
}

bool TDocumentEditor::InGrid() const {
  TWinControl* control = form_->ActiveControl();
  // While a cell is being typed in, the active control is the editor inside the grid, not the grid
  // itself.
  return control == grid_ || (control != nullptr && control->Parent() == grid_);
}

void TDocumentEditor::EditHeader() {
  if (header_->State() == dsBrowse) header_->Edit();
}

void TDocumentEditor::CountStoredLines(TMOVARITable* reader, const Variant& document, bool reread) {
  // Starting from 0 makes a document without numbered lines begin at 1. Stored numbers 1, 2 and 5
  // give 6: gaps are not filled.
  int32_t highest = 0;
  if (reread) reader->Refresh();
  reader->SetRange({document}, {document});
  for (reader->First(); !reader->Eof(); reader->Next()) {
    const TField* seq = reader->FieldByName("Seq");
    if (!seq->IsNull()) highest = std::max(highest, seq->AsInteger());
  }
  reader->CancelRange();
  next_seq_ = highest + 1;
}

void TDocumentEditor::NumberLine(TDataSet* line) {
  TField* seq = line->FieldByName("Seq");
  // The counter moves on at once, so a line that is numbered and then dropped leaves a gap, not a
  // number used twice.
  if (seq->IsNull()) seq->SetAsInteger(next_seq_++);
}

void TDocumentEditor::TakeLineCopy(TMOVARITable* reader, const Variant& document, bool reread) {
  // Lines are stored as they are posted, so a second copy would pick up changed lines and Cancel
  // could no longer bring back the first ones.
  if (copied_) return;
  std::vector<std::map<std::string, Variant>> copy;
  if (reread) reader->Refresh();
  reader->SetRange({document}, {document});
  for (reader->First(); !reader->Eof(); reader->Next()) {
    std::map<std::string, Variant>& line = copy.emplace_back();
    for (TField* f : reader->Fields().List())
      if (f->FieldKind() == TFieldKind::fkData) line[f->FieldName()] = f->Value();
  }
  reader->CancelRange();
  // Handed over only when the reading is complete: if it throws, the document still counts as not
  // copied.
  line_copy_ = std::move(copy);
  copied_ = true;
}

void TDocumentEditor::CopyNoLines() {
  line_copy_.clear();
  // An empty copy marked as taken makes RestoreLines delete the lines and add none, whereas
  // ForgetLineCopy makes Cancel leave the lines alone.
  copied_ = true;
}

void TDocumentEditor::ForgetLineCopy() {
  line_copy_.clear();
  copied_ = false;
}

void TDocumentEditor::RestoreLines() {
  DetachedLineHandlers detached(lines_);
  // The stored lines go back as they were, even where what they name has
  // changed since: no field checks run.
  struct FieldHandlers {
    TField* field;
    TFieldNotifyEvent validate, change;
  };
  std::vector<FieldHandlers> saved;
  for (TField* f : lines_->Fields().List()) {
    saved.push_back({f, f->OnValidate, f->OnChange});
    f->OnValidate = f->OnChange = nullptr;
  }
  // Puts the field handlers back on every way out, exceptions included.
  struct Reattach {
    std::vector<FieldHandlers>& saved;
    ~Reattach() {
      for (const FieldHandlers& h : saved) {
        h.field->OnValidate = h.validate;
        h.field->OnChange = h.change;
      }
    }
  } reattach{saved};
  if (RereadBeforeRestore) lines_->Refresh();
  // No Next is needed, as a delete moves on to the following record. Every row the table shows
  // goes, so it must be limited to this document.
  for (lines_->First(); !lines_->Eof();) lines_->Delete();
  for (const auto& line : line_copy_) {
    const auto seq = line.find("Seq");
    if (SkipUnnumberedOnRestore &&
        (seq == line.end() || seq->second.IsClear() || seq->second.AsInteger() == 0))
      continue;
    lines_->Append();
    for (const auto& [name, value] : line) lines_->FieldByName(name)->SetValue(value);
    lines_->Post();
  }
  lines_->FlushBuffers();
}

void TDocumentEditor::Save(TWinControl* number_box, const char* duplicate, const char* list_window,
                           const char* key_field) {
  if (HeaderChanging()) {
    // The line goes first, while the header is still in edit. If the header's post then fails, the
    // exception skips the closing below and the window stays open with its line copy.
    if (lines_->State() != dsBrowse) lines_->Post();
    try {
      header_->Post();
    } catch (const EMOVARIEngineError& e) {
      if (number_box == nullptr || e.ErrorCode != MOVARI_KEYVIOL) throw;
      form_->FocusControl(number_box);
      throw Exception(duplicate);
    }
    saved_once_ = true;
  }
  // Reached with a line still open when the header was not changing and the block above was
  // skipped.
  if (lines_->State() != dsBrowse) lines_->Post();
  header_->FlushBuffers();
  lines_->FlushBuffers();
  if (saved_once_ && list_window != nullptr)
    ListFollowsDocument(list_window, header_->FieldByName(key_field)->Value());
  CloseEditorQuietly(form_);
}

void TDocumentEditor::Cancel() {
  if (HeaderChanging()) {
    HourglassCursor wait;
    if (lines_->State() != dsBrowse) lines_->Cancel();
    // Without a copy the restore would delete the lines and have nothing to put back.
    if (copied_) RestoreLines();
    header_->Cancel();
  }
  CloseEditorQuietly(form_);
}

void TDocumentEditor::Close(TCloseAction& Action, const std::function<void()>& save,
                            const std::function<void()>& discard, TMsgDlgType icon) {
  // The copy is taken before the first line change, so its flag stands for lines having been
  // entered.
  const bool untouched =
      header_->State() == dsInsert && !header_->Modified() && (UntouchedIgnoresLines || !copied_);
  CloseDocumentEditor(Action, Changing(), untouched, save, discard, icon);
}

void TDocumentEditor::HeaderEnter(char& Key, TEdit* party_box, TWinControl* after_party) {
  if (Key != '\r') return;
  if (party_box != nullptr && form_->ActiveControl() == party_box && !party_box->Text().empty()) {
    Key = 0;
    form_->FocusControl(after_party);
    return;
  }
  EnterMovesFocus(form_, Key);
}

bool TDocumentEditor::PageDown(TKey& Key, TShiftState Shift, bool posted, int column) {
  if (Key != VK_NEXT || !Shift.Empty()) return false;
  // Swallowed on a posted document too, where only the column changes.
  Key = 0;
  if (InGrid()) {
    if (!posted) lines_->Append();
  } else {
    form_->FocusControl(grid_);
    lines_->First();
  }
  grid_->SetSelectedIndex(column);
  return true;
}

bool TDocumentEditor::ShiftTabToHeader(TKey& Key, TShiftState Shift, int column, TWinControl* to) {
  if (Key != VK_TAB || !Shift.Contains(ssShift) || grid_->SelectedIndex() != column ||
      !OnFirstLine(grid_, lines_))
    return false;
  Key = 0;
  grid_->SetEditorMode(false);
  form_->FocusControl(to);
  return true;
}

void TDocumentEditor::NewLine(int column) {
  lines_->Append();
  if (column >= 0) grid_->SetSelectedIndex(column);
}

void TDocumentEditor::DeleteLine() {
  try {
    lines_->Delete();
  } catch (...) {
    // a refused delete (a posted document, an empty grid) leaves the lines as they are
  }
}

void TDocumentEditor::FitGridRows(int rows) {
  if (first_height_ > 0) return;
  const int row = grid_->DefaultRowHeight() + grid_->GridLineWidth();
  // The form grows or shrinks by what the grid lacks, which counts on the grid's height following
  // the form's. With 10 rows of 17 pixels and 1-pixel lines, 180 are needed; a grid of 150 makes
  // the form 30 taller.
  form_->SetClientHeight(form_->ClientHeight() + rows * row - grid_->ClientHeight());
  first_width_ = form_->ClientWidth();
  first_height_ = form_->ClientHeight();
}

void TDocumentEditor::RestoreFirstSize() {
  if (first_height_ > 0) form_->SetClientSize(first_width_, first_height_);
}

}  // namespace kt7
