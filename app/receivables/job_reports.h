// The job reports: TrptJobs, the list of jobs with their task lines, and
// TrptJob, one job with all its details and task lines. Both read Job
// joined with Customer and each job's lines from Task in line order; the
// job list fills in the query (job_rules.h) and the titles. Notes print as
// plain text unless "PrintRichText" of section "General" in "KT7.ini" is on.
//
// A report handed to Preview is freed by the preview window. Threads: the
// main thread only.
#pragma once

#include <string>

#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

struct TJobListQuery;

// What both reports share: the job query, the task lines that follow it,
// the paper and the page footer.
class TrptJobBase : public TReport {
 public:
  explicit TrptJobBase(TComponent* owner);

  TMOVARIQuery* qryJob;
  TDataSource* dsJob;
  TMOVARITable* tblTask;
  bool PrintRichText = false;  // notes with their fonts

 protected:
  // A notes item on `band` for the field Notes of `dataset`; the band is
  // skipped when the notes are null.
  void AddNotes(TReportBand* band, TDataSet* dataset, double left, double top, double width);
  TReportDBText* AddText(TReportBand* band, TDataSet* dataset, const char* field, double left,
                         double width, const char* mask = "");
  TReportLabel* AddLabel(TReportBand* band, const char* caption, double left, double top);
};

class TrptJobs : public TrptJobBase {
 public:
  explicit TrptJobs(TComponent* owner);
  std::string ClassName() const override { return "TrptJobs"; }

  TReportLabel* lblSelection1;
  TReportLabel* lblSelection2;
  TReportBand* Detail;
  TReportBand* Detail2;  // the job's notes
  TReportSubDetail* TaskDetail;
  TReportBand* Detail3;  // the gap after the lines

  // The three lines of the query and the selection labels; opens it.
  void Open(const TJobListQuery& query, const std::string& selection1,
            const std::string& selection2);

 private:
  TReportLabel* lblHold_;
  TReportLabel* lblDone_;
  TReportLabel* lblTaskDone_;
};

class TrptJob : public TrptJobBase {
 public:
  explicit TrptJob(TComponent* owner);
  std::string ClassName() const override { return "TrptJob"; }

  // Selects the job and titles the report "Job: " + its name; opens it.
  void Open(int job_id);

 private:
  void TitleBeforePrint(TReportBand* band, bool& print);
  TReportBand* title_;
  TReportLabel* lblDone_;
  TReportLabel* lblLeader_;
  TReportLabel* lblEstimate_;
  TReportLabel* lblMaxPrice_;
  TReportLabel* lblFixedPrice_;
  TReportDBText* estimate_;
  TReportDBText* max_price_;
  TReportDBText* fixed_price_;
  TReportLabel* leader_;
  TReportItem* notes_;
  TReportLabel* lblTaskDone_;
};

}  // namespace kt7
