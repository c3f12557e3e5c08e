/*
 * Drives the journal voucher list, its filter and find dialogs and its delete, edit and unpost
 * commands by calling their handlers against real tables in a scratch company. SetUp writes three
 * vouchers before the list is created and shown, so each test starts from the same rows. The
 * dialogs act on that one list, and the tests read the outcome from its tblJV, caption and menu
 * marks. Message boxes take scripted answers, which have to be queued before the click that asks.
 */
#include "app/ledger/jvs_window.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/common_ui/jvs_post_window.h"
#include "app/ledger/jv_window.h"
#include "ledger_window_fixture.h"

namespace kt7::ledgertest {
namespace {

constexpr int kCash = 1, kPayables = 2, kSales = 3, kRent = 4;

class JVsWindowTest : public LedgerWindowTest {
 protected:
  void SetUp() override {
    LedgerWindowTest::SetUp();
    // The three differ so that each condition can be told apart: 1 is unposted GL of 3/2026, 2 is
    // posted GL of 12/2026, 3 is unposted AP of 3/2026.
    AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 500}, {kSales, 0, -500}});
    AddVoucher(2, 1002, 2026, 12, {{kRent, 0, 1200}, {kPayables, 0, -1200}}, true, "GL", true);
    AddVoucher(3, 1003, 2026, 3, {{kRent, 0, 5}, {kPayables, 0, -5}}, false, "AP");
    list_ = CreateForm<TfrmJVs>(Application);
    list_->Show();
  }
  void TearDown() override {
    // The tests leave these dialogs alive under Application, so they go by name, before the list
    // they act on. One that was never created gives null, which delete ignores.
    for (const char* name : {"frmJVsFilter", "frmJVsFind"}) delete Application->FindForm(name);
    delete list_;
    LedgerWindowTest::TearDown();
  }
  // Leaves the cursor at the end of the table, so callers move it with First, Last or Locate
  // before they read a field again.
  int Rows() {
    int n = 0;
    for (list_->tblJV->First(); !list_->tblJV->Eof(); list_->tblJV->Next()) ++n;
    return n;
  }
  // Returns the message of the exception that OK raises, or "" when the voucher was found. The
  // dialog is created on the first call and reused by later ones.
  std::string FindError(const std::string& period, const std::string& number) {
    auto* find = dynamic_cast<TfrmJVsFind*>(Application->FindForm("frmJVsFind"));
    if (!find) find = CreateForm<TfrmJVsFind>(Application);
    find->editPeriod->SetText(period);
    find->editJVNo->SetText(number);
    try {
      find->btnOKClick(nullptr);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }
  TfrmJVs* list_ = nullptr;
};

TEST_F(JVsWindowTest, ListShowsEveryVoucherWithItsCalculatedColumns) {
  EXPECT_EQ(list_->Caption(), "Journal Vouchers");
  EXPECT_EQ(Rows(), 3);
  list_->tblJV->First();
  // Newest period first.
  EXPECT_EQ(list_->tblJV->FieldByName("Periodppyyyy")->AsString(), "12/2026");
  EXPECT_EQ(list_->tblJV->FieldByName("Posted")->DisplayText(), "Yes");
  EXPECT_EQ(list_->tblJV->FieldByName("JVAmount")->DisplayText(), "1,200.00");
  // Vouchers 1 and 3 share 3/2026. The descending order also runs down the numbers, so 1003
  // precedes 1001 and the last row is the GL one.
  list_->tblJV->Last();
  EXPECT_EQ(list_->tblJV->FieldByName("SourceType")->AsString(), "GL JV");
  EXPECT_EQ(list_->tblJV->FieldByName("Periodppyyyy")->AsString(), "3/2026");
}

