// The trial balance report (see trial_balance_report.h). The figures come
// from ledger_report_rules; this file lays them out.
#include "app/ledger/trial_balance_report.h"

#include "app/ledger/jv_list_rules.h"
#include "app/ledger/ledger_reports_items.h"
#include "app/shell/company_create.h"
#include "app/shell/main_window.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Columns: account, name, type, then the four amounts.
constexpr double kAmountLeft[4] = {365, 455, 545, 635};
constexpr double kAmountWidth = 85;

std::string Balance(Currency c) {
  return FormatCurr(kLedgerBalanceMask, c);
}

}  // namespace

TrptTrialBalance::TrptTrialBalance(TComponent* owner) : TReport(owner) {
  ReportTitle = "Trial Balance";
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  qryTrialBalance = new TMOVARIQuery(this);
  qryTrialBalance->SetSessionName(kCompanySessionName);
  qryTrialBalance->SetDatabaseName(kCompanyDatabaseName);
  qryTrialBalance->SQL().SetText(TrialBalanceSQL());
  SetDataSet(qryTrialBalance);
  TMOVARIQuery* q = qryTrialBalance;
  BeforePrint = [this](TReport*, bool&) { group_ = totals_ = {}; };

  AddLedgerTitleBand(this, [this] { return PeriodText; });

  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(42);
  header->Frame().DrawTop = header->Frame().DrawBottom = true;
  header->Frame().Width = 2;
  AddReportLabel(header, "----------- Actual -----------", kAmountLeft[0], 3,
                 kAmountLeft[1] + kAmountWidth - kAmountLeft[0], false, true);
  AddReportLabel(header, "---------- Budget -----------", kAmountLeft[2], 3,
                 kAmountLeft[3] + kAmountWidth - kAmountLeft[2], false, true);
  AddReportLabel(header, "Account no.", 0, 21, 90, true);
  AddReportLabel(header, "Name", 95, 21, 190, true);
  AddReportLabel(header, "Type", 290, 21, 70, true);
  for (int i = 0; i < 4; ++i)
    AddReportLabel(header, i % 2 ? "Balance" : "Change", kAmountLeft[i], 21, kAmountWidth, true,
                   true);

  // The group's header and the rows print nothing: each row only adds its
  // amounts into the key's line and the report totals.
  auto* group = new TReportGroup(this);
  group->SetExpression("GLAccountID;SubAccount1ID;SubAccount2ID;SubAccount3ID");
  group->SetHeight(0);
  group->BeforePrint = [](TReportBand*, bool& print) { print = false; };
  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(0);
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
      footer, [q] { return KeyAccountText(*q); }, 0, 0, 90);
  AddReportText(
      footer, [q] { return KeyNameText(*q); }, 95, 0, 190);
  AddReportText(
      footer, [q] { return AccountTypeName(q->FieldByName("AccountType")->AsInteger()); }, 290, 0,
      70);
  const Currency TTrialBalanceAmounts::*members[4] = {
      &TTrialBalanceAmounts::ActualChange, &TTrialBalanceAmounts::ActualBalance,
      &TTrialBalanceAmounts::BudgetChange, &TTrialBalanceAmounts::BudgetBalance};
  for (int i = 0; i < 4; ++i)
    AddReportText(
        footer, [this, m = members[i]] { return Balance(group_.*m); }, kAmountLeft[i], 0,
        kAmountWidth, true);
  footer->AfterPrint = [this](TReportBand*, bool) { group_ = {}; };

  auto* summary = new TReportBand(this, TBandType::rbSummary);
  summary->SetHeight(26);
  AddReportLabel(summary, "Report Totals:", 95, 7, 190, true);
  for (int i = 0; i < 4; ++i) {
    AddReportRule(summary, kAmountLeft[i] + 15, 2, kAmountWidth - 15);
    AddReportText(
        summary, [this, m = members[i]] { return Balance(totals_.*m); }, kAmountLeft[i], 7,
        kAmountWidth, true);
  }

  AddLedgerPageFooter(this);
}

void TrptTrialBalance::SetPeriod(int period, int year) {
  Period = period;
  PeriodText = LedgerPeriodText(period, year);
  qryTrialBalance->ParamByName("SelectedGLYear1")->SetAsInteger(year);
  qryTrialBalance->ParamByName("SelectedGLYear2")->SetAsInteger(year);
}

}  // namespace kt7
