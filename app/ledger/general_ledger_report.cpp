// The general ledger report (see general_ledger_report.h). The balances and
// column texts come from ledger_report_rules; this file lays them out and
// limits the history to each key.
#include "app/ledger/general_ledger_report.h"

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common/jv_documents.h"
#include "app/common_ui/ledger_report_rules.h"
#include "app/common_ui/ledger_reports_items.h"
#include "app/shell/main_window.h"
#include "engine/components/movari_table.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Columns: account / source, JV no., date, description, then debit, credit
// and balance, as wide as their widest value prints; the description takes
// what is left.
constexpr double kDescriptionLeft = 190, kMinDescriptionWidth = 220, kGap = 5;

// For figures that can fall on either side: opening, net and closing. Column below serves the
// debit and credit totals, which are passed to it as positive amounts.
std::string Balance(Currency c) {
  return FormatCurr(kLedgerBalanceMask, c);
}

std::string Column(Currency c) {
  return FormatCurr(kLedgerColumnMask, c);
}

}  // namespace

// Sets up the data sources and then the bands, reading no ledger rows. The text callbacks run
// while the report prints, so they pick up the period and totals as they stand then. Two loops are
// nested: the query drives the master band, and after each master row the history table is
// narrowed to that key for the sub-detail.
TrptGeneralLedger::TrptGeneralLedger(TComponent* owner) : TReport(owner) {
  ReportTitle = "General Ledger";
  // The main window may not exist, in which case the report does without its A4 setting.
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  qryGeneralLedger = new TMOVARIQuery(this);
  qryGeneralLedger->SetSessionName(kCompanySessionName);
  qryGeneralLedger->SetDatabaseName(kCompanyDatabaseName);
  qryGeneralLedger->SQL().SetText(GeneralLedgerSQL());
  SetDataSet(qryGeneralLedger);
  tblGLHist = NewCompanyTable(this, "GLHist", kCompanySessionName, kCompanyDatabaseName);
  tblGLHist->SetReadOnly(true);
  // The range set after the master band lists its values in this index's field order, so index and
  // key have to be changed together.
  tblGLHist->SetIndexName("GLAccountIDPeriodSourceJV");
  vendors_ = NewCompanyTable(this, "Vendor", kCompanySessionName, kCompanyDatabaseName);
  vendors_->SetReadOnly(true);
  customers_ = NewCompanyTable(this, "Customer", kCompanySessionName, kCompanyDatabaseName);
  customers_->SetReadOnly(true);
  TMOVARIQuery* q = qryGeneralLedger;
  TMOVARITable* h = tblGLHist;
  // The left limit passed here is 190 + 220 + 5 = 415. A debit column starting there leaves the
  // description 415 - 5 - 190 = 220, its minimum width; one starting at 460 leaves 265.
  const TAmountColumns amounts = FitAmountColumns(
      this, 3, kWidestLedgerBalance, 460, kDescriptionLeft + kMinDescriptionWidth + kGap, kGap);
  const double debit_left = amounts.left[0], credit_left = amounts.left[1];
  const double balance_left = amounts.left[2], amount_width = amounts.width;
  const double description_width = debit_left - kGap - kDescriptionLeft;

  // The text is fetched at print time through `this`, so SetPeriod can be called after
  // construction.
  AddLedgerTitleBand(this, [this] { return PeriodText; });

  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(24);
  header->Frame().DrawTop = header->Frame().DrawBottom = true;
  header->Frame().Width = 2;
  AddReportLabel(header, "Account", 0, 3, 65, true);
  AddReportLabel(header, "JV no.", 65, 3, 50, true);
  AddReportLabel(header, "Date", 118, 3, 70, true);
  AddReportLabel(header, "Description", kDescriptionLeft, 3, description_width, true);
  AddReportLabel(header, "Debit", debit_left, 3, amount_width, true, true);
  AddReportLabel(header, "Credit", credit_left, 3, amount_width, true, true);
  AddReportLabel(header, "Balance", balance_left, 3, amount_width, true, true);

  auto* master = new TReportBand(this, TBandType::rbDetail);
  master->SetHeight(22);
  AddReportText(
      master, [q] { return KeyAccountText(*q); }, 0, 4, 110)
      ->Font()
      .Bold = true;
  AddReportText(
      master, [q] { return KeyNameText(*q); }, 115, 4, debit_left - kGap - 115)
      ->Font()
      .Bold = true;
  AddReportLabel(master, "Opening Balance:", debit_left, 4, 2 * amount_width, false, true);
  AddReportText(
      master, [this, q] { return Balance(PeriodOpeningBal(*q, Period)); }, balance_left, 4,
      amount_width, true);
  // The key's rows of the period; an empty subaccount matches an empty one.
  master->AfterPrint = [this, q, h](TReportBand*, bool) {
    // The totals start again for each key here, before its history rows print and add to them.
    debits_ = credits_ = Currency();
    std::vector<Variant> key;
    for (const char* f : {"GLAccountID", "SubAccount1ID", "SubAccount2ID", "SubAccount3ID"})
      key.push_back(q->FieldByName(f)->Value());
    key.push_back(Year);
    key.push_back(Period);
    h->SetRange(key, key);
  };

  auto* rows = new TReportSubDetail(this);
  rows->SetDataSet(h);
  rows->SetHeight(17);
  // A key without movements in the period prints its master line alone, with the opening balance.
  rows->SetPrintIfEmpty(false);
  AddReportText(
      rows,
      [h] {
        return SourceTypeText(h->FieldByName("Source")->AsString(),
                              h->FieldByName("TransType")->AsString());
      },
      0, 0, 65);
  AddReportText(
      rows, [h] { return std::to_string(h->FieldByName("JVNumber")->AsInteger()); }, 65, 0, 50);
  AddReportText(
      rows, [h] { return FormatDateTime("dd mmm yy", h->FieldByName("TransDate")->AsDateTime()); },
      118, 0, 70);
  // A description wider than its column goes on to more lines: the
  // vendor's or customer's number at its end must not be lost.
  AddReportText(
      rows, [this] { return DescriptionPlus(); }, kDescriptionLeft, 0, description_width)
      ->SetAutoStretch(true);
  AddReportText(
      rows, [h] { return DebitText(h->FieldByName("Amount")->AsCurrency()); }, debit_left, 0,
      amount_width, true);
  AddReportText(
      rows, [h] { return CreditText(h->FieldByName("Amount")->AsCurrency()); }, credit_left, 0,
      amount_width, true);
  // Credits are kept as negative amounts. Rows of 100.00, -30.00 and -20.00 give debits of 100.00
  // and credits of -50.00; the footer then prints 100.00, 50.00 and a net of 50.00. A zero amount
  // lands in the credits without effect.
  rows->BeforePrint = [this, h](TReportBand*, bool&) {
    const Currency amount = h->FieldByName("Amount")->AsCurrency();
    (amount.value > 0 ? debits_ : credits_) += amount;
  };

  auto* totals = new TReportBand(this, TBandType::rbGroupFooter);
  totals->SetHeight(46);
  // Attached to the sub-detail rather than the report, so the totals follow the rows of their own
  // key.
  rows->SetFooterBand(totals);
  AddReportText(
      totals, [this] { return PeriodTotalsText; }, kDescriptionLeft, 5, description_width, true);
  for (double left : {debit_left, credit_left, balance_left})
    AddReportRule(totals, left + 25, 2, amount_width - 25);
  AddReportText(
      totals, [this] { return Column(debits_); }, debit_left, 5, amount_width, true);
  // The sign is turned, since the column itself already says credit.
  AddReportText(
      totals, [this] { return Column(-credits_); }, credit_left, 5, amount_width, true);
  AddReportText(
      totals, [this] { return Balance(debits_ + credits_); }, balance_left, 5, amount_width, true);
  AddReportRule(totals, balance_left + 25, 24, amount_width - 25);
  AddReportLabel(totals, "Closing Balance:", debit_left, 27, 2 * amount_width, false, true);
  // Worked out from the key's row in the query, not from the opening balance plus the printed
  // rows. The history rows therefore have no influence on this figure.
  AddReportText(
      totals, [this, q] { return Balance(PeriodClosingBal(*q, Period)); }, balance_left, 27,
      amount_width, true);

  AddLedgerPageFooter(this);
}