TEST_F(JVsWindowTest, SortOrdersByPeriodEitherWayOrByNumber) {
  list_->SortBy("PeriodJVNumber", list_->mnuSortPeriodAsc);
  // Read without moving the cursor first, so this also pins the row on which SortBy leaves it.
  EXPECT_EQ(list_->tblJV->FieldByName("JVNumber")->AsInteger(), 1001);
  list_->SortBy("JVNumber", list_->mnuSortJVNo);
  list_->tblJV->Last();
  EXPECT_EQ(list_->tblJV->FieldByName("JVNumber")->AsInteger(), 1003);
  EXPECT_TRUE(list_->mnuSortJVNo->Checked());
  EXPECT_FALSE(list_->mnuSortPeriodDesc->Checked());
}

TEST_F(JVsWindowTest, FilterDialogFiltersAndAllOffSwitchesBack) {
  auto* filter = CreateForm<TfrmJVsFilter>(Application);
  filter->cboSource->SetItemIndex(4);  // GL JVs
  filter->rgPosted->SetItemIndex(1);   // No
  filter->btnOKClick(nullptr);
  EXPECT_EQ(list_->tblJV->Filter(), "(Source = 'GL') AND (Posted = false)");
  EXPECT_EQ(list_->Caption(), "Journal Vouchers (Filtered)");
  // Voucher 1 alone passes: 2 is GL but posted, 3 is unposted but AP.
  EXPECT_EQ(Rows(), 1);
  filter->btnResetClick(nullptr);
  filter->btnOKClick(nullptr);
  EXPECT_FALSE(list_->tblJV->Filtered());
  EXPECT_FALSE(list_->mnuFilter->Checked());
  EXPECT_EQ(list_->Caption(), "Journal Vouchers");
  EXPECT_EQ(Rows(), 3);
  // Cancel restores the choices of the show.
  filter->FormShow(nullptr);
  // The reset left the combo at -1, which is what FormShow remembered; choosing 1 and cancelling
  // has to bring -1 back.
  filter->cboSource->SetItemIndex(1);
  filter->btnCancelClick(nullptr);
  EXPECT_EQ(filter->cboSource->ItemIndex(), -1);
}

TEST_F(JVsWindowTest, FindLocatesByPeriodAndNumberOrSaysWhatWasMissing) {
  EXPECT_EQ(FindError("03/2026", "1001"), "");
  EXPECT_EQ(list_->tblJV->FieldByName("JVID")->AsInteger(), 1);
  EXPECT_EQ(FindError("03/2026", "1009"), "JV '1009' not found in period '03/2026'");
  // A mask with no digits counts as no period, so the message leaves the period out.
  EXPECT_EQ(FindError("  /    ", "1009"), "JV '1009' not found");
  // Voucher 1002 belongs to 12/2026, so finding it proves that the half-filled period was ignored
  // rather than read as March.
  EXPECT_EQ(FindError("3 /2026", "1002"), "");  // one digit: no period
  EXPECT_EQ(list_->tblJV->FieldByName("JVID")->AsInteger(), 2);
  EXPECT_EQ(FindError("04/2026", ""), "No JVs found in period '04/2026'");
}

TEST_F(JVsWindowTest, DeleteAsksThenRefusesOrDeletes) {
  ASSERT_TRUE(list_->tblJV->Locate("JVID", 3, {}));
  dialogs_.AnswerMessage(mrOk);
  // Voucher 3 is unposted like voucher 1 but comes from AP. The refusal follows the confirmation,
  // as the recorded question shows.
  EXPECT_THROW(list_->JVDeleteClick(nullptr), Exception);
  EXPECT_EQ(dialogs_.Messages()[0].text, "Delete JV '1003'?");
  ASSERT_TRUE(list_->tblJV->Locate("JVID", 1, {}));
  dialogs_.AnswerMessage(mrCancel);
  list_->JVDeleteClick(nullptr);
  EXPECT_EQ(Rows(), 3);
  // Rows() ran the cursor to the end, so the voucher has to be located again.
  ASSERT_TRUE(list_->tblJV->Locate("JVID", 1, {}));
  dialogs_.AnswerMessage(mrOk);
  list_->JVDeleteClick(nullptr);
  EXPECT_EQ(Rows(), 2);
}

