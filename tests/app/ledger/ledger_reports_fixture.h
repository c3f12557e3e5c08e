// Fixture of the ledger reports' tests: a small posted company of fiscal
// year 2026 before its year-end. Chart 1000 Cash, 2000 Payables, 3000
// Capital, 3100 Retained Earnings (the retained-earnings account), 4000
// Sales, 5000 Rent; subaccount list 1 with 01 East and 02 West, list 3 with
// N1 North; opening balances Cash 1,000.00 and Retained Earnings 1,000.00CR;
// posted vouchers 3/2026 Cash 900 / Sales, 5/2026 Rent 300 / Cash, 12/2026
// Rent-East 200 / Payables (auto-reverse); 2026 budgets of 800.00CR for 4000
// and 250.00 for 5000 in every period.
#pragma once

#include <functional>

#include "app/common/company_schema.h"
#include "app/common/jv_posting.h"
#include "app/shell/company_create.h"
#include "ledger_window_fixture.h"
#include "platform/core/exceptions.h"

namespace kt7::ledgertest {

class LedgerReportsTest : public LedgerWindowTest {
 protected:
  static constexpr int kCash = 1, kPayables = 2, kCapital = 3, kRetained = 4, kSales = 5, kRent = 6,
                       kEast = 1, kWest = 2, kNorth = 1;

  void SetUp() override {
    LedgerWindowTest::SetUp();
    for (const char* name : {"GLBudget", "FStmt", "FStmtLin", "FStmtLAc", "FStmtLTo", "FStmtCtl"})
      CreateCompanyTable(*FindCompanyTable(name));
    AddAccounts({{kCash, "1000", "Cash", 1},
                 {kPayables, "2000", "Payables", 2},
                 {kCapital, "3000", "Capital", 5},
                 {kRetained, "3100", "Retained Earnings", 5},
                 {kSales, "4000", "Sales", 3},
                 {kRent, "5000", "Rent", 4}});
    AddSubAccounts();
    TMOVARITable* s3 = Table("GLAcSub3");
    s3->Open();
    s3->Append();
    s3->FieldByName("SubAccountID")->SetAsInteger(kNorth);
    s3->FieldByName("SubAccount")->SetAsString("N1");
    s3->FieldByName("SubAccountName")->SetAsString("North");
    s3->Post();
    s3->Close();
    AddAmounts("GLActual", kCash, 2026, "A", 1000, {});
    AddAmounts("GLActual", kRetained, 2026, "A", -1000, {});
    AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 900}, {kSales, 0, -900}});
    AddVoucher(2, 1002, 2026, 5, {{kRent, 0, 300}, {kCash, 0, -300}});
    AddVoucher(3, 1003, 2026, 12, {{kRent, kEast, 200}, {kPayables, 0, -200}}, true);
    TJVPostingRun run;
    run.LockTables({});
    run.Post();
    AddAmounts("GLBudget", kSales, 2026, "B", 0, std::vector<double>(12, -800));
    AddAmounts("GLBudget", kRent, 2026, "B", 0, std::vector<double>(12, 250));
  }

  static void ExpectRaises(const std::function<void()>& run, const std::string& message) {
    try {
      run();
      ADD_FAILURE() << "nothing raised, expected " << message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
  // Writes and posts an "AP" voucher of 3/2026: Rent 40.00 to Payables,
  // vendor 7.
  void PostAPVoucher() {
    AddVoucher(4, 1004, 2026, 3, {{kRent, 0, 40}, {kPayables, 0, -40}}, false, "AP");
    TJVPostingRun run;
    run.LockTables({});
    run.Post();
  }

  // Appends a row of GLActual or GLBudget (no subaccounts).
  void AddAmounts(const char* table, int account, int year, const char* kind, double opening,
                  const std::vector<double>& periods) {
    TMOVARITable* t = Table(table);
    t->Open();
    t->Append();
    t->FieldByName("GLAccountID")->SetAsInteger(account);
    t->FieldByName("GLYear")->SetAsInteger(year);
    t->FieldByName("ActualBudget")->SetAsString(kind);
    if (opening != 0) t->FieldByName("OpeningBal")->SetAsCurrency(Money(opening));
    for (size_t p = 0; p < periods.size(); ++p)
      t->FieldByName("Amount" + std::to_string(p + 1))->SetAsCurrency(Money(periods[p]));
    t->Post();
    t->Close();
  }
};

}  // namespace kt7::ledgertest
