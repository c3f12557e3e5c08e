// The printed lists of the set-up lists: a title band with the report's
// title, a column header, one detail line per record of the report's query,
// and a page footer with "Page " and the page number and "Printed at " and
// the moment of printing. Letter paper, or A4 when the program found A4.
//
// Each report owns its query on "mySession" / "myDatabase" and opens it when
// made. A report handed to Preview is freed by the preview window.
//
// Threads: the main thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/movari_query.h"
#include "platform/report/report.h"
#include "platform/report/report_items.h"
#include "platform/ui/application.h"

namespace kt7 {

// Makes the list report R, opens it with `open_args` under the hourglass
// (freed again when that fails) and hands it to the preview window.
template <class R, class... Args>
void PreviewListReport(Args&&... open_args) {
  R* report;
  {
    HourglassCursor wait;
    report = new R(nullptr);
    try {
      report->OpenAs(std::forward<Args>(open_args)...);
    } catch (...) {
      delete report;
      throw;
    }
  }
  report->Preview();
}

// The bands every list report shares: the title band with the report's
// title, and the page footer with "Page " and the page number at the left
// and "Printed at " and the moment of printing at the right.
void AddListPageFooter(TReport* report);
void AddListTitleBand(TReport* report);
// The page footer of the receivable reports and the sales analyses: the
// moment of printing at the left, the page number at the right.
void AddPrintedFirstPageFooter(TReport* report);

// A column of a printed list: its heading, its field and its width in
// report units (widened to the bold heading where that is wider).
struct TListColumn {
  const char* title;
  const char* field;
  double width;
};

// The column header band (bold headings, a line below) and the detail band
// of one line of `data` per record, the columns side by side. The column of
// `wrapping_field` (when given) wraps its text and stretches the line; the
// others keep to one line. Returns the detail items in column order.
std::vector<TReportDBText*> AddListColumnBands(TReport* report, TDataSet* data,
                                               const std::vector<TListColumn>& columns,
                                               const char* wrapping_field = nullptr);

class TrptSetupList : public TReport {
 public:
  using Column = TListColumn;
  // `sql`: the query's lines.
  TrptSetupList(TComponent* owner, const std::string& title, const std::vector<std::string>& sql,
                const std::vector<Column>& columns);
  std::string ClassName() const override { return "TrptSetupList"; }

  TMOVARIQuery* Query() const { return query_; }
  // The detail item of a column, by its title.
  TReportDBText* DetailItem(const std::string& title) const;

 private:
  TMOVARIQuery* query_;
  std::vector<std::pair<std::string, TReportDBText*>> details_;
};

class TrptSalesmen : public TrptSetupList {
 public:
  explicit TrptSalesmen(TComponent* owner);
  std::string ClassName() const override { return "TrptSalesmen"; }
};

class TrptCusTypes : public TrptSetupList {
 public:
  explicit TrptCusTypes(TComponent* owner);
  std::string ClassName() const override { return "TrptCusTypes"; }
};

class TrptTaxes : public TrptSetupList {
 public:
  explicit TrptTaxes(TComponent* owner);
  std::string ClassName() const override { return "TrptTaxes"; }
};

class TrptCurrencies : public TrptSetupList {
 public:
  explicit TrptCurrencies(TComponent* owner);
  std::string ClassName() const override { return "TrptCurrencies"; }
};

// Makes the report (without an owner) and previews it; the preview window
// frees it.
template <class T>
void PreviewSetupReport() {
  auto report = std::make_unique<T>(nullptr);
  report.release()->Preview();
}

}  // namespace kt7
