// TrptTimeSheets: the printed time sheet list over TimeSht in the index,
// filter text and filter switch the list hands it. Landscape; columns
// "Date", "Hours", "Invoice no.", "Employee", "Customer", "Job", "Task",
// the notes on a second line only when an entry has any, and the total of
// the hours. A report handed to Preview is freed by the preview.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "engine/components/movari_table.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

class TrptTimeSheets : public TReport {
 public:
  explicit TrptTimeSheets(TComponent* owner);
  std::string ClassName() const override { return "TrptTimeSheets"; }

  TMOVARITable* tblTimeSht;
  TReportBand* Detail;
  TReportDBText* qrNotes;

  // Takes the list's index, filter and switch, opens the table and titles
  // the report by the list's Outstanding mark.
  void OpenAs(const std::string& index_name, const std::string& filter, bool filtered,
              bool outstanding);
  // The notes line prints only for an entry with notes.
  void DetailBeforePrint(TReportBand* Sender, bool& PrintBand);
};

}  // namespace kt7
