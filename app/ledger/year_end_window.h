// TfrmYearEnd, "Year-End": the modal dialog over the year-end close
// (year_end.h), opened by the company settings window for its fiscal year.
//
// Result: OK when the balances were carried forward (or there was nothing
// to carry); Cancel when the checks refused (their message shown) or the
// user cancelled. A refused lock or an error while carrying shows the error
// and keeps the dialog open, so OK can run it again. Made for each use.
// Threads: the main thread only.
#pragma once

#include "app/shell/window_registry.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmYearEnd : public TForm, public TYearEndWindow {
 public:
  explicit TfrmYearEnd(TComponent* owner);
  std::string ClassName() const override { return "TfrmYearEnd"; }

  TLabel* lblStatus;
  TProgressBar* ProgressBar1;
  TButton* btnOK;
  TButton* btnCancel;

  void SetFiscalYear(int fiscal_year) override { fiscal_year_ = fiscal_year; }
  void btnOKClick(TObject* Sender);

 private:
  int fiscal_year_ = 0;
};

// Registers "frmYearEnd".
void RegisterYearEndWindow();

}  // namespace kt7
