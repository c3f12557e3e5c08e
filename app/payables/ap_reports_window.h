// TfrmAPReports ("frmAPReports", "AP Reports"): the chooser of the payables
// reports. Its first page lists them; the second takes the chosen report's
// options (as-of date, period and year, currency, vendor) and previews it.
//
// Made once by the main window's command and hidden by Cancel; every show
// resets the page, the choices, the as-of date and the period. Threads: the
// main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/payables/ap_reports.h"
#include "app/shell/report_chooser_window.h"
#include "platform/report/report.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/mask_edit.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kAPReportsWindow[] = "frmAPReports";

class TfrmAPReports : public TReportChooserForm {
 public:
  explicit TfrmAPReports(TComponent* owner);
  std::string ClassName() const override { return "TfrmAPReports"; }

  TLabel* lblAsOf;
  TMaskEdit* editAsOf;
  TSpeedButton* btnAsOf;
  TLabel* lblPeriod;
  TEdit* editPeriod;
  TEdit* editYear;
  TLabel* lblCurrency;
  TDBLookupComboBox* cboCurrency;
  TLabel* lblVendor;
  TDBLookupComboBox* cboVendor;

  void FormShow(TObject* Sender);
  void AsOfEnter(TObject* Sender);
  // Reads the typed date; a text that is no date keeps the focus and raises.
  void AsOfExit(TObject* Sender);
  // "+" and "-" a day on or back.
  void AsOfKeyPress(TObject* Sender, char& Key);
  void btnAsOfClick(TObject* Sender);
  void PeriodEnter(TObject* Sender);
  // 1..12, else "Period must be between 1 and 12".
  void PeriodExit(TObject* Sender);
  void YearEnter(TObject* Sender);
  // Two digits, else "Period invalid...\rEnter year as 2 digits".
  void YearExit(TObject* Sender);

  TAPReportKind Chosen() const;
  TAPReportChoice Choice() const;
  TDateTime AsOf() const { return as_of_; }
  // The chosen report with its options, opened, not previewed.
  std::unique_ptr<TReport> MakeReport();

 protected:
  void ShowOptionsPage() override;
  // The box with the focus read; a dropped-down list closed.
  void ReadTypedOptions() override;
  std::unique_ptr<TReport> MakeChosenReport() override { return MakeReport(); }

 private:
  TDateTime as_of_ = 0;
  int period_ = 1, year_ = 2000;
};

// Registers "frmAPReports" with the window registry.
void RegisterPayablesReportWindows();

}  // namespace kt7