// Call this before the query is opened, because the year is its parameter. The period is not
// passed to the query; it selects the balances and limits the history while the report prints.
void TrptGeneralLedger::SetPeriod(int period, int year) {
  Period = period;
  Year = year;
  PeriodText = LedgerPeriodText(period, year);
  // The qualifier is needed: inside the class the plain name means the member string and hides the
  // function.
  PeriodTotalsText = kt7::PeriodTotalsText(period);
  qryGeneralLedger->ParamByName("SelectedGLYear")->SetAsInteger(year);
}

// Supplies the description of the current history row. Rows from "AP" and "AR" have the vendor's
// or customer's name and number worked in; others print as stored.
std::string TrptGeneralLedger::DescriptionPlus() {
  TMOVARITable* h = tblGLHist;
  const std::string source = h->FieldByName("Source")->AsString();
  const std::string description = h->FieldByName("TransDescription")->AsString();
  const bool ap = source == "AP";
  if (!ap && source != "AR") return description;
  TMOVARITable* parties = ap ? vendors_ : customers_;
  const char* id = ap ? "VendorID" : "CustomerID";
  // Opened on first need, so a ledger without such rows opens neither table.
  if (!parties->Active()) parties->Open();
  // Two result fields come back as an array when the party is found. Otherwise the text is built
  // with the found flag false and both parts empty.
  const Variant row = parties->Lookup(id, h->FieldByName(id)->Value(),
                                      ap ? "VendorName;VendorNo" : "CustomerName;CustomerNo");
  return JVDescriptionText(source, description, row.IsArray(),
                           row.IsArray() ? VarToStr(row[0]) : "",
                           row.IsArray() ? VarToStr(row[1]) : "");
}

}  // namespace kt7
