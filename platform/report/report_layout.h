// TReportLayout: one rendering of a report into a page model. TReport makes
// one for each Prepare and lets its events reach it (page number, record
// number, NewPage) while it runs; nothing outlives the run but the pages.
//
// Threads: the main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/core/variant.h"
#include "platform/report/page_model.h"

namespace kt7 {

class TDataSet;
class TReport;
class TReportBand;
class TReportExpr;
class TReportGroup;
class TReportSubDetail;

class TReportLayout {
 public:
  explicit TReportLayout(TReport& report);
  ~TReportLayout();
  TReportLayout(const TReportLayout&) = delete;
  TReportLayout& operator=(const TReportLayout&) = delete;

  TPageModel Run();

  int PageNumber() const { return page_number_; }
  int RecordNumber() const;
  // Ends the page and starts another (ignored from the page header's and
  // footer's own events, and before the first page).
  void NewPage();

 private:
  // The records of one dataset and the bands that print for them: the
  // report's own loop, and one per sub-detail.
  struct Loop {
    TReportSubDetail* sub = nullptr;  // nullptr: the report's own records
    TDataSet* dataset = nullptr;
    TReportBand* detail = nullptr;
    std::vector<TReportGroup*> groups;  // outer first
    std::vector<Loop*> subs;
    std::vector<TReportExpr*> aggregates;
    int record_number = 0;
  };

  void BuildLoops();
  Loop* LoopOf(TReportSubDetail* sub);
  Loop* LoopOfBand(TReportBand* band);
  void RunLoop(Loop& loop);
  std::vector<Variant> Keys(const Loop& loop) const;

  // A prepared band: how tall it prints and how far each of its items
  // (in the band's order; disabled ones 0) moves down because a text
  // above it grew.
  struct BandLayout {
    double height = 0;
    std::vector<double> shifts;
  };

  void StartPage();
  void EndPage(bool last);
  void BreakPage();
  // Runs a band's events and prints it in the flow of the page (with its
  // child); true when it printed.
  bool PrintBand(TReportBand* band);
  // Prepares the enabled items and places them.
  BandLayout PrepareBand(TReportBand* band);
  // Prints the band whole with its top at y.
  void EmitBand(TReportBand* band, const BandLayout& layout, double y);
  // Prints a band taller than the free space of a page over as many pages
  // as it needs, from y_ on.
  void EmitSplitBand(TReportBand* band, const BandLayout& layout);
  // Prints a page header or footer with its top at y, leaving out what runs
  // past `limit`: such a band prints once on every page and never goes on
  // over another.
  void EmitClipped(TReportBand* band, const BandLayout& layout, double y, double limit);
  void EmitItems(TReportBand* band, const BandLayout& layout, TReportPage& page, double y);
  void DrawFrame(const TReportBand* band, double y, double height, bool top, bool bottom);
  void ResolvePageCount(TPageModel& model);

  TReport& report_;
  std::vector<std::unique_ptr<Loop>> loops_;  // [0]: the report's own
  TPageModel* model_ = nullptr;
  TReportPage* page_ = nullptr;
  int page_number_ = 0;
  double y_ = 0;                // next free position
  double bottom_ = 0;           // the free space ends here (above the page footer)
  double free_top_ = 0;         // the free space began here (below the page's headers)
  bool body_ = false;           // something beyond the page's headers is on the page
  bool in_page_frame_ = false;  // printing a page header or footer
};

}  // namespace kt7
