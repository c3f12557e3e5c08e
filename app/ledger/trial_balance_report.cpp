// The trial balance report (see trial_balance_report.h). The figures come
// from ledger_report_rules; this file lays them out.
#include "app/ledger/trial_balance_report.h"

#include "app/common/company_names.h"
#include "app/common/jv_list_rules.h"
#include "app/common_ui/ledger_reports_items.h"
#include "app/shell/main_window.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Columns: account, name, type, then the four amounts; the amounts take
// the room their widest value prints in, and the name what is left.
constexpr double kAccountWidth = 90, kNameLeft = 95, kTypeWidth = 70, kGap = 5;
// Least width the name column is counted with when the amount columns are fitted: 95 + 120 + 2 * 5
// + 70 = 295 is passed on as the room for the text columns.
constexpr double kMinNameWidth = 120;

std::string Balance(Currency c) {
  return FormatCurr(kLedgerBalanceMask, c);
}

}  // namespace

// Builds the whole layout but neither opens the query nor picks a period; SetPeriod supplies both
// the year parameters and the period the rows are read for.
TrptTrialBalance::TrptTrialBalance(TComponent* owner) : TReport(owner) {
  ReportTitle = "Trial Balance";
  // Without a main window the setting counts as false.
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  qryTrialBalance = new TMOVARIQuery(this);
  qryTrialBalance->SetSessionName(kCompanySessionName);
  qryTrialBalance->SetDatabaseName(kCompanyDatabaseName);
  qryTrialBalance->SQL().SetText(TrialBalanceSQL());
  SetDataSet(qryTrialBalance);
  TMOVARIQuery* q = qryTrialBalance;
  const TAmountColumns amounts = FitAmountColumns(
      this, 4, kWidestLedgerBalance, 365, kNameLeft + kMinNameWidth + 2 * kGap + kTypeWidth, kGap);
  const double* amount_left = amounts.left.data();
  const double amount_width = amounts.width;
  // Laid out from right to left: with the first amount at 365, the type starts at 290 and the name
  // gets 290 - 5 - 95 = 190.
  const double type_left = amount_left[0] - kGap - kTypeWidth;
  const double name_width = type_left - kGap - kNameLeft;
  // Both sums start from zero on each run, so printing after a preview doesn't add to the figures
  // of the first pass.
  BeforePrint = [this](TReport*, bool&) { group_ = totals_ = {}; };

  // Passed as a function because PeriodText is set by SetPeriod, after the constructor has run.
  AddLedgerTitleBand(this, [this] { return PeriodText; });

  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(42);
  header->Frame().DrawTop = header->Frame().DrawBottom = true;
  header->Frame().Width = 2;
  AddReportLabel(header, "----------- Actual -----------", amount_left[0], 3,
                 amount_left[1] + amount_width - amount_left[0], false, true);
  AddReportLabel(header, "---------- Budget -----------", amount_left[2], 3,
                 amount_left[3] + amount_width - amount_left[2], false, true);
  AddReportLabel(header, "Account no.", 0, 21, kAccountWidth, true);
  AddReportLabel(header, "Name", kNameLeft, 21, name_width, true);
  AddReportLabel(header, "Type", type_left, 21, kTypeWidth, true);
  for (int i = 0; i < 4; ++i)
    AddReportLabel(header, i % 2 ? "Balance" : "Change", amount_left[i], 21, amount_width, true,
                   true);

  // The group's header and the rows print nothing: each row only adds its
  // amounts into the key's line and the report totals.
  auto* group = new TReportGroup(this);
  // Rows of one account and subaccount key must come one after another; a key that returned later
  // would get a second line.
  group->SetExpression("GLAccountID;SubAccount1ID;SubAccount2ID;SubAccount3ID");
  group->SetHeight(0);
  group->BeforePrint = [](TReportBand*, bool& print) { print = false; };
  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(0);
  // The adding happens here although the band stays hidden, so each row counts once in its key's
  // line and once in the report totals.
  detail->BeforePrint = [this, q](TReportBand*, bool& print) {
    const TTrialBalanceAmounts row = TrialBalanceRowAmounts(*q, Period);
    group_ += row;
    totals_ += row;
    print = false;
  };

  auto* footer = new TReportBand(this, TBandType::rbGroupFooter);
  footer->SetHeight(17);
  group->SetFooterBand(footer);
  AddReportText(
      footer, [q] { return KeyAccountText(*q); }, 0, 0, kAccountWidth);
  AddReportText(
      footer, [q] { return KeyNameText(*q); }, kNameLeft, 0, name_width);
  AddReportText(
      footer, [q] { return AccountTypeName(q->FieldByName("AccountType")->AsInteger()); },
      type_left, 0, kTypeWidth);
  // The order must match the column headings: even places are changes, odd ones balances, actual
  // before budget.
  const Currency TTrialBalanceAmounts::*members[4] = {
      &TTrialBalanceAmounts::ActualChange, &TTrialBalanceAmounts::ActualBalance,
      &TTrialBalanceAmounts::BudgetChange, &TTrialBalanceAmounts::BudgetBalance};
  for (int i = 0; i < 4; ++i)
    AddReportText(
        footer, [this, m = members[i]] { return Balance(group_.*m); }, amount_left[i], 0,
        amount_width, true);
  // Cleared only after printing, since the footer's texts read group_ while the band prints;
  // totals_ runs on to the summary.
  footer->AfterPrint = [this](TReportBand*, bool) { group_ = {}; };

  auto* summary = new TReportBand(this, TBandType::rbSummary);
  summary->SetHeight(26);
  AddReportLabel(summary, "Report Totals:", kNameLeft, 7, name_width, true);
  for (int i = 0; i < 4; ++i) {
    AddReportRule(summary, amount_left[i] + 15, 2, amount_width - 15);
    AddReportText(
        summary, [this, m = members[i]] { return Balance(totals_.*m); }, amount_left[i], 7,
        amount_width, true);
  }

  AddLedgerPageFooter(this);
}

// Call before the query is opened. Only the year goes to the query, into both of its parameters;
// the period is applied row by row in the detail band.
void TrptTrialBalance::SetPeriod(int period, int year) {
  Period = period;
  PeriodText = LedgerPeriodText(period, year);
  qryTrialBalance->ParamByName("SelectedGLYear1")->SetAsInteger(year);
  qryTrialBalance->ParamByName("SelectedGLYear2")->SetAsInteger(year);
}

}  // namespace kt7
