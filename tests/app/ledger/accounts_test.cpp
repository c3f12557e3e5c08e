/*
 * Checks two parts of the ledger's account logic: the filter text built from a type choice and a
 * suspended choice, and the reason that stops an account or subaccount from being deleted. The
 * filter test needs no data. The in-use tests post real rows through Refer into company tables and
 * then ask for the reason, so ids must not collide between cases.
 */
#include "app/ledger/accounts.h"
#include "app/common/company_schema.h"
#include "app/shell/company_create.h"

#include "ledger_fixture.h"

namespace kt7::ledgertest {
namespace {

// The first argument is a zero-based choice and the stored type is one higher: 1 gives AccountType
// = 2, and 4 gives 5. -1 leaves the type part out, All leaves the suspended part out, and AND
// appears only when both parts are there.
TEST(GLAccountsFilterTextTest, JoinsTypeAndSuspendedParts) {
  EXPECT_EQ(GLAccountsFilterText(1, TSuspendedChoice::No),
            "(AccountType = 2) AND (Suspended <> true)");
  EXPECT_EQ(GLAccountsFilterText(4, TSuspendedChoice::All), "(AccountType = 5)");
  EXPECT_EQ(GLAccountsFilterText(-1, TSuspendedChoice::Yes), "(Suspended = true)");
  EXPECT_EQ(GLAccountsFilterText(-1, TSuspendedChoice::All), "");
}

class AccountInUseTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    // The cases also post to GLActual, GLHist, JVDet and Company, which are not in this list, so
    // they must exist once the base SetUp has run.
    for (const char* name :
         {"GLBudget", "APInvDet", "ARInvPmt", "Item", "TaskType", "Tax", "Currency", "Bank"})
      CreateCompanyTable(*FindCompanyTable(name));
  }
  // Appends a row to `table` with `field` = `id`; required fields get a
  // value that refers to nothing checked.
  void Refer(const char* table, const std::string& field, int id) {
    TMOVARITable* t = Table(table);
    t->Open();
    t->Append();
    for (int i = 0; i < t->FieldCount(); ++i) {
      TField* f = t->Fields().Fields(i);
      // Optional fields stay unset, so a row refers to the tested id through one field only.
      if (!f->Required || f->FieldName() == field) continue;
      if (f->DataType() == ftString)
        f->SetAsString("x" + std::to_string(rows_ + 1));
      else if (f->DataType() == ftDate)
        f->SetAsDateTime(46091);
      else if (f->DataType() == ftCurrency)
        f->SetAsCurrency(Currency());
      else if (f->DataType() != ftAutoInc)
        f->SetAsInteger(900);
    }
    TField* first = t->Fields().Fields(0);  // the identifier, kept unique
    // Strings above used rows_ + 1 before this increment, so the first such row carries both x1
    // and 1.
    if ((first->DataType() == ftInteger || first->DataType() == ftSmallint) &&
        first->FieldName() != field)
      first->SetAsInteger(++rows_);
    t->FieldByName(field)->SetAsInteger(id);
    t->Post();
    t->Close();
  }
  int rows_ = 0;
};

TEST_F(AccountInUseTest, EachReferenceRefusesWithItsReasonInOrder) {
  const struct {
    const char* table;
    const char* field;
    const char* reason;
  } cases[] = {
      {"GLActual", "GLAccountID", "GL Totals data exists for this account"},
      {"GLBudget", "GLAccountID", "Budget data exists for this account"},
      {"GLHist", "GLAccountID", "GL History exists for this account"},
      {"JVDet", "GLAccountID", "JV(s) exist for this account"},
      {"APInvDet", "GLAccountID", "AP Invoice(s) exist for this account"},
      {"ARInvPmt", "WriteOffGLAccountID", "AR Payment(s) exist for this account"},
      {"Item", "COGSGLAccountID", "Item(s) exist for this account"},
      {"Item", "InventoryGLAccountID", "Item(s) exist for this account"},
      {"TaskType", "SalesGLAccountID", "Task Type(s) exist for this account"},
      {"Tax", "TaxGLAccountID", "Tax(s) exist for this account"},
      {"Currency", "APGLAccountID", "Currency(s) exist for this account"},
      {"Bank", "BankGLAccountID", "Bank(s) exist for this account"},
      {"Company", "DfltSalesGLAccountID",
       "Your Company uses this account (Default Sales GL Account)"},
      {"Company", "DfltInventoryGLAccountID",
       "Your Company uses this account (Default Inventory GL Account)"},
  };
  // Every case gets a fresh id, 11 to 24 for the fourteen cases, so a row left by an earlier case
  // cannot supply the reason.
  int id = 10;
  for (const auto& c : cases) {
    ++id;
    EXPECT_EQ(AccountInUseReason(id), "") << c.table;
    Refer(c.table, c.field, id);
    EXPECT_EQ(AccountInUseReason(id), c.reason) << c.table << "." << c.field;
  }
  // With several references the first in the order wins.
  Refer("GLActual", "GLAccountID", 12);
  // Id 12 already has the GLBudget row of the second case, so two reasons now apply and the
  // GLActual one is reported.
  EXPECT_EQ(AccountInUseReason(12), "GL Totals data exists for this account");
}

TEST_F(AccountInUseTest, SubaccountsAreCheckedInTheirOwnListOnly) {
  // The list number selects the field that is searched: id 2 in SubAccount2ID counts for list 2,
  // while the same id in lists 1 and 3 is free.
  Refer("GLHist", "SubAccount2ID", 2);
  EXPECT_EQ(SubAccountInUseReason(2, 2), "GL History exists for this subaccount");
  EXPECT_EQ(SubAccountInUseReason(1, 2), "");
  EXPECT_EQ(SubAccountInUseReason(3, 2), "");
  Refer("Item", "COGSSubAccount3ID", 5);
  EXPECT_EQ(SubAccountInUseReason(3, 5), "Item(s) exist for this subaccount");
  Refer("ARInvPmt", "WriteOffSubAccount1ID", 6);
  EXPECT_EQ(SubAccountInUseReason(1, 6), "AR Payment(s) exist for this subaccount");
}

}  // namespace
}  // namespace kt7::ledgertest
