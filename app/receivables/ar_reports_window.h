// TfrmARReports ("frmARReports", "AR Reports"): the chooser of the four
// receivables reports. Its first page lists them; the second takes the
// chosen report's options (the as-of date and minimums, or a period, year
// or date range; a currency and a customer) and previews it.
//
// Made once by the main window's command, hidden by Cancel; every show
// resets the page and the options. Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/receivables/ar_reports.h"
#include "app/shell/report_chooser_window.h"
#include "platform/report/report.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/mask_edit.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmARReports : public TReportChooserForm {
 public:
  explicit TfrmARReports(TComponent* owner);
  std::string ClassName() const override { return "TfrmARReports"; }

  TLabel* lblAsOf;
  TMaskEdit* editAsOf;
  TSpeedButton* btnAsOf;
  TLabel* lblMinOwing;
  TEdit* editMinOwing;
  TLabel* lblMinDaysOld;
  TEdit* editMinDaysOld;
  TLabel* lblPeriod;
  TEdit* editPeriod;
  TEdit* editYear;
  TLabel* lblDateFrom;
  TMaskEdit* editDateFrom;
  TSpeedButton* btnDateFrom;
  TLabel* lblDateTo;
  TMaskEdit* editDateTo;
  TSpeedButton* btnDateTo;
  TLabel* lblCurrency;
  TDBLookupComboBox* cboCurrency;
  TLabel* lblCustomer;
  TDBLookupComboBox* cboCustomer;

  // The report page, the first report, every option at its default.
  void FormShow(TObject* Sender);
  void btnCancelClick(TObject* Sender) override;

  // A box entered shows its value for editing; a box left reads it and
  // raises the box's message (keeping the focus) for a bad value.
  void BoxEnter(TWinControl* box);
  void BoxExit(TWinControl* box);
  // "+"/"-" in a date box, Ctrl+Enter ('\n') for its calendar; typing in a
  // date box clears the period and year, in those the dates.
  void BoxKeyPress(TWinControl* box, char& Key);

  TARReportKind Chosen() const;
  // The options as the report receives them.
  TARReportChoice Choice() const;
  // The chosen report with its options, opened, not previewed.
  std::unique_ptr<TReport> MakeReport();

 protected:
  void ShowOptionsPage() override;
  // The box left for Preview, or the one with the focus, read.
  void ReadTypedOptions() override;
  std::unique_ptr<TReport> MakeChosenReport() override { return MakeReport(); }

 private:
  TDateTime* DateOf(TWinControl* box);
  void PickDate(TMaskEdit* box, const char* caption);
  void ShowValue(TWinControl* box);

  TDateTime as_of_ = 0;
  Currency min_owing_;
  int min_days_old_ = 0;
  int period_ = 0;
  int year_ = 0;
  TDateTime date_from_ = 0;
  TDateTime date_to_ = 0;
  bool refusing_ = false;  // a refused box takes the focus back
  // The box left for Preview or Cancel: Preview reads it (refusing it once,
  // with the focus back on it), Cancel closes without reading it.
  TWinControl* left_for_button_ = nullptr;
};

// Registers "frmARReports" with the window registry.
void RegisterARReportWindows();

}  // namespace kt7
