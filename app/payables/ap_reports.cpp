/*
 * Builds the SQL text of the payables reports and works out the figures and captions they print,
 * keeping no state between calls. APReportSQL returns the query as separate entries that the
 * caller must join with line breaks. Open and aged queries end their first entry inside a WHERE,
 * so the chosen currency and vendor can be appended there. AgeInvoice places one invoice's owing
 * in a bucket, and the += operator adds such results into vendor and report totals.
 */
#include "app/payables/ap_reports.h"

#include <cmath>

#include "app/shell/currency_convert.h"
#include "platform/core/format.h"

namespace kt7 {

namespace {

std::string Piece(const char* name, int id) {
  return "(" + std::string(name) + " = " + std::to_string(id) + ")";
}

// The currency and vendor pieces of the open and aged reports' first line.
std::string OpenChoices(const TAPReportChoice& c) {
  // Each piece opens with " AND " because the text it follows already ends in a WHERE condition.
  // With nothing chosen the result is empty and the query covers all vendors.
  std::string s;
  if (c.CurrencyID != 0) s += " AND " + Piece("CurrencyID", c.CurrencyID);
  if (c.VendorID != 0) s += " AND " + Piece("VendorID", c.VendorID);
  return s;
}

// The history's period condition on alias `a`, the choices glued straight on.
std::string HistoryCondition(const TAPReportChoice& c, const char* a) {
  const std::string p(a);
  std::string s = "WHERE " + Piece((p + ".GLYear").c_str(), c.Year) + " AND " +
                  Piece((p + ".GLPeriod").c_str(), c.Period);
  if (c.CurrencyID != 0) s += "AND " + Piece("V.CurrencyID", c.CurrencyID);
  if (c.VendorID != 0) s += "AND " + Piece((p + ".VendorID").c_str(), c.VendorID);
  return s;
}

// Must stay the end of the first entry, since OpenChoices extends its WHERE. Testing for <> 0
// keeps negative balances in the report.
constexpr char kAPJoins[] =
    " FROM APInv I INNER JOIN Vendor V ON I.VendorID = V.VendorID INNER JOIN Currency Cu ON "
    "V.CurrencyID = Cu.CurrencyID WHERE I.Owing <> 0";

}  // namespace

std::vector<std::string> APReportSQL(TAPReportKind kind, const TAPReportChoice& choice) {
  switch (kind) {
    case TAPReportKind::OpenPayables:
      return {
          "SELECT I.*, V.VendorNo, V.VendorName, V.CurrencyID, C.ExchangeRate FROM APInv I "
          "INNER JOIN Vendor V ON I.VendorID = V.VendorID INNER JOIN Currency C ON "
          "V.CurrencyID = C.CurrencyID WHERE I.Owing <> 0" +
              OpenChoices(choice),
          "ORDER BY V.VendorName, V.VendorNo, I.InvoiceDate, I.InvoiceNo NOCASE"};
    case TAPReportKind::AgedPayables:
      return {
          "SELECT I.InvoiceNo, I.InvoiceDate, I.InvoiceAmount, I.Owing, I.VendorID, I.Posted, "
          "V.VendorNo, V.VendorName, V.CurrencyID, V.Phone, Cu.ExchangeRate" +
              std::string(kAPJoins) + OpenChoices(choice),
          "ORDER BY V.VendorName, V.VendorNo, I.InvoiceDate, I.InvoiceNo NOCASE"};
    case TAPReportKind::AgedPayablesSummary:
      return {
          "SELECT I.InvoiceDate, I.InvoiceAmount, I.Owing, I.VendorID, V.VendorNo, "
          "V.VendorName, V.CurrencyID, V.Phone, Cu.ExchangeRate" +
              std::string(kAPJoins) + OpenChoices(choice),
          "ORDER BY V.VendorName, V.VendorNo NOCASE"};
    // The history leaves the switch for the two-part query below, where the blank invoice number
    // and the NULL cheque number keep the columns of both halves aligned.
    case TAPReportKind::APHistory:
      break;
  }
  return {
      "SELECT 'I' RecordType, I.InvoiceNo, CAST(NULL AS integer) ChequeNo, I.InvoiceDate "
      "InvChqDate, I.InvoiceAmount Amount,",
      "V.VendorNo, V.VendorName",
      "FROM APInv I",
      "LEFT OUTER JOIN Vendor V ON I.VendorID = V.VendorID",
      HistoryCondition(choice, "I"),
      "UNION",
      "SELECT 'P' RecordType, '          ', P.ChequeNo, P.ChequeDate InvChqDate, "
      "P.ChequeAmount Amount,",
      "V.VendorNo, V.VendorName",
      "FROM APCheq P",
      "LEFT OUTER JOIN Vendor V ON P.VendorID = V.VendorID",
      HistoryCondition(choice, "P"),
      "ORDER BY V.VendorName, RecordType, InvoiceNo, ChequeNo NOCASE"};
}

TAgedAmounts& TAgedAmounts::operator+=(const TAgedAmounts& o) {
  // Domestic amounts are summed as already converted per invoice; a total is never converted
  // again.
  Owing += o.Owing;
  OwingDomestic += o.OwingDomestic;
  for (int i = 0; i < 4; ++i) {
    Bucket[i] += o.Bucket[i];
    BucketDomestic[i] += o.BucketDomestic[i];
  }
  return *this;
}

TAgedAmounts AgeInvoice(TDateTime as_of, TDateTime invoice_date, Currency owing,
                        double exchange_rate) {
  TAgedAmounts a;
  a.Owing = owing;
  a.OwingDomestic = OwingDomestic(owing, exchange_rate);
  // AgeBucket counts from 1 and the arrays from 0, so bucket 2 lands in Bucket[1]. The other three
  // stay at their initial value.
  const int b = AgeBucket(InvoiceAge(as_of, invoice_date)) - 1;
  a.Bucket[b] = a.Owing;
  a.BucketDomestic[b] = a.OwingDomestic;
  return a;
}

std::string APSelectionLine(const std::string& currency_name, const std::string& vendor_name) {
  std::string s;
  if (!currency_name.empty()) s += "     Currency: " + currency_name;
  if (!vendor_name.empty()) s += "     Vendor: " + vendor_name;
  return s;
}

std::string APPeriodLine(int period, int year) {
  return std::string("Period: ") + (period < 10 ? "0" : "") + std::to_string(period) + "/" +
         std::to_string(year);
}

std::string APHistoryCountText(int count, Currency total, const char* kind) {
  std::string s = std::to_string(count) + " " + kind;
  // The test is on the count, not the total, so invoices that cancel out still show their zero
  // sum.
  if (count != 0) s += "   " + FormatFloat(kAPMoneyMask, total.ToDouble());
  return s;
}

std::string APReportTotalsCaption(bool domestic, bool aged) {
  std::string s = aged ? "Report Totals" : "Report Total";
  return s + (domestic ? " (Domestic):" : ":");
}

}  // namespace kt7
