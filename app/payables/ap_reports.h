// The payables reports' rules, without windows: the SQL text each report
// runs for the chooser's currency, vendor and period, the ageing of an
// invoice against the as-of date, the domestic amount of a foreign invoice
// and the printed totals' texts.
//
// Only identifiers, years and periods go into the SQL text; names never do.
//
// Threads: any.
#pragma once

#include <string>
#include <vector>

#include "app/shell/ageing.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

enum class TAPReportKind { OpenPayables, AgedPayables, AgedPayablesSummary, APHistory };

// The chooser's choices; 0 means no currency or vendor chosen.
struct TAPReportChoice {
  int CurrencyID = 0;
  int VendorID = 0;
  int Period = 1;
  int Year = 2000;
};

// The report's query text, one entry per line.
std::vector<std::string> APReportSQL(TAPReportKind kind, const TAPReportChoice& choice);

// One invoice's ageing: its owing and domestic owing in its bucket.
struct TAgedAmounts {
  Currency Owing, OwingDomestic;
  Currency Bucket[4], BucketDomestic[4];
  TAgedAmounts& operator+=(const TAgedAmounts& o);
};
TAgedAmounts AgeInvoice(TDateTime as_of, TDateTime invoice_date, Currency owing,
                        double exchange_rate);

// "     Currency: <name>     Vendor: <name>" for the choices made.
std::string APSelectionLine(const std::string& currency_name, const std::string& vendor_name);
// "Period: 03/2026".
std::string APPeriodLine(int period, int year);
// "2 invoices   500.00", or "0 invoices" when there is none.
std::string APHistoryCountText(int count, Currency total, const char* kind);
// "Report Totals (Domestic):" / "Report Totals:" (aged), "Report Total
// (Domestic):" / "Report Total:" (open payables).
std::string APReportTotalsCaption(bool domestic, bool aged);

inline constexpr char kAPMoneyMask[] = "#,###,##0.00#;(#,###,##0.00#)";

}  // namespace kt7
