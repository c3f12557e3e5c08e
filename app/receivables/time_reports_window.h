// TfrmTimeReports ("frmTimeReports", "Time Billing Reports"): the chooser
// of the five time billing reports. Its first page lists them; the second
// takes the chosen report's selection (a customer, or an employee or a
// customer and a date range) and previews it.
//
// Made once by the main window's command, hidden by Cancel; every show
// resets the page, the selections and the dates. Threads: the main thread
// only.
#pragma once

#include <memory>
#include <string>

#include "app/receivables/time_report_rules.h"
#include "app/shell/report_chooser_window.h"
#include "platform/report/report.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/mask_edit.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmTimeReports : public TReportChooserForm {
 public:
  explicit TfrmTimeReports(TComponent* owner);
  std::string ClassName() const override { return "TfrmTimeReports"; }

  TLabel* lblEmployee;
  TDBLookupComboBox* cboEmployee;
  TLabel* lblCustomer;
  TDBLookupComboBox* cboCustomer;
  TLabel* lblDateFrom;
  TMaskEdit* editDateFrom;
  TSpeedButton* btnDateFrom;
  TLabel* lblDateTo;
  TMaskEdit* editDateTo;
  TSpeedButton* btnDateTo;

  // The report page, the first report, no selection, this month so far.
  void FormShow(TObject* Sender);
  void btnDateFromClick(TObject* Sender);
  void btnDateToClick(TObject* Sender);
  // The short date under its mask, selected.
  void DateEnter(TMaskEdit* box);
  // Reads the box into its date and shows it "dd mmm yy"; a text that is
  // no date keeps the focus and raises the conversion error.
  void DateExit(TMaskEdit* box);
  // "+" and "-" a day on or back; Ctrl+Enter the calendar.
  void DateKeyPress(TMaskEdit* box, char& Key);

  TTimeReportKind Chosen() const;
  TDateTime DateFrom() const { return date_from_; }
  TDateTime DateTo() const { return date_to_; }
  // The chosen report with its selection, opened, not previewed.
  std::unique_ptr<TReport> MakeReport();

 protected:
  void ShowOptionsPage() override;
  // The date box with the focus read.
  void ReadTypedOptions() override;
  std::unique_ptr<TReport> MakeChosenReport() override { return MakeReport(); }

 private:
  TDateTime& DateOf(TMaskEdit* box) { return box == editDateFrom ? date_from_ : date_to_; }
  void PickDate(TMaskEdit* box, const char* caption);
  // The calendar just below `box`, kept on the screen.
  void PlaceCalendar(const TMaskEdit* box);

  TDateTime date_from_ = 0;
  TDateTime date_to_ = 0;
};

// Registers "frmTimeReports" with the window registry.
void RegisterTimeReportWindows();

}  // namespace kt7
