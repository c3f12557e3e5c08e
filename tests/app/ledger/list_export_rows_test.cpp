/*
 * Exports three account rows to a tab-separated file and compares its exact bytes, then checks
 * that the walk restores the current row and the controls even when the row callback throws.
 */
#include "app/shell/list_export.h"

#include <fstream>
#include <sstream>

#include "ledger_fixture.h"

namespace kt7::ledgertest {
namespace {

class ListExportRowsTest : public LedgerTest {};

TEST_F(ListExportRowsTest, WritesFieldsOfEveryRowAndReturnsToTheCurrentRow) {
  TMOVARITable* a = Table("GLAccnt");
  a->Open();
  for (int id = 1; id <= 3; ++id) {
    a->Append();
    a->FieldByName("GLAccountID")->SetAsInteger(id);
    a->FieldByName("GLAccount")->SetAsString(std::to_string(id * 1000));
    a->FieldByName("AccountName")
        ->SetAsString(id == 2 ? "Bank \"main\"" : "Acc" + std::to_string(id));
    a->FieldByName("AccountType")->SetAsInteger(id);
    // Account 3 keeps a null Suspended, which is written as an empty field, unlike the No of
    // account 1.
    if (id != 3) a->FieldByName("Suspended")->SetAsBoolean(id == 2);
    a->Post();
  }
  // The middle row: a walk that stopped at either end would show in the check below.
  a->FindKey({2});
  TListExportWriter w('\t');
  w.Header({"GLAccount", "AccountName", "AccountType", "Suspended"});
  // The callback takes no row; it reads the fields of `a`, whose cursor ExportRows moves.
  ExportRows(*a, [&] {
    for (const char* f : {"GLAccount", "AccountName", "AccountType", "Suspended"})
      w.Field(a->FieldByName(f));
    w.EndLine();
  });
  EXPECT_EQ(a->FieldByName("GLAccountID")->AsInteger(), 2);
  EXPECT_FALSE(a->ControlsDisabled());
  const std::string file = folder_ + "/GLAccounts.xls";
  w.SaveToFile(file);
  // Binary mode keeps the \r\n line ends as written.
  std::ifstream in(file, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  EXPECT_EQ(read.str(),
            "GLAccount\tAccountName\tAccountType\tSuspended\r\n"
            "\"1000\"\t\"Acc1\"\t1\tNo\r\n"
            "\"2000\"\t\"Bank \"\"main\"\"\"\t2\tYes\r\n"
            "\"3000\"\t\"Acc3\"\t3\t\r\n");

  // A failure in the walk still returns and enables the controls.
  a->FindKey({3});
  // This callback fails on its first call, with the walk still under way.
  EXPECT_THROW(ExportRows(*a, [] { throw std::runtime_error("disk full"); }), std::runtime_error);
  EXPECT_EQ(a->FieldByName("GLAccountID")->AsInteger(), 3);
  EXPECT_FALSE(a->ControlsDisabled());
  a->Close();
}

}  // namespace
}  // namespace kt7::ledgertest
