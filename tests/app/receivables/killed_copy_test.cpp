// A program killed while its copied invoice is still in the editor: the
// copy's lines are stored before its header, so they stay behind without an
// invoice, and Pack's sweep takes exactly those away.
#include <gtest/gtest.h>

#include <map>

#include "../held_instance.h"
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
    AddWidget();
    for (int seq = 1; seq <= 3; ++seq)
      AddItemLine(kInvoice10001, seq, 12, "line " + std::to_string(seq));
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
  test::HeldInstance other([] {
    auto* list = dynamic_cast<TfrmARInvoices*>(FindOrCreateWindow(kARInvoicesWindow));
    list->Show();
    if (!list->tblARInv->Locate("InvoiceNo", Variant("10001"), {})) return false;
    list->mnuCopyClick(list);
    for (int i = 0; i < Application->FormCount(); ++i)
      if (auto* e = dynamic_cast<TfrmARInvoice*>(Application->Forms(i));
          e != nullptr && e->Visible() && e->tblARInvDet->RecordCount() == 3)
        return true;  // the copy still in its editor when it is killed
    return false;
  });
  ASSERT_TRUE(other.Held());
  ASSERT_TRUE(other.Kill());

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
