// A program killed while its copied invoice is still in the editor: the
// copy's lines are stored before its header, so they stay behind without an
// invoice, and Pack's sweep takes exactly those away.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "../shell/setup_support.h"
#include "app/common/company_names.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/receivables/ar_invoice_list_window.h"
#include "app/receivables/receivables_filters.h"
#include "app/shell/pack.h"
#include "app/shell/window_registry.h"
#include "ar_payment_fixture.h"
#include "platform/ui/application.h"

namespace kt7::artest {
namespace {

class KilledCopyTest : public ARPaymentTestOn<shelltest::SetupListTest> {
 protected:
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    ARPaymentTestOn<shelltest::SetupListTest>::SetUp();
    RegisterARInvoiceListWindows();
    RegisterReceivablesFilters();
  }
  void TearDown() override {
    UnregisterWindowClass(kARInvoicesWindow);
    ARPaymentTestOn<shelltest::SetupListTest>::TearDown();
  }
  // Item W1 and three lines of invoice 10001.
  void AddLines() {
    TMOVARITable* types = Table("ItemType");
    types->Open();
    AppendRow(types, {{"ItemTypeID", 1}, {"TypeName", "Parts"}, {"Inventory", false}});
    types->Close();
    TMOVARITable* items = Table("Item");
    items->Open();
    AppendRow(items, {{"ItemID", 1},
                      {"ItemNo", "W1"},
                      {"ItemDescription", "Widget"},
                      {"ItemTypeID", 1},
                      {"UnitPrice", Money(12)},
                      {"TaxCodes", ""},
                      {"Suspended", false}});
    items->Close();
    TMOVARITable* lines = Table("ARInvDet");
    lines->Open();
    for (int seq = 1; seq <= 3; ++seq)
      AppendRow(lines, {{"ARInvoiceID", kInvoice10001},
                        {"Seq", seq},
                        {"Quantity", 2.0},
                        {"ItemID", 1},
                        {"UnitPrice", Money(12)},
                        {"ItemOvDesc", "line " + std::to_string(seq)}});
    lines->Close();
  }
  // Lines by invoice, and whether each invoice is stored.
  std::map<int, std::pair<int, bool>> LinesByInvoice() {
    std::map<int, std::pair<int, bool>> found;
    TMOVARITable* lines = Table("ARInvDet");
    TMOVARITable* invoices = Table("ARInv");
    lines->Open();
    invoices->Open();
    for (lines->First(); !lines->Eof(); lines->Next()) {
      const int id = lines->FieldByName("ARInvoiceID")->AsInteger();
      ++found[id].first;
      found[id].second = invoices->FindKey({id});
    }
    lines->Close();
    invoices->Close();
    return found;
  }
};

TEST_F(KilledCopyTest, TheCopysLinesLeftWithoutAnInvoiceGoAtTheNextPack) {
  AddLines();
  main_->mySession->Close();  // nothing of this process is open when it forks
  int ready[2];
  int hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  fflush(nullptr);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    close(ready[0]);
    close(hold[1]);
    char c = 'f';
    try {
      auto* list = dynamic_cast<TfrmARInvoices*>(FindOrCreateWindow(kARInvoicesWindow));
      list->Show();
      if (list->tblARInv->Locate("InvoiceNo", Variant("10001"), {})) {
        list->mnuCopyClick(list);
        for (int i = 0; i < Application->FormCount(); ++i)
          if (auto* e = dynamic_cast<TfrmARInvoice*>(Application->Forms(i));
              e != nullptr && e->Visible() && e->tblARInvDet->RecordCount() == 3)
            c = 'r';
      }
    } catch (...) {
    }
    if (write(ready[1], &c, 1) != 1) _exit(1);
    while (read(hold[0], &c, 1) > 0) {
    }  // until killed, the copy still in its editor
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(other, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  close(ready[0]);
  close(hold[1]);
  ASSERT_EQ(c, 'r');

  // The copy's three lines are stored, its invoice is not.
  std::map<int, std::pair<int, bool>> before = LinesByInvoice();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[kInvoice10001], std::pair(3, true));
  const int copy =
      before.begin()->first != kInvoice10001 ? before.begin()->first : before.rbegin()->first;
  EXPECT_EQ(before[copy], std::pair(3, false));

  main_->mySession->Close();
  EXPECT_EQ(RemoveHeaderlessLines(kCompanySessionName, kCompanyDatabaseName), 3);
  EXPECT_EQ(LinesByInvoice(), (std::map<int, std::pair<int, bool>>{{kInvoice10001, {3, true}}}));
}

}  // namespace
}  // namespace kt7::artest
