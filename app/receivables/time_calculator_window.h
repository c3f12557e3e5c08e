// TfrmTimeCalculator ("frmTimeCalculator", "Time Calculator"): six rows of
// start and stop times turned into a total and decimal hours, over
// TTimeCalculator. The caller sets DecimalHours, shows it modally and after
// OK reads DecimalHours back.
//
// Made once, owned by the application, found again by its name and hidden
// between uses. Threads: the main thread only.
#pragma once

#include <array>
#include <string>

#include "app/receivables/time_calculator.h"
#include "platform/ui/form.h"
#include "platform/ui/mask_edit.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kTimeCalculatorWindow[] = "frmTimeCalculator";

class TfrmTimeCalculator : public TForm {
 public:
  explicit TfrmTimeCalculator(TComponent* owner);
  std::string ClassName() const override { return "TfrmTimeCalculator"; }

  std::array<TMaskEdit*, TTimeCalculator::kRows> editStartTime;
  std::array<TMaskEdit*, TTimeCalculator::kRows> editStopTime;
  std::array<TEdit*, TTimeCalculator::kRows> editElapsed;
  TEdit* editTotal;
  TEdit* editDecimal;
  TButton* btnOK;
  TButton* btnCancel;

  // What OK hands back; set by the caller before showing.
  double DecimalHours() const { return calc_.DecimalHours(); }
  void SetDecimalHours(double hours) { preset_ = hours; }

  // Every box empty, the decimal box on the preset hours, the first start
  // box focused.
  void FormShow(TObject* Sender);
  // Enter moves on; Ctrl+Enter closes with OK.
  void FormKeyPress(TObject* Sender, char& Key);
  // A time box was left: reads it, recomputes its row and the total. A text
  // that is not a time keeps the focus and raises the conversion error.
  void TimeBoxExit(int row, bool stop);

 private:
  void ShowResults(int row);

  TTimeCalculator calc_;
  double preset_ = 0;
};

// The one calculator: found by its name or made, owned by the application.
TfrmTimeCalculator* TimeCalculator();

}  // namespace kt7