// Edit with a voucher editor already open opens a second editor; no
// internal window name ever reaches the user.
TEST_F(JVsWindowTest, EditWhileAVoucherEditorIsOpenOpensASecondOne) {
  auto editors = [] {
    std::vector<TfrmJV*> found;
    for (int i = 0; i < Application->FormCount(); ++i)
      if (IsWindowInstanceName(Application->Forms(i)->Name(), kJVEditorWindow))
        if (auto* e = dynamic_cast<TfrmJV*>(Application->Forms(i))) found.push_back(e);
    return found;
  };
  // Voucher 1 comes twice: its second Edit must open a third editor instead of returning to the
  // one already showing it.
  for (int id : {1, 3, 1}) {
    ASSERT_TRUE(list_->tblJV->Locate("JVID", id, {}));
    uitest::Click(list_->btnEdit);
  }
  EXPECT_TRUE(dialogs_.Messages().empty());
  std::vector<TfrmJV*> open = editors();
  ASSERT_EQ(open.size(), 3u);
  std::vector<int> shown;
  for (TfrmJV* e : open) {
    EXPECT_TRUE(e->Widget()->isVisible());
    shown.push_back(e->tblJV->FieldByName("JVID")->AsInteger());
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<int>{1, 1, 3}));
  // TearDown does not know these editors, so they are deleted here while the list and the tables
  // still exist.
  for (TfrmJV* e : open) delete e;
}

TEST_F(JVsWindowTest, UnpostOnlyTellsWhereToUnpostAndTheRegistryMakesTheList) {
  list_->mnuUnpostClick(nullptr);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  // \x93 and \x94 are the curly quotes of Windows-1252. The literal is split after \x93 because a
  // hex escape takes every hex digit that follows, and the E of "Edit" is one.
  EXPECT_EQ(dialogs_.Messages()[0].text,
            "Posted JVs (except those from prior years or automatically created by AP or "
            "AR)\rcan be unposted from the \x93"
            "Edit\x94 screen if they need to be edited or deleted.");
  RegisterLedgerWindows();
  // With a list already open the registry must hand back that instance, not create another.
  EXPECT_EQ(FindOrCreateWindow(kJVsWindow), list_);
}

// Renders the list with vouchers of every source into the file that
// KT7_SCREENSHOT names; run by hand for the documentation.
TEST_F(JVsWindowTest, DISABLED_Screenshot) {
  const char* path = std::getenv("KT7_SCREENSHOT");
  ASSERT_NE(path, nullptr);
  AddVoucher(4, 1004, 2026, 4, {{kRent, 0, 310.25}, {kPayables, 0, -310.25}}, false, "AP");
  AddVoucher(5, 1005, 2026, 4, {{kCash, 0, 980}, {kSales, 0, -980}}, false, "AR");
  AddVoucher(6, 1006, 2026, 5, {{kCash, 0, 75.5}, {kSales, 0, -75.5}}, false, "AR");
  TMOVARITable* jv = Table("JV");
  jv->Open();
  const std::tuple<int, const char*, const char*> rows[] = {
      {3, "Chq", "AP Cheque 2041"},     {4, "Inv", "AP Invoice 88-1204"},
      {5, "Inv", "AR Invoice 10023"},   {6, "Pmt", "AR Cheque 551"},
      {1, "JV", "Office rent accrual"}, {2, "JV", "Year-end rent accrual"}};
  for (const auto& [id, type, text] : rows) {
    ASSERT_TRUE(jv->FindKey({id}));
    jv->Edit();
    jv->FieldByName("TransType")->SetAsString(type);
    jv->FieldByName("TransDescription")->SetAsString(text);
    jv->Post();
  }
  jv->Close();
  // The texts were written through a separate table object, so the list has to read its rows
  // again.
  list_->tblJV->Refresh();
  list_->Hide();
  list_->Show();
  uitest::ProcessEvents();
  ASSERT_TRUE(list_->Widget()->grab().toImage().save(path));
}

}  // namespace
}  // namespace kt7::ledgertest
