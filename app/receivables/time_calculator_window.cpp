// The time calculator window: twelve masked time boxes over TTimeCalculator,
// which does all the arithmetic; the window only shows what it returns.
#include "app/receivables/time_calculator_window.h"

#include "app/shell/dialog_fit.h"
#include "app/shell/named_window.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {

namespace {

constexpr int kRowTop = 32;
constexpr int kRowHeight = 26;

}  // namespace

TfrmTimeCalculator::TfrmTimeCalculator(TComponent* owner) : TForm(owner) {
  // The height is given as 0 here and set below, once the position of the buttons is known.
  SetUpDialog(this, kTimeCalculatorWindow, "Time Calculator", 252, 0);
  // Lets the form see keys before the focused box does, which the Enter handling below depends on.
  SetKeyPreview(true);
  NewLabel(this, "lblStart", "Start", 36, 10, 56, 16);
  NewLabel(this, "lblStop", "Stop", 100, 10, 56, 16);
  NewLabel(this, "lblElapsed", "Elapsed", 164, 10, 64, 16);
  for (int row = 0; row < TTimeCalculator::kRows; ++row) {
    const int top = kRowTop + row * kRowHeight;
    const std::string n = std::to_string(row + 1);
    NewLabel(this, ("lblRow" + n).c_str(), (n + ".").c_str(), 12, top + 4, 20, 16);
    auto box = [this, top](const std::string& name, int left) {
      auto* edit = new TMaskEdit(this);
      edit->SetName(name);
      edit->SetParent(this);
      // Digits are optional, and the 1 keeps the separator in the text, so an empty box reads as
      // blanks around a separator. IsEmptyTimeMask accepts that as empty.
      edit->SetEditMask("!99:99;1;_");
      edit->SetBounds(left, top, 56, 22);
      return edit;
    };
    editStartTime[row] = box("editStartTime" + n, 36);
    editStopTime[row] = box("editStopTime" + n, 100);
    editElapsed[row] = NewEdit(this, ("editElapsed" + n).c_str(), 164, top, 64, 22);
    editElapsed[row]->SetReadOnly(true);
    editElapsed[row]->SetTabStop(false);
    // The row is captured by value, as the loop variable is gone by the time the handler runs.
    editStartTime[row]->OnExit = [this, row](TObject*) { TimeBoxExit(row, false); };
    editStopTime[row]->OnExit = [this, row](TObject*) { TimeBoxExit(row, true); };
  }
  // With six rows this is 32 + 156 + 8 = 196, which puts the buttons at 258 and the client height
  // at 293. A change to kRows moves them all.
  const int totals = kRowTop + TTimeCalculator::kRows * kRowHeight + 8;
  NewLabel(this, "lblTotal", "Total:", 100, totals + 4, 60, 16);
  editTotal = NewEdit(this, "editTotal", 164, totals, 64, 22);
  editTotal->SetReadOnly(true);
  editTotal->SetTabStop(false);
  NewLabel(this, "lblDecimal", "Decimal:", 100, totals + kRowHeight + 4, 60, 16);
  editDecimal = NewEdit(this, "editDecimal", 164, totals + kRowHeight, 64, 22);
  editDecimal->SetReadOnly(true);
  editDecimal->SetTabStop(false);
  const int buttons = totals + 2 * kRowHeight + 10;
  btnOK = NewButton(this, "btnOK", "OK", 72, buttons, 75, 25);
  btnOK->SetModalResult(mrOk);
  btnCancel = NewButton(this, "btnCancel", "Cancel", 153, buttons, 75, 25);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetCancel(true);
  SetClientHeight(buttons + 35);
  // The font comes before the fitting, because the captions' widths depend on it.
  UseDesktopFont();
  FitCaptions(this);

  OnShow = [this](TObject* s) { FormShow(s); };
  OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };
  OnKeyDown = [this](TObject*, TKey& key, TShiftState shift) {
    // Ctrl+Enter arrives as a key, not always as character 10.
    if (key == VK_RETURN && shift.Contains(ssCtrl)) {
      // Clearing the key keeps it from being handled further once the window has been accepted.
      key = 0;
      SetModalResult(mrOk);
    }
  };
}

// The window is found again by name and reused, so the boxes and the calculator are both cleared
// here; clearing one alone would leave old rows in the total or on screen.
void TfrmTimeCalculator::FormShow(TObject*) {
  for (int row = 0; row < TTimeCalculator::kRows; ++row) {
    editStartTime[row]->SetText("");
    editStopTime[row]->SetText("");
    editElapsed[row]->SetText("");
  }
  calc_.Reset(preset_);
  editTotal->SetText("");
  // No time has been read yet, so this shows the preset hours, even when they are 0 (0.00).
  editDecimal->SetText(calc_.DecimalText());
  SetActiveControl(editStartTime[0]);
}

void TfrmTimeCalculator::FormKeyPress(TObject*, char& Key) {
  if (Key == '\n') {
    Key = 0;
    SetModalResult(mrOk);
  } else if (Key == '\r') {
    Key = 0;
    // Plain Enter acts as Tab. Moving the focus on also leaves the current time box, and its
    // OnExit reads the time.
    SelectNext(ActiveControl(), true, true);
  }
}

void TfrmTimeCalculator::TimeBoxExit(int row, bool stop) {
  TMaskEdit* box = stop ? editStopTime[row] : editStartTime[row];
  try {
    if (stop)
      calc_.SetStop(row, box->Text());
    else
      calc_.SetStart(row, box->Text());
  } catch (const EConvertError&) {
    // Focus goes back to the box with the bad text so that it can be corrected; CanFocus is asked
    // first because focusing a hidden or disabled control would raise an error of its own.
    if (box->CanFocus()) box->SetFocus();
    // Passing the error on skips ShowResults, so the figures on screen stay as they were, like
    // those in the calculator.
    throw;
  }
  ShowResults(row);
}

void TfrmTimeCalculator::ShowResults(int row) {
  editElapsed[row]->SetText(calc_.ElapsedText(row));
  // Until a time is read the total stays blank and the decimal box keeps the preset hours.
  if (!calc_.TimeEntered()) return;
  editTotal->SetText(calc_.TotalText());
  editDecimal->SetText(calc_.DecimalText());
}

TfrmTimeCalculator* TimeCalculator() {
  return FoundOrMade<TfrmTimeCalculator>(kTimeCalculatorWindow);
}

}  // namespace kt7
