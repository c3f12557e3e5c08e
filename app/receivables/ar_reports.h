// The receivables reports: aged receivables per invoice
// (TrptAgedTrialBalance) and per customer (TrptAgedReceivablesSummary), the
// history of invoices and customer payments (TrptARHistory) and customer
// statements (TrptARStatements). Each reads its stored query
// (ar_report_rules.h) with the chooser's selection appended.
//
// The aged reports and the statements print only the customers that meet
// the minimums; a customer left out leaves nothing in the totals. A report
// handed to Preview is freed by the preview. Threads: the main thread only.
#pragma once

#include <array>
#include <map>
#include <string>

#include "app/receivables/ar_report_rules.h"
#include "engine/components/movari_query.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

// What the chooser hands a report; 0 (or a zero date) means not chosen.
struct TARReportChoice {
  TDateTime AsOfDate = 0;
  Currency MinOwing;
  int MinDaysOld = 0;
  TARHistoryChoice History;  // its CurrencyID and CustomerID serve all four
  std::string CurrencyName;
  std::string CustomerName;
};

// Every customer's open invoices, by CustomerID: the sum owing and the age
// of the oldest at `as_of`. One grouped query of the company database.
std::map<int, TCustomerOpen> LoadCustomerOpen(TDateTime as_of);

// The customers that meet the minimums, judged as each customer's group
// begins.
class TARCustomerFilter {
 public:
  void Start(const TARReportChoice& choice);
  bool Selected(int customer_id) const;

 private:
  Currency min_owing_;
  int min_days_old_ = 0;
  std::map<int, TCustomerOpen> open_;
};

class TrptAgedReport : public TReport {
 public:
  TrptAgedReport(TComponent* owner, TARReportKind kind);

  TMOVARIQuery* qryAged;
  TDateTime AsOfDate = 0;
  int MinDaysOld = 0;
  Currency MinOwing;
  TReportLabel* lblSelection;  // currency and customer
  TReportLabel* lblMinimums;
  TReportLabel* lblAsOf;
  TReportGroup* GroupHeader;
  TReportBand* Detail;
  TReportBand* GroupFooter;
  TReportLabel* lblCustomerTotals;  // "Customer Totals:" (summary: the customer)
  TReportLabel* lblDomestic;        // "Customer Totals (Domestic):" or "Domestic:"
  TReportLabel* lblReportTotals;

  // The values and selection taken, the query opened.
  void Open(const TARReportChoice& choice);

 private:
  void GroupHeaderBeforePrint(TReportBand* Sender, bool& PrintBand);
  void DetailBeforePrint(TReportBand* Sender, bool& PrintBand);
  void GroupFooterBeforePrint(TReportBand* Sender, bool& PrintBand);
  void SummaryBeforePrint(TReportBand* Sender, bool& PrintBand);

  TARReportKind kind_;
  TARCustomerFilter filter_;
  bool selected_ = true;
  TAgedSums customer_, customer_domestic_, report_;
  bool domestic_flag_ = false;
  TReportLabel* customer_no_ = nullptr;
  TReportLabel* name_phone_ = nullptr;
  TReportLabel* posted_ = nullptr;
  TReportLabel* age_ = nullptr;
  std::array<TReportLabel*, 4> buckets_{};
  std::array<TReportLabel*, 5> customer_sums_{};
  std::array<TReportLabel*, 5> domestic_sums_{};
  std::array<TReportLabel*, 5> report_sums_{};
};

class TrptAgedTrialBalance : public TrptAgedReport {
 public:
  explicit TrptAgedTrialBalance(TComponent* owner) : TrptAgedReport(owner, TARReportKind::kAged) {}
  std::string ClassName() const override { return "TrptAgedTrialBalance"; }
};

class TrptAgedReceivablesSummary : public TrptAgedReport {
 public:
  explicit TrptAgedReceivablesSummary(TComponent* owner)
      : TrptAgedReport(owner, TARReportKind::kAgedSummary) {}
  std::string ClassName() const override { return "TrptAgedReceivablesSummary"; }
};

class TrptARHistory : public TReport {
 public:
  explicit TrptARHistory(TComponent* owner);
  std::string ClassName() const override { return "TrptARHistory"; }

  TMOVARIQuery* qryHistory;
  TReportLabel* lblPeriod;
  TReportLabel* lblSelection;
  TReportLabel* lblInvoices;  // "1 invoices   716.80"
  TReportLabel* lblCheques;

  void Open(const TARReportChoice& choice);

 private:
  int invoices_ = 0, cheques_ = 0;
  Currency invoice_total_, cheque_total_;
};

class TrptARStatements : public TReport {
 public:
  explicit TrptARStatements(TComponent* owner);
  std::string ClassName() const override { return "TrptARStatements"; }

  TMOVARIQuery* qryStatement;
  TDateTime AsOfDate = 0;
  int MinDaysOld = 0;
  Currency MinOwing;
  TReportGroup* GroupHeader;
  TReportBand* PageHeader;  // continuation pages of a statement
  TReportBand* Detail;
  TReportBand* GroupFooter;

  void Open(const TARReportChoice& choice);

 private:
  // The company, the date, the customer, the address and the column
  // headings: on a statement's first page and on its continuation pages.
  struct THeading {
    TReportLabel* Page = nullptr;
    std::array<TReportLabel*, 4> Company{};
    TReportLabel* Date = nullptr;
    TReportLabel* Customer = nullptr;
    std::array<TReportLabel*, 4> Address{};
  };
  THeading AddHeading(TReportBand* band, bool continued);
  void FillHeading(const THeading& heading);

  TARCustomerFilter filter_;
  bool selected_ = true;
  bool in_statement_ = false;  // a line printed, the footer not yet
  int first_page_ = 1;
  Currency owing_;
  std::array<std::string, 4> company_;
  THeading first_, continued_;
  // The amount columns print the widest amount whole; the columns on their
  // left move left to make room on the page.
  double amount_left_ = 360, amount_width_ = 86;
  TReportLabel* description_ = nullptr;
  TReportLabel* due_ = nullptr;
  TReportLabel* currency_ = nullptr;
  TReportLabel* total_ = nullptr;
};

// A new report of the chooser's item `kind`, not opened.
TReport* NewARReport(TARReportKind kind);
// The report of `kind` given the choice and opened.
void OpenARReport(TReport* report, TARReportKind kind, const TARReportChoice& choice);

}  // namespace kt7
