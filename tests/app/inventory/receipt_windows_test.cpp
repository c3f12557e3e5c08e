/*
 * Drives the receipt windows as a user would and compares what they show with what the tables
 * hold. The tests cover the posting dialog, the list with its filter, search, printout and
 * deletion, the editor, and the commands that open the lists. Some call event handlers directly;
 * others send keys and clicks, which needs an active window, a focused control and events
 * processed in between. Modal windows block their caller, so the answers and actions for them are
 * arranged before the step that opens them. The fixture's own table objects then reread the stored
 * rows to confirm the outcome.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>

#include "app/common_ui/item_search.h"
#include "app/common_ui/vendor_search.h"
#include "app/inventory/receipt_editor.h"
#include "app/inventory/receipt_list.h"
#include "app/inventory/receipt_post_window.h"
#include "app/inventory/receipt_report.h"
#include "app/shell/calendar.h"
#include "app/shell/main_commands.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/report/page_model.h"
#include "platform/ui/application.h"
#include "receipt_fixture.h"

namespace kt7 {
namespace {

using inventorytest::Money;

class ReceiptWindowsTest : public inventorytest::ReceiptTest {
 protected:
  // The filter and find windows belong to Application and are looked up by name, so one left over
  // would be found by the next test. Deleting the null that comes back for a window that was not
  // opened does nothing.
  void TearDown() override {
    for (const char* name : {kInvReceiptsFilterWindow, kInvReceiptsFindWindow})
      delete Application->FindForm(name);
    ReceiptTest::TearDown();
  }
  std::vector<std::string> Shown() const { return MessageTexts(); }
  // Walks the rows instead of asking for a record count, so what it counts is what the filter lets
  // through. The cursor is left at the end, and callers have to place it again.
  int ListRows(TfrmInvReceipts* list) {
    int n = 0;
    for (list->tblIReceipt->First(); !list->tblIReceipt->Eof(); list->tblIReceipt->Next()) ++n;
    return n;
  }
  // A missing quantity or cost, or item 0, leaves that field unset. Post runs the editor's line
  // checks, and when they raise, the line is still being inserted, so the caller must cancel it
  // before adding another.
  static void AddLine(TfrmInvReceipt* editor, std::optional<double> qty, int item,
                      std::optional<double> cost) {
    editor->tblIRecDet->Append();
    if (qty) editor->tblIRecDet->FieldByName("QtyReceived")->SetAsFloat(*qty);
    if (item) editor->tblIRecDet->FieldByName("ItemID")->SetAsInteger(item);
    if (cost) editor->tblIRecDet->FieldByName("UnitCost")->SetAsCurrency(Money(*cost));
    editor->tblIRecDet->Post();
  }
  TfrmInvReceipt* NewEditor() {
    auto* editor = CreateForm<TfrmInvReceipt>(Application);
    editor->NewReceipt();
    editor->Show();
    return editor;
  }
  // Rereads first, because the windows write through table objects of their own.
  int Count(TMOVARITable* t) {
    t->Refresh();
    return t->RecordCount();
  }
  std::string Raise(const std::function<void()>& action) { return Raised(action); }
};

// ---- posting window

TEST_F(ReceiptWindowsTest, ThePostingWindowCountsPostsAndEndsWithOK) {
  AddStep1();
  std::unique_ptr<TfrmInvReceiptsPost> dialog(CreateForm<TfrmInvReceiptsPost>(Application));
  EXPECT_EQ(dialog->Caption(), "Post Inventory Receipts");
  EXPECT_EQ(dialog->lblCount->Caption(), "2 receipt(s) to be posted");
  // The handler runs without the dialog being shown, so its outcome is read from ModalResult. The
  // bar ends at 2, one step for each receipt.
  dialog->btnOKClick(nullptr);
  EXPECT_EQ(dialog->ModalResult(), mrOk);
  EXPECT_EQ(dialog->ProgressBar1->Position(), 2);
  EXPECT_TRUE(IsPosted(0));
  EXPECT_EQ(Cost(kA), Money(6));
  EXPECT_EQ(Shown(), std::vector<std::string>{"2 receipt(s) posted."});
  dialog.reset();
  // Nothing waits: the list's closing shows nothing.
  EXPECT_EQ(RunInvReceiptsPost(nullptr, false), mrCancel);
  std::unique_ptr<TfrmInvReceiptsPost> none(CreateForm<TfrmInvReceiptsPost>(Application));
  EXPECT_EQ(none->lblCount->Caption(), "0 receipt(s) to be posted");
  none->btnOKClick(nullptr);
  EXPECT_EQ(none->ModalResult(), mrCancel);
}

TEST_F(ReceiptWindowsTest, AnOpenEditorOrALockedTableStopsThePosting) {
  AddStep1();
  {
    // A bare form with the editor's name is enough, because the conflict is found by window name.
    // It is destroyed at the end of the block, so the second half meets only the lock.
    std::unique_ptr<TForm> editor(new TForm(Application));
    editor->SetName(kInvReceiptEditorWindow);
    std::unique_ptr<TfrmInvReceiptsPost> dialog(CreateForm<TfrmInvReceiptsPost>(Application));
    dialog->btnOKClick(nullptr);
    EXPECT_EQ(dialog->ModalResult(), mrCancel);
    EXPECT_EQ(Shown(), (std::vector<std::string>{
                           "A conflicting program is running...\rPlease close 'Inventory "
                           "Receipt' form"}));
    // Nothing was locked.
    TMOVARITable* probe = Table("IReceipt");
    // Locking succeeds only if the dialog gave up without keeping a lock of its own.
    probe->Open();
    probe->LockTable();
    probe->UnlockTable();
  }
  dialogs_.ClearLog();
  TMOVARITable* other = Table("IBalance");
  other->Open();
  other->LockTable();
  std::unique_ptr<TfrmInvReceiptsPost> dialog(CreateForm<TfrmInvReceiptsPost>(Application));
  // Answers are queued in the order the questions come: the first refusal is retried, the second
  // cancelled, and the resulting lock error is shown as a third message.
  dialogs_.AnswerMessage(mrRetry);
  dialogs_.AnswerMessage(mrCancel);
  dialog->btnOKClick(nullptr);
  EXPECT_EQ(dialog->ModalResult(), mrCancel);
  const auto shown = dialogs_.Messages();
  ASSERT_EQ(shown.size(), 3u);  // asked twice, then the engine's lock error
  EXPECT_EQ(shown[0].text,
            "Unable to lock Item Balance table... this table is being updated by another job.");
  EXPECT_EQ(shown[0].buttons, mbRetryCancel);
  EXPECT_EQ(shown[1].text, shown[0].text);
  EXPECT_NE(shown[2].text, shown[0].text);
  EXPECT_FALSE(IsPosted(0));
  TMOVARITable* receipts = Table("IReceipt");
  receipts->Open();
  receipts->LockTable();  // IReceipt was let go
  receipts->UnlockTable();
}

// ---- list, filter, find, print

class ReceiptListTest : public ReceiptWindowsTest {
 protected:
  // Three receipts are stored before the list opens: 1001 marked as posted by its flag alone, 1002
  // waiting, and 1005 waiting in another warehouse. Posted is set by hand, so no history or
  // balances are involved.
  void SetUp() override {
    ReceiptWindowsTest::SetUp();
    AddStep1();
    AddReceipt(5, "1005", EncodeDate(2024, 2, 10), kV2, 2, {{kB, 1, 2}}, "", 2);
    receipts_->FindKey({0});
    receipts_->Edit();
    receipts_->FieldByName("Posted")->SetAsBoolean(true);
    receipts_->Post();
    list_ = CreateForm<TfrmInvReceipts>(Application);
    list_->Show();
  }
  // Receipts are still waiting in some tests, and closing the list would offer to post them in a
  // modal window. Dropping the close handler first keeps the deletion from running into that.
  void TearDown() override {
    list_->OnClose = nullptr;
    delete list_;
    ReceiptWindowsTest::TearDown();
  }
  // Uses the find window again if a test has opened it already, and returns the text of the
  // refusal it raised.
  std::string Find(const std::string& number) {
    auto* find = dynamic_cast<TfrmInvReceiptsFind*>(Application->FindForm(kInvReceiptsFindWindow));
    if (!find) find = CreateForm<TfrmInvReceiptsFind>(Application);
    find->editReceiptNo->SetText(number);
    return Raised([&] { find->btnOKClick(nullptr); });
  }
  TfrmInvReceipts* list_ = nullptr;
};

TEST_F(ReceiptListTest, TheListShowsReceiptsNewestFirstWithNames) {
  EXPECT_EQ(list_->Caption(), "Inventory Receipts");
  EXPECT_EQ(ListRows(list_), 3);
  TMOVARITable* t = list_->tblIReceipt;
  // Newest first puts 1002 of 11 March on top, the posted 1001 next and 1005 of 10 February last.
  t->First();
  EXPECT_EQ(t->FieldByName("ReceiptNo")->AsString(), "1002");
  EXPECT_EQ(t->FieldByName("Periodppyyyy")->AsString(), "3/2024");
  EXPECT_EQ(t->FieldByName("VendorName")->AsString(), "Domestic Supply");
  EXPECT_EQ(t->FieldByName("WarehouseName")->AsString(), "Our Warehouse");
  EXPECT_EQ(t->FieldByName("ReceiptDate")->DisplayText(), "11 Mar 24");
  EXPECT_EQ(t->FieldByName("Posted")->DisplayText(), "No");
  t->Next();
  EXPECT_EQ(t->FieldByName("Posted")->DisplayText(), "Yes");
  t->Last();
  EXPECT_EQ(t->FieldByName("ReceiptNo")->AsString(), "1005");
  EXPECT_EQ(t->FieldByName("WarehouseName")->AsString(), "North");
  // Once registered, the window name must lead to the list already open and not to a second one.
  // The registration is undone because it would outlast the test.
  RegisterInventoryReceiptWindows();
  EXPECT_EQ(FindOrCreateWindow(kInvReceiptsWindow), list_);
  UnregisterWindowClass(kInvReceiptsWindow);
}

TEST_F(ReceiptListTest, FilterFindAndThePrintoutFollowTheChoices) {
  auto* filter = CreateForm<TfrmInvReceiptsFilter>(Application);
  EXPECT_EQ(filter->Caption(), "Inventory Receipts Filter");
  // FormShow notes the choices as shown, which is what Cancel returns to later on.
  filter->FormShow(nullptr);
  // Of the three receipts, 1001 is posted and 1005 lies in warehouse 2, so a single row passes
  // this filter.
  filter->cboWarehouse->SetKeyValue(1);
  filter->rgPosted->SetItemIndex(1);  // No
  filter->btnOKClick(nullptr);
  EXPECT_EQ(list_->tblIReceipt->Filter(), "(WarehouseID = 1) AND (Posted = false)");
  EXPECT_EQ(list_->Caption(), "Inventory Receipts (Filtered)");
  EXPECT_TRUE(list_->mnuFilter->Checked());
  EXPECT_EQ(ListRows(list_), 1);

  // Found only among the rows the filter lets through.
  EXPECT_EQ(Find("1002"), "");
  EXPECT_EQ(list_->tblIReceipt->FieldByName("ReceiptID")->AsInteger(), 1);
  EXPECT_EQ(Find("1005"), "Receipt '1005' not found");
  EXPECT_EQ(Find(""), "");

  // The printout follows the filter.
  {
    TrptInvReceipts report(nullptr, list_->tblIReceipt->Filter());
    const TPageModel model = report.Prepare();
    // Collects the texts of all pages; the page model can be searched without drawing or printing
    // anything.
    std::vector<std::string> texts;
    for (const TReportPage& page : model.Pages())
      for (const PageText* text : page.Texts()) texts.push_back(text->text);
    auto has = [&](const std::string& s) {
      return std::find(texts.begin(), texts.end(), s) != texts.end();
    };
    for (const char* s : {"Inventory Receipts", "Receipt no.", "1002", "P77", "Domestic Supply",
                          "Our Warehouse", "No", "3/2024", "11 Mar 24"})
      EXPECT_TRUE(has(s)) << s << " in " << ::testing::PrintToString(texts);
    // Both are stored but filtered out, so the report must not have read past the filter.
    EXPECT_FALSE(has("1001"));
    EXPECT_FALSE(has("1005"));
  }

  filter->FormShow(nullptr);
  // A null warehouse drops its condition, leaving only the one on Posted.
  filter->cboWarehouse->SetKeyValue(Variant::Null());
  filter->rgPosted->SetItemIndex(0);  // Yes
  filter->btnOKClick(nullptr);
  EXPECT_EQ(list_->tblIReceipt->Filter(), "(Posted = true)");
  // Cancel puts back what the dialog showed.
  filter->FormShow(nullptr);
  // The choice moves from Yes to the third entry, and Cancel must bring Yes back.
  filter->rgPosted->SetItemIndex(2);
  filter->btnCancelClick(nullptr);
  EXPECT_EQ(filter->rgPosted->ItemIndex(), 0);
  // Reset followed by OK removes the filter, after which 1005, refused before, is found.
  filter->btnResetClick(nullptr);
  filter->btnOKClick(nullptr);
  EXPECT_FALSE(list_->tblIReceipt->Filtered());
  EXPECT_FALSE(list_->mnuFilter->Checked());
  EXPECT_EQ(list_->Caption(), "Inventory Receipts");
  EXPECT_EQ(ListRows(list_), 3);
  EXPECT_EQ(Find("1005"), "");
}

TEST_F(ReceiptListTest, DeleteAsksThenRefusesAPostedReceiptOrDeletesItWithItsLines) {
  ASSERT_TRUE(list_->tblIReceipt->Locate("ReceiptID", 0, {}));
  // The answer is set up before the click because the question is modal. The question comes first
  // and the posted state is checked after it, so the refusal arrives even though the user agreed.
  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(Raised([&] { list_->DocumentDeleteClick(nullptr); }),
            "Unable to delete receipt '1001'...\rIt has already been posted");
  EXPECT_EQ(Shown()[0], "Delete receipt '1001'?");
  ASSERT_TRUE(list_->tblIReceipt->Locate("ReceiptID", 1, {}));
  dialogs_.AnswerMessage(mrCancel);
  list_->DocumentDeleteClick(nullptr);
  EXPECT_EQ(ListRows(list_), 3);
  // Counting the rows left the cursor at the end, so the receipt has to be located again.
  ASSERT_TRUE(list_->tblIReceipt->Locate("ReceiptID", 1, {}));
  dialogs_.AnswerMessage(mrOk);
  list_->DocumentDeleteClick(nullptr);
  EXPECT_EQ(ListRows(list_), 2);
  // The range on receipt 1 must be empty: its lines went with the header.
  lines_->SetRange({1}, {1});
  EXPECT_EQ(lines_->RecordCount(), 0);
  lines_->CancelRange();
}

TEST_F(ReceiptListTest, ClosingOffersThePostingOnlyWhileReceiptsWait) {
  // Shared with the handler, so that the test can tell whether the window really opened.
  auto seen = std::make_shared<bool>(false);
  // Close does not return while the posting window is modal, so the click on its OK button is
  // arranged beforehand. The count is 2 because 1001 is already posted.
  shelltest::WhenModal(
      kInvReceiptsPostWindow,
      [](TForm* f) {
        auto* post = static_cast<TfrmInvReceiptsPost*>(f);
        EXPECT_EQ(post->lblCount->Caption(), "2 receipt(s) to be posted");
        post->btnOK->Click();
      },
      seen);
  list_->Close();
  EXPECT_TRUE(*seen);
  EXPECT_TRUE(IsPosted(1));
  EXPECT_TRUE(IsPosted(5));
  EXPECT_EQ(Shown(), std::vector<std::string>{"2 receipt(s) posted."});
  dialogs_.ClearLog();
  // Now only a receipt whose vendor is gone waits: closing is quiet.
  AddReceipt(8, "1008", EncodeDate(2024, 3, 8), 42, 1, {{kA, 1, 1}});
  list_->Show();
  list_->Close();
  EXPECT_TRUE(Shown().empty());
  EXPECT_FALSE(IsPosted(8));
}

// ---- editor

TEST_F(ReceiptWindowsTest, ANewReceiptIsNumberedAndStoredWithItsLines) {
  TfrmInvReceipt* editor = NewEditor();
  EXPECT_EQ(editor->Caption(), "New Inventory Receipt");
  TMOVARITable* r = editor->tblIReceipt;
  EXPECT_EQ(r->FieldByName("ReceiptNo")->AsString(), "1001");
  EXPECT_EQ(r->FieldByName("ReceiptID")->AsInteger(), 0);
  EXPECT_EQ(r->FieldByName("GLPeriod")->AsInteger(), 3);
  EXPECT_EQ(editor->editYear->Text(), "2024");  // shown whole, typed as two digits
  // Setting the field, not the box, is enough: the editor follows with its caption and the vendor
  // number.
  r->FieldByName("VendorID")->SetAsInteger(kV1);
  EXPECT_EQ(editor->Caption(), "Receipt 1001");
  EXPECT_EQ(editor->editVendorNo->Text(), "V1");
  r->FieldByName("WarehouseID")->SetAsInteger(1);
  // No lines yet.
  EXPECT_EQ(Raise([&] { editor->btnOKClick(nullptr); }), "Quantities have not been entered");
  AddLine(editor, -5, kA, 2);  // a reversal is a negative quantity
  EXPECT_EQ(Raise([&] { AddLine(editor, 1, kB, -0.01); }),
            "Field 'Unit Cost' must not be less than zero...\rMake changes or press Esc to undo");
  editor->tblIRecDet->Cancel();
  EXPECT_EQ(Raise([&] { AddLine(editor, {}, kB, 1); }),
            "Field 'Quantity' must have a value...\rMake changes or press Esc to undo");
  editor->tblIRecDet->Cancel();
  AddLine(editor, 3, kB, 1.5);
  editor->btnOKClick(nullptr);
  EXPECT_EQ(Count(receipts_), 1);
  lines_->Refresh();
  // The two refused lines used up no numbers, so the line for B is number 2, right after the
  // reversal.
  ASSERT_TRUE(lines_->FindKey({0, 2}));
  EXPECT_EQ(lines_->FieldByName("ItemID")->AsInteger(), kB);
}

// OK puts the open list on the receipt it stored, a new one included.
TEST_F(ReceiptWindowsTest, OKPutsTheListOnTheStoredReceipt) {
  AddReceipt(4, "1004", EncodeDate(2024, 3, 4), kV1, 1, {{kA, 1, 1}});
  auto* list = CreateForm<TfrmInvReceipts>(Application);
  list->Show();
  TfrmInvReceipt* editor = NewEditor();
  editor->tblIReceipt->FieldByName("VendorID")->SetAsInteger(kV1);
  editor->tblIReceipt->FieldByName("WarehouseID")->SetAsInteger(1);
  AddLine(editor, 2, kA, 3);
  // Moves the list before OK, so that finding 1001 current afterwards is the editor's doing.
  // Number 1001 is the counter's first; receipt 1004 was stored without touching the counter.
  list->tblIReceipt->Last();
  editor->btnOKClick(nullptr);
  // Events still queued after OK are handled before the list is read.
  uitest::ProcessEvents();
  EXPECT_EQ(list->tblIReceipt->FieldByName("ReceiptNo")->AsString(), "1001");
  EXPECT_EQ(ListRows(list), 2);
  // A stored receipt changed and stored again.
  list->tblIReceipt->Locate("ReceiptNo", Variant("1004"), {});
  editor = CreateForm<TfrmInvReceipt>(Application);
  // The new receipt took ID 0, the first the counter gives. The list was put on 1004, so OK has to
  // bring it back to 1001.
  ASSERT_TRUE(editor->OpenReceipt(0));
  editor->Show();
  editor->tblIReceipt->Edit();
  editor->tblIReceipt->FieldByName("PurchaseOrderNo")->SetAsString("P9");
  editor->btnOKClick(nullptr);
  uitest::ProcessEvents();
  EXPECT_EQ(list->tblIReceipt->FieldByName("ReceiptNo")->AsString(), "1001");
  EXPECT_EQ(list->tblIReceipt->FieldByName("PurchaseOrderNo")->AsString(), "P9");
  // Two receipts are waiting, so the handler is dropped before the deletion to keep the posting
  // offer away.
  list->OnClose = nullptr;
  delete list;
}

TEST_F(ReceiptWindowsTest, TwoDigitYearsAndTheHeaderChecks) {
  TfrmInvReceipt* editor = NewEditor();
  // Entering the box shortens 2024 to 24 for typing, and leaving it writes the whole year to the
  // field: 49 becomes 2049 and 50 becomes 1950.
  editor->editYearEnter(nullptr);
  EXPECT_EQ(editor->editYear->Text(), "24");
  editor->editYear->SetText("49");
  editor->editYearExit(nullptr);
  EXPECT_EQ(editor->tblIReceipt->FieldByName("GLYear")->AsInteger(), 2049);
  EXPECT_EQ(editor->editYear->Text(), "2049");
  editor->editYear->SetText("50");
  editor->editYearExit(nullptr);
  EXPECT_EQ(editor->tblIReceipt->FieldByName("GLYear")->AsInteger(), 1950);
  editor->editYear->SetText("100");
  EXPECT_EQ(Raise([&] { editor->editYearExit(nullptr); }),
            "Period invalid...\rEnter year as 2 digits");
  editor->editYear->SetText("24");
  editor->editYearExit(nullptr);
  EXPECT_EQ(Raise([&] { editor->btnOKClick(nullptr); }), "Field 'Vendor' must have a value");
  editor->tblIReceipt->FieldByName("VendorID")->SetAsInteger(kV1);
  editor->tblIReceipt->FieldByName("WarehouseID")->SetAsInteger(1);
  AddLine(editor, 1, kA, 1);
  // The vendor is deleted meanwhile.
  ASSERT_TRUE(vendors_->FindKey({kV1}));
  // Deleted through another table object after the editor accepted it, so OK has to look the
  // vendor up again and not rely on the earlier choice.
  vendors_->Delete();
  EXPECT_EQ(Raise([&] { editor->btnOKClick(nullptr); }), "Vendor no longer exists");
  // A suspended vendor cannot be chosen.
  ASSERT_TRUE(vendors_->FindKey({kV2}));
  vendors_->Edit();
  vendors_->FieldByName("Suspended")->SetAsBoolean(true);
  vendors_->Post();
  // The shared lookup table may still hold the old row; it is reread so that the check sees the
  // suspension.
  lookups_->tblVendor->Refresh();
  EXPECT_EQ(Raise([&] { editor->tblIReceipt->FieldByName("VendorID")->SetAsInteger(kV2); }),
            "Vendor 'V2: Foreign Supply' has been suspended");
  editor->btnCancelClick(nullptr);
}

TEST_F(ReceiptWindowsTest, CancelOnANewReceiptLeavesNothingButTheCountersMovedOn) {
  TfrmInvReceipt* editor = NewEditor();
  editor->tblIReceipt->FieldByName("VendorID")->SetAsInteger(kV1);
  for (int i = 1; i <= 3; ++i) AddLine(editor, i, kA, i);
  // Lines are in the table as soon as they are entered, so Cancel has to delete them again.
  EXPECT_EQ(Count(lines_), 3);
  editor->btnCancelClick(nullptr);
  EXPECT_EQ(Count(lines_), 0);
  EXPECT_EQ(Count(receipts_), 0);
  TfrmInvReceipt* next = NewEditor();
  // The cancelled receipt had number 1001 and ID 0; neither is given out again, so cancelled
  // receipts leave gaps.
  EXPECT_EQ(next->tblIReceipt->FieldByName("ReceiptNo")->AsString(), "1002");
  EXPECT_EQ(next->tblIReceipt->FieldByName("ReceiptID")->AsInteger(), 1);
  next->btnCancelClick(nullptr);
}

TEST_F(ReceiptWindowsTest, CancelAfterChangingAStoredReceiptBringsBackItsLines) {
  AddReceipt(4, "1004", EncodeDate(2024, 3, 4), kV1, 1, {{kA, 1, 1}, {kB, 2, 2}, {kA, 3, 3}});
  auto* editor = CreateForm<TfrmInvReceipt>(Application);
  ASSERT_TRUE(editor->OpenReceipt(4));
  editor->Show();
  EXPECT_EQ(editor->Caption(), "Receipt 1004");
  TMOVARITable* l = editor->tblIRecDet;
  l->First();
  l->Edit();
  l->FieldByName("QtyReceived")->SetAsFloat(50);
  l->Post();
  // Changing a line puts the header into edit as well, although no header field was touched.
  EXPECT_EQ(editor->tblIReceipt->State(), dsEdit);
  l->Next();
  l->Delete();
  AddLine(editor, 9, kB, 9);
  lines_->Refresh();
  ASSERT_TRUE(lines_->FindKey({4, 4}));  // numbered after the largest Seq
  editor->btnCancelClick(nullptr);
  lines_->Refresh();
  lines_->SetRange({4}, {4});
  std::vector<std::pair<int, double>> rows;
  for (lines_->First(); !lines_->Eof(); lines_->Next())
    rows.emplace_back(lines_->FieldByName("Seq")->AsInteger(),
                      lines_->FieldByName("QtyReceived")->AsFloat());
  lines_->CancelRange();
  EXPECT_EQ(rows, (std::vector<std::pair<int, double>>{{1, 1}, {2, 2}, {3, 3}}));
}

TEST_F(ReceiptWindowsTest, APostedReceiptRefusesEveryChange) {
  AddReceipt(4, "1004", EncodeDate(2024, 3, 4), kV1, 1, {{kA, 1, 1}});
  ASSERT_TRUE(receipts_->FindKey({4}));
  receipts_->Edit();
  receipts_->FieldByName("Posted")->SetAsBoolean(true);
  receipts_->Post();
  auto* editor = CreateForm<TfrmInvReceipt>(Application);
  ASSERT_TRUE(editor->OpenReceipt(4));
  editor->Show();
  EXPECT_TRUE(editor->lblPosted->Visible());
  // EAbort ends the action quietly after the message was shown, and both refused changes show it,
  // hence the two entries below.
  EXPECT_THROW(editor->tblIReceipt->Edit(), EAbort);
  EXPECT_THROW(editor->tblIRecDet->Append(), EAbort);
  ASSERT_EQ(Shown().size(), 2u);
  EXPECT_EQ(Shown()[0],
            "Posted receipts cannot be changed...\r\rTo undo a receipt after posting, you must "
            "\"reverse\" it (enter it again with the opposite amount).");
  EXPECT_EQ(Count(lines_), 1);
  editor->btnCancelClick(nullptr);
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

TEST_F(ReceiptWindowsTest, DateKeysTheCalendarAndTheGridKeys) {
  // A fixed day makes the new receipt's date, and the steps counted from it, predictable.
  FixedClock today(EncodeDate(2024, 3, 20));
  TfrmInvReceipt* editor = NewEditor();
  TField* date = editor->tblIReceipt->FieldByName("ReceiptDate");
  EXPECT_EQ(date->AsDateTime(), EncodeDate(2024, 3, 20));
  // The key is passed by reference and set to 0 once handled, so the character does not reach the
  // box as text. It has to be set again before the next call.
  char key = '+';
  editor->editDateKeyPress(nullptr, key);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(date->AsDateTime(), EncodeDate(2024, 3, 21));
  key = '-';
  editor->editDateKeyPress(nullptr, key);
  editor->editDateKeyPress(nullptr, key = '-');
  EXPECT_EQ(date->AsDateTime(), EncodeDate(2024, 3, 19));

  std::unique_ptr<TfrmCalendar> calendar(CreateForm<TfrmCalendar>(Application));
  // The editor uses the calendar through this global pointer. It is cleared again below because
  // the form dies with the test.
  frmCalendar = calendar.get();
  auto seen = std::make_shared<bool>(false);
  shelltest::WhenModal(
      "frmCalendar",
      [](TForm* f) {
        auto* c = static_cast<TfrmCalendar*>(f);
        EXPECT_EQ(c->Caption(), "Receipt Date");
        // The calendar opens on the receipt's present date, and its OK writes the chosen one back.
        EXPECT_EQ(c->GetDate(), EncodeDate(2024, 3, 19));
        c->SetDate(EncodeDate(2024, 3, 2));
        c->btnOK->Click();
      },
      seen);
  editor->btnDateClick(nullptr);
  frmCalendar = nullptr;
  EXPECT_TRUE(*seen);
  EXPECT_EQ(date->AsDateTime(), EncodeDate(2024, 3, 2));

  // Page Down appends a line; Delete in the item column empties its item.
  TKey page_down = VK_NEXT;
  editor->DBGrid1KeyDown(nullptr, page_down, {});
  EXPECT_EQ(editor->tblIRecDet->State(), dsInsert);
  editor->tblIRecDet->FieldByName("ItemID")->SetAsInteger(kA);
  editor->DBGrid1->SetSelectedIndex(1);
  TKey del = VK_DELETE;
  editor->DBGrid1KeyDown(nullptr, del, {});
  EXPECT_TRUE(editor->tblIRecDet->FieldByName("ItemID")->IsNull());
  editor->btnCancelClick(nullptr);
  // The line was still being inserted, and Cancel drops it with the receipt.
  EXPECT_EQ(Count(lines_), 0);
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

TEST_F(ReceiptWindowsTest, AKeyInTheVendorBoxOpensTheVendorSearch) {
  TfrmInvReceipt* editor = NewEditor();
  // The pop-up is shared; an earlier caller let it take suspended vendors.
  VendorSearch()->AllowSuspended = true;
  auto seen = std::make_shared<bool>(false);
  // The handler runs while the key press below is still being handled, since the search is modal.
  // It must find suspended vendors shut out again, whatever the last user of the shared window had
  // set.
  shelltest::WhenModal(
      "frmVendorSearch",
      [editor](TForm* f) {
        auto* search = static_cast<TfrmVendorSearch*>(f);
        EXPECT_EQ(search->Caption(), "Vendor");
        EXPECT_EQ(search->OpeningKey, 'F');
        EXPECT_FALSE(search->AllowSuspended);
        // Just below the vendor number box.
        const TControl* box = editor->editVendorNo;
        // The expected place is the editor's corner, plus its caption and frame (height less
        // client height), plus the position of the box inside the form.
        EXPECT_EQ(search->Left(), editor->Left() + box->Left() + 4);
        EXPECT_EQ(search->Top(), editor->Top() + editor->Height() - editor->ClientHeight() +
                                     box->Top() + box->Height() - 3);
        search->LocateVendor(2);
        search->btnOK->Click();
      },
      seen);
  char key = 'F';
  editor->editVendorNoKeyPress(nullptr, key);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(editor->tblIReceipt->FieldByName("VendorID")->AsInteger(), kV2);
  EXPECT_EQ(editor->editVendorNo->Text(), "V2");
  EXPECT_EQ(editor->Caption(), "Receipt 1001");
  editor->btnCancelClick(nullptr);
}

// Ctrl+Enter or a click in the vendor box opens the vendor search without a
// key, and OK there takes the vendor; on a posted receipt, whose vendor box
// is read-only, neither opens it. Ctrl+Enter never moves on as Enter does.
TEST_F(ReceiptWindowsTest, CtrlEnterOrAClickInTheVendorBoxOpensTheVendorSearch) {
  AddReceipt(4, "1004", EncodeDate(2024, 3, 4), kV1, 1, {{kA, 1, 1}});
  // Receipt 4 gets its posted flag by hand, which is all the two posted cases need.
  ASSERT_TRUE(receipts_->FindKey({4}));
  receipts_->Edit();
  receipts_->FieldByName("Posted")->SetAsBoolean(true);
  receipts_->Post();
  const struct {
    const char* name;
    bool click;
    bool posted;
  } cases[] = {{"Ctrl+Enter", false, false},
               {"click", true, false},
               {"Ctrl+Enter on a posted receipt", false, true},
               {"click on a posted receipt", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.ClearLog();
    TfrmInvReceipt* editor = nullptr;
    if (c.posted) {
      editor = CreateForm<TfrmInvReceipt>(Application);
      ASSERT_TRUE(editor->OpenReceipt(4));
      editor->Show();
    } else {
      editor = NewEditor();
    }
    // Chooses the second vendor in a search that opens; one that never opens
    // leaves nothing waiting for a later case.
    auto opened = std::make_shared<bool>(false);
    QTimer chooser;
    // Polls every 10 ms while the key or click is processed. The timer goes on firing inside the
    // search's own event loop, which is why it can press OK there. The flag is shared so that the
    // test can read it afterwards.
    QObject::connect(&chooser, &QTimer::timeout, [opened] {
      auto* search = dynamic_cast<TfrmVendorSearch*>(Application->FindForm("frmVendorSearch"));
      // The search form may exist without being open, since the window is shared, so only a modal
      // and visible one counts.
      if (search == nullptr || !search->Modal() || !search->Widget()->isVisible()) return;
      *opened = true;
      EXPECT_EQ(search->OpeningKey, 0);
      search->LocateVendor(2);
      search->btnOK->Click();
    });
    chooser.start(10);
    // Keys reach the box only when its window is active and the box has the focus.
    uitest::Activate(editor);
    editor->FocusControl(editor->editVendorNo);
    uitest::ProcessEvents();
    if (c.click)
      uitest::Click(editor->editVendorNo);
    else
      uitest::PressKey(Qt::Key_Return, Qt::ControlModifier);
    chooser.stop();
    EXPECT_EQ(*opened, !c.posted);
    // A search that opened leaves V2 on the receipt; a posted receipt keeps V1.
    EXPECT_EQ(editor->tblIReceipt->FieldByName("VendorID")->AsInteger(), c.posted ? kV1 : kV2);
    EXPECT_EQ(editor->editVendorNo->Text(), c.posted ? "V1" : "V2");
    EXPECT_EQ(editor->ActiveControl(), editor->editVendorNo);
    EXPECT_TRUE(Shown().empty()) << ::testing::PrintToString(Shown());
    editor->btnCancelClick(nullptr);
    uitest::ProcessEvents();
  }
}

TEST_F(ReceiptWindowsTest, ClosingAsksOnlyWhenSomethingWasChanged) {
  // An untouched new receipt (lines may have been entered) closes quietly.
  TfrmInvReceipt* editor = NewEditor();
  // The line goes into the table without marking the new receipt as changed, so closing asks
  // nothing and removes the line.
  AddLine(editor, 1, kA, 1);
  // The handler reports its decision through this argument: caNone keeps the window open.
  TCloseAction action = TCloseAction::caHide;
  editor->FormClose(nullptr, action);
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(Count(lines_), 0);
  // A changed one asks; Cancel keeps it open, No drops the changes.
  editor = NewEditor();
  editor->tblIReceipt->FieldByName("PurchaseOrderNo")->SetAsString("P1");
  dialogs_.AnswerMessage(mrCancel);
  action = TCloseAction::caHide;
  editor->FormClose(nullptr, action);
  EXPECT_EQ(action, TCloseAction::caNone);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Do you want to save changes?"}));
  dialogs_.AnswerMessage(mrNo);
  editor->FormClose(nullptr, action);
  EXPECT_EQ(Count(receipts_), 0);
}

// A user's line: quantity typed, item through the ellipsis and the item
// search, unit cost typed, Enter to the next line.
TEST_F(ReceiptWindowsTest, ALineIsTypedInTheGridWithTheItemFromTheSearch) {
  TfrmInvReceipt* editor = NewEditor();
  editor->tblIReceipt->FieldByName("VendorID")->SetAsInteger(kV1);
  editor->tblIReceipt->FieldByName("WarehouseID")->SetAsInteger(1);
  uitest::Activate(editor);
  editor->DBGrid1->SetFocus();
  uitest::ProcessEvents();
  // Typing starts a new line, and Enter stores the quantity in it and moves to column 1, the item;
  // the line is not posted yet.
  uitest::TypeText("4");
  uitest::PressKey(Qt::Key_Return);
  EXPECT_EQ(editor->DBGrid1->SelectedIndex(), 1);
  EXPECT_EQ(editor->tblIRecDet->State(), dsInsert);
  EXPECT_EQ(editor->tblIRecDet->FieldByName("QtyReceived")->AsFloat(), 4);
  auto seen = std::make_shared<bool>(false);
  shelltest::WhenModal(
      kItemSearchWindow,
      [](TForm* f) {
        auto* search = static_cast<TfrmItemSearch*>(f);
        EXPECT_EQ(search->Caption(), "Item");
        search->LocateItem(2);
        search->btnOK->Click();
      },
      seen);
  // Stands for a click on the ellipsis in the cell. The quantity typed before must survive the
  // search.
  editor->DBGrid1->OnEditButtonClick(editor->DBGrid1);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(editor->tblIRecDet->FieldByName("ItemNo")->AsString(), "1002");
  EXPECT_EQ(editor->tblIRecDet->FieldByName("QtyReceived")->AsFloat(), 4);
  // The search took the focus, so the editor is activated again. Column 3 is the unit cost.
  uitest::Activate(editor);
  editor->DBGrid1->SetFocus();
  editor->DBGrid1->SetSelectedIndex(3);
  uitest::ProcessEvents();
  uitest::TypeText("2.5");
  // Enter after the unit cost posts the line, which is why it can be found under receipt 0 and Seq
  // 1 before OK.
  uitest::PressKey(Qt::Key_Return);
  uitest::ProcessEvents();
  EXPECT_TRUE(Shown().empty()) << ::testing::PrintToString(Shown());
  EXPECT_EQ(editor->tblIRecDet->RecordCount(), 1);
  lines_->Refresh();
  ASSERT_TRUE(lines_->FindKey({0, 1}));
  EXPECT_EQ(lines_->FieldByName("QtyReceived")->AsFloat(), 4);
  EXPECT_EQ(lines_->FieldByName("ItemID")->AsInteger(), kB);
  EXPECT_EQ(lines_->FieldByName("UnitCost")->AsCurrency(), Money(2.5));
  editor->btnOKClick(nullptr);
  EXPECT_EQ(Count(receipts_), 1);
}

// An item number typed at full speed into the item cell, every key queued
// before the first is handled, is taken whole by Tab (which goes on to the
// next cell) or Enter; a number naming no item is refused with the cell's
// message and leaves the line's item empty.
TEST_F(ReceiptWindowsTest, AnItemTypedAtFullSpeedIsTakenExactly) {
  const struct {
    const char* typed;
    int item;  // 0: refused
    // Where the selection must be afterwards: Tab after a good number moves from 1 to 2, Enter
    // stays on 1, and so does a refusal.
    int column;
  } cases[] = {{"1002\t", kB, 2}, {"1001\r", kA, 1}, {"1009\t", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dialogs_.ClearLog();
    TfrmInvReceipt* editor = NewEditor();
    editor->tblIReceipt->FieldByName("VendorID")->SetAsInteger(kV1);
    editor->tblIReceipt->FieldByName("WarehouseID")->SetAsInteger(1);
    uitest::Activate(editor);
    editor->DBGrid1->SetFocus();
    editor->DBGrid1->SetSelectedIndex(1);
    uitest::ProcessEvents();
    // The keys go to whatever has the focus, which in the grid may be a cell's edit box rather
    // than the grid itself.
    uitest::TypeAtFullSpeed(uitest::KeyTarget(), QString::fromLatin1(c.typed));
    // If the first key brings up a search, the last one must have ended it.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (c.item != 0) {
      EXPECT_TRUE(Shown().empty()) << ::testing::PrintToString(Shown());
      EXPECT_EQ(editor->tblIRecDet->FieldByName("ItemID")->AsInteger(), c.item);
    } else {
      EXPECT_EQ(Shown(), std::vector<std::string>{kReceiptItemNotFound});
      EXPECT_TRUE(editor->tblIRecDet->FieldByName("ItemID")->IsNull());
    }
    EXPECT_EQ(editor->DBGrid1->SelectedIndex(), c.column);
    editor->btnCancelClick(nullptr);
    uitest::ProcessEvents();
  }
}

// A vendor number ended by Tab or Enter typed at full speed takes exactly
// that vendor (Tab then leaves the box); a number naming no vendor is
// refused with the box's message.
TEST_F(ReceiptWindowsTest, AVendorNumberTypedAtFullSpeedIsTakenOrRefused) {
  const struct {
    const char* typed;
    int vendor;  // 0: refused
  } cases[] = {{"V2\t", kV2}, {"V1\r", kV1}, {"V9\t", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dialogs_.ClearLog();
    TfrmInvReceipt* editor = NewEditor();
    uitest::Activate(editor);
    editor->FocusControl(editor->editVendorNo);
    uitest::ProcessEvents();
    uitest::TypeAtFullSpeed(editor->editVendorNo->Widget(), QString::fromLatin1(c.typed));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (c.vendor != 0) {
      EXPECT_TRUE(Shown().empty()) << ::testing::PrintToString(Shown());
      EXPECT_EQ(editor->tblIReceipt->FieldByName("VendorID")->AsInteger(), c.vendor);
      // typed[2] is the key that ends the number. Tab has to leave the box; for Enter the focus is
      // not checked here.
      if (c.typed[2] == '\t') {
        EXPECT_FALSE(editor->editVendorNo->Focused());
      }
    } else {
      EXPECT_EQ(Shown(), std::vector<std::string>{"Vendor not found"});
      EXPECT_TRUE(editor->tblIReceipt->FieldByName("VendorID")->IsNull());
    }
    editor->btnCancelClick(nullptr);
    uitest::ProcessEvents();
  }
}

// Keys typed faster than the window answers them: all are queued before the
// first is handled, and each goes to what has the focus when it is handled,
// as the window system delivers them.
void TypeKeysAtFullSpeed(const std::vector<std::pair<int, QString>>& keys) {
  // Each key becomes its own queued call with its code and text copied, and nothing is delivered
  // until the events are processed below. If a press opens a modal window, the calls still queued
  // run in that window's event loop, so the remaining keys go there. A key that finds no target is
  // dropped.
  for (const auto& [key, text] : keys)
    QMetaObject::invokeMethod(
        qApp,
        [key, text] {
          QWidget* target = uitest::KeyTarget();
          if (target == nullptr) return;
          QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
          QApplication::sendEvent(target, &press);
          QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
          QApplication::sendEvent(target, &release);
        },
        Qt::QueuedConnection);
  uitest::ProcessEvents();
}

// Page Down outside the grid goes to its first line and column, in the grid
// it appends a line there; the keys typed right behind it land in that cell.
TEST_F(ReceiptWindowsTest, PageDownAndTheKeysTypedBehindItReachTheGridsFirstColumn) {
  const struct {
    const char* from;
    bool in_grid;
    int seq;  // the line typed into; 0: a new line
  } cases[] = {{"the date box", false, 1}, {"the grid", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    AddReceipt(4, "1004", EncodeDate(2024, 3, 4), kV1, 1, {{kA, 1, 1}, {kB, 2, 2}});
    auto* editor = CreateForm<TfrmInvReceipt>(Application);
    ASSERT_TRUE(editor->OpenReceipt(4));
    editor->Show();
    uitest::Activate(editor);
    // Each case starts away from the place Page Down should reach: on the last line with the date
    // box focused, or in column 2 of the grid.
    if (c.in_grid) {
      editor->DBGrid1->SetFocus();
      editor->tblIRecDet->First();
      editor->DBGrid1->SetSelectedIndex(2);
    } else {
      editor->tblIRecDet->Last();
      editor->FocusControl(editor->editDate);
    }
    uitest::ProcessEvents();
    // The 7 must land in the quantity, column 0, and Tab then moves on to column 1.
    TypeKeysAtFullSpeed({{Qt::Key_PageDown, QString()},
                         {Qt::Key_7, QStringLiteral("7")},
                         {Qt::Key_Tab, QStringLiteral("\t")}});
    EXPECT_TRUE(editor->DBGrid1->Widget()->isAncestorOf(QApplication::focusWidget()) ||
                editor->DBGrid1->Focused());
    // Outside the grid the first line is edited, so the state is dsEdit; in the grid a line is
    // appended, and its Seq is null because it has not been numbered yet.
    EXPECT_EQ(editor->tblIRecDet->State(), c.seq == 0 ? dsInsert : dsEdit);
    TField* seq = editor->tblIRecDet->FieldByName("Seq");
    if (c.seq == 0)
      EXPECT_TRUE(seq->IsNull());
    else
      EXPECT_EQ(seq->AsInteger(), c.seq);
    EXPECT_EQ(editor->tblIRecDet->FieldByName("QtyReceived")->AsFloat(), 7);
    EXPECT_EQ(editor->DBGrid1->SelectedIndex(), 1);
    EXPECT_TRUE(Shown().empty()) << ::testing::PrintToString(Shown());
    editor->btnCancelClick(nullptr);
    uitest::ProcessEvents();
    EXPECT_EQ(Count(lines_), 2);
    // The next case adds receipt 4 again, so its rows are removed to keep the keys free.
    lines_->First();
    while (!lines_->Eof()) lines_->Delete();
    receipts_->First();
    while (!receipts_->Eof()) receipts_->Delete();
  }
}

// Shift+Tab in the first column goes back to the warehouse list from the
// first line only, however the cursor came there; elsewhere it stays in the
// grid.
TEST_F(ReceiptWindowsTest, ShiftTabFromTheFirstLineGoesBackToTheWarehouse) {
  TfrmInvReceipt* editor = NewEditor();
  editor->tblIReceipt->FieldByName("VendorID")->SetAsInteger(kV1);
  editor->tblIReceipt->FieldByName("WarehouseID")->SetAsInteger(1);
  AddLine(editor, 1, kA, 5);
  AddLine(editor, 2, kB, 5);
  uitest::Activate(editor);
  editor->DBGrid1->SetFocus();
  // On the last line Shift+Tab in column 0 must not reach the warehouse list.
  editor->tblIRecDet->Last();
  editor->DBGrid1->SetSelectedIndex(0);
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_FALSE(editor->cboWarehouse->Focused());
  editor->DBGrid1->SetFocus();
  // The first line is reached by the Up key here and not by a call on the table, so the editor has
  // to go by where the cursor stands.
  uitest::PressKey(Qt::Key_Up);
  editor->DBGrid1->SetSelectedIndex(0);
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(editor->cboWarehouse->Focused());
  editor->btnCancelClick(nullptr);
  uitest::ProcessEvents();
}

// Enter typed at full speed in the header moves on to the next box as Tab
// does; from the vendor box holding a vendor it goes on to the warehouse
// list, and a vendor number typed there is taken by the search it opens
// without moving on. The adjustment has no vendor rule.
TEST_F(ReceiptWindowsTest, EnterInTheHeaderMovesOnAtFullSpeed) {
  const struct {
    const char* name;
    bool receipt;
    const char* from;  // the box Enter is typed in
    bool vendor;       // the receipt has a vendor already
    const char* typed;
    const char* to;  // the box that has the focus afterwards
    int vendor_id;   // the receipt's vendor afterwards
    int date_step;   // days the date moved (a "+" typed behind Enter reached the date box)
  } cases[] = {
      {"receipt no.", true, "editReceiptNo", false, "\r+", "editDate", 0, 1},
      {"vendor chosen", true, "editVendorNo", true, "\r", "cboWarehouse", kV1, 0},
      {"vendor empty", true, "editVendorNo", false, "\r", "cboVendor", 0, 0},
      // The Enter that ends the search is the search's own.
      {"vendor typed", true, "editVendorNo", false, "V2\r", "editVendorNo", kV2, 0},
      {"purchase order", true, "editPO", true, "\r", "cboWarehouse", kV1, 0},
      {"description", false, "editDescription", false, "\r++", "editDate", 0, 2},
  };
  // The date moves are counted from this day: one + typed behind Enter gives 21 March, two give 22
  // March.
  FixedClock today(EncodeDate(2024, 3, 20));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.ClearLog();
    // Both kinds of document share this base class, so one loop can drive the receipt and the
    // adjustment editor.
    TStockDocumentEditor* editor =
        NewStockEditor(c.receipt ? TStockDocument::Receipts : TStockDocument::Adjustments);
    editor->NewDocument();
    editor->Show();
    if (c.vendor) {
      editor->tblHeader->FieldByName("VendorID")->SetAsInteger(kV1);
      editor->editVendorNoExit(nullptr);
    }
    uitest::Activate(editor);
    auto* from = dynamic_cast<TWinControl*>(editor->FindComponent(c.from));
    ASSERT_NE(from, nullptr);
    editor->FocusControl(from);
    uitest::ProcessEvents();
    std::vector<std::pair<int, QString>> keys;
    // The return character needs its own key code; for digits, capitals and + the character code
    // is also Qt's key code. Small letters would not match, so the table must not use them.
    for (const char* k = c.typed; *k != 0; ++k)
      keys.emplace_back(*k == '\r' ? int(Qt::Key_Return) : int(*k), QString(QChar(*k)));
    TypeKeysAtFullSpeed(keys);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(Shown().empty()) << ::testing::PrintToString(Shown());
    TWinControl* focused = editor->ActiveControl();
    EXPECT_EQ(focused != nullptr ? focused->Name() : "", c.to);
    if (c.receipt) {
      TField* vendor = editor->tblHeader->FieldByName("VendorID");
      EXPECT_EQ(vendor->IsNull() ? 0 : vendor->AsInteger(), c.vendor_id);
    }
    EXPECT_EQ(editor->tblHeader->FieldByName(c.receipt ? "ReceiptDate" : "AdjDate")->AsDateTime(),
              EncodeDate(2024, 3, 20) + c.date_step);
    editor->btnCancelClick(nullptr);
    uitest::ProcessEvents();
  }
}

// Ctrl+Enter in the item number or description column does nothing: it
// neither opens the item search (as the grid's Ctrl+Enter on a cell with an
// ellipsis would) nor acts as a plain Enter.
TEST_F(ReceiptWindowsTest, CtrlEnterInTheItemColumnsIsSwallowed) {
  const struct {
    const char* name;
    int column;
  } cases[] = {{"item no.", 1}, {"description", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.ClearLog();
    TfrmInvReceipt* editor = NewEditor();
    editor->tblIReceipt->FieldByName("VendorID")->SetAsInteger(kV1);
    editor->tblIReceipt->FieldByName("WarehouseID")->SetAsInteger(1);
    AddLine(editor, 4, kA, 2.5);
    // A search that opens is noted and closed, so a fault fails the test
    // instead of hanging it.
    auto opened = std::make_shared<bool>(false);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [opened] {
      // Works on whichever form is modal, not on the item search by name, so another unexpected
      // window is closed as well.
      QWidget* modal = QApplication::activeModalWidget();
      auto* form = modal != nullptr ? dynamic_cast<TForm*>(ControlOfWidget(modal)) : nullptr;
      if (form == nullptr) return;
      *opened = true;
      form->SetModalResult(mrCancel);
    });
    watch.start(10);
    uitest::Activate(editor);
    editor->DBGrid1->SetFocus();
    editor->tblIRecDet->First();
    editor->DBGrid1->SetSelectedIndex(c.column);
    uitest::ProcessEvents();
    uitest::PressKey(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(*opened);
    EXPECT_EQ(editor->DBGrid1->SelectedIndex(), c.column);
    // A plain Enter or an opened cell would show up here as another column, state or line.
    EXPECT_EQ(editor->tblIRecDet->State(), dsBrowse);
    EXPECT_EQ(editor->tblIRecDet->FieldByName("Seq")->AsInteger(), 1);
    EXPECT_EQ(editor->tblIRecDet->FieldByName("ItemID")->AsInteger(), kA);
    EXPECT_TRUE(editor->DBGrid1->Widget()->isAncestorOf(QApplication::focusWidget()) ||
                editor->DBGrid1->Focused());
    watch.stop();
    EXPECT_TRUE(Shown().empty()) << ::testing::PrintToString(Shown());
    editor->btnCancelClick(nullptr);
    uitest::ProcessEvents();
  }
}

// The date is typed through the mask "!99/99/00" as the short date with a
// two-digit year, which is required; leaving shows "dd mmm yy" again. A
// mask left blank empties the date; Esc puts back what the box had.
TEST_F(ReceiptWindowsTest, TheDateIsTypedThroughItsMask) {
  // The format is a global setting, so the old one is kept and put back at the end. Day before
  // month makes 20 March appear as 20/03/24 in the mask.
  const std::string short_date = FormatSettings.ShortDateFormat;
  FormatSettings.ShortDateFormat = "d/M/yyyy";
  FixedClock today(EncodeDate(2024, 3, 20));
  const struct {
    const char* name;
    // Typed digits skip the separators, so six keys fill 15/03/24, while 0 and 2 change only the
    // day and give 02/03/24. Qt::Key_Shift is not pressed as such but stands for Shift+End, which
    // selects the whole box for Delete.
    std::vector<int> keys;  // pressed after Home, then Tab
    TDateTime date;         // afterwards; 0: empty
    bool refused;           // the mask refused to let the box go
  } cases[] = {
      {"whole date",
       {Qt::Key_1, Qt::Key_5, Qt::Key_0, Qt::Key_3, Qt::Key_2, Qt::Key_4},
       EncodeDate(2024, 3, 15),
       false},
      {"day only", {Qt::Key_0, Qt::Key_2}, EncodeDate(2024, 3, 2), false},
      {"letters are no digits", {Qt::Key_A, Qt::Key_1, Qt::Key_2}, EncodeDate(2024, 3, 12), false},
      {"the year blank",
       {Qt::Key_0, Qt::Key_1, Qt::Key_0, Qt::Key_4, Qt::Key_Delete, Qt::Key_Delete},
       EncodeDate(2024, 3, 20),
       true},
      {"all blank", {Qt::Key_Shift, Qt::Key_Delete}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.ClearLog();
    TfrmInvReceipt* editor = NewEditor();
    TField* date = editor->tblIReceipt->FieldByName("ReceiptDate");
    uitest::Activate(editor);
    EXPECT_EQ(editor->editDate->Text(), "20 Mar 24");
    // The mask is there only while the box is being typed in; at rest the box shows the month by
    // name.
    EXPECT_FALSE(editor->editDate->IsMasked());
    editor->FocusControl(editor->editDate);
    uitest::ProcessEvents();
    EXPECT_EQ(editor->editDate->EditMask(), "!99/99/00;1;_");
    EXPECT_EQ(editor->editDate->EditText(), "20/03/24");
    uitest::PressKey(Qt::Key_Home);
    for (int key : c.keys) {
      if (key == Qt::Key_Shift)  // selects the whole box
        uitest::PressKey(Qt::Key_End, Qt::ShiftModifier);
      else
        uitest::PressKey(key);
    }
    uitest::PressKey(Qt::Key_Tab);
    // The box keeps the focus and the field its old date. Esc restores the text, and after that
    // Tab can leave.
    if (c.refused) {
      EXPECT_EQ(Shown(), std::vector<std::string>{
                             "Invalid input value.  Use escape key to abandon changes"});
      EXPECT_EQ(editor->ActiveControl(), editor->editDate);
      EXPECT_EQ(date->AsDateTime(), c.date);
      uitest::PressKey(Qt::Key_Escape);
      EXPECT_EQ(editor->editDate->EditText(), "20/03/24");
      uitest::PressKey(Qt::Key_Tab);
      EXPECT_NE(editor->ActiveControl(), editor->editDate);
    } else {
      EXPECT_TRUE(Shown().empty()) << ::testing::PrintToString(Shown());
      EXPECT_NE(editor->ActiveControl(), editor->editDate);
    }
    if (c.date == 0) {
      EXPECT_TRUE(date->IsNull());
      EXPECT_EQ(editor->editDate->Text(), "");
    } else {
      EXPECT_EQ(date->AsDateTime(), c.date);
      EXPECT_EQ(editor->editDate->Text(), FormatDateTime("dd mmm yy", c.date));
    }
    EXPECT_FALSE(editor->editDate->IsMasked());
    editor->btnCancelClick(nullptr);
    uitest::ProcessEvents();
  }
  // A single-digit day and month take two places each in the mask, so the
  // digits typed over them land where they are shown.
  {
    // Takes over from the outer clock, so the new receipt is dated 5 March.
    FixedClock fifth(EncodeDate(2024, 3, 5));
    dialogs_.ClearLog();
    TfrmInvReceipt* editor = NewEditor();
    uitest::Activate(editor);
    EXPECT_EQ(editor->editDate->Text(), "05 Mar 24");
    editor->FocusControl(editor->editDate);
    uitest::ProcessEvents();
    EXPECT_EQ(editor->editDate->EditText(), "05/03/24");
    uitest::PressKey(Qt::Key_Home);
    uitest::PressKey(Qt::Key_0);
    uitest::PressKey(Qt::Key_8);
    // Checked before leaving the box: 0 and 8 replace 05, and the month does not shift.
    EXPECT_EQ(editor->editDate->EditText(), "08/03/24");
    uitest::PressKey(Qt::Key_Tab);
    EXPECT_TRUE(Shown().empty()) << ::testing::PrintToString(Shown());
    EXPECT_EQ(editor->tblIReceipt->FieldByName("ReceiptDate")->AsDateTime(),
              EncodeDate(2024, 3, 8));
    EXPECT_EQ(editor->editDate->Text(), "08 Mar 24");
    editor->btnCancelClick(nullptr);
    uitest::ProcessEvents();
  }
  // A posted receipt's date box stays as it is shown.
  AddReceipt(4, "1004", EncodeDate(2024, 3, 4), kV1, 1, {{kA, 1, 1}});
  ASSERT_TRUE(receipts_->FindKey({4}));
  receipts_->Edit();
  receipts_->FieldByName("Posted")->SetAsBoolean(true);
  receipts_->Post();
  auto* posted = CreateForm<TfrmInvReceipt>(Application);
  ASSERT_TRUE(posted->OpenReceipt(4));
  posted->Show();
  uitest::Activate(posted);
  // Entering the box would bring up the mask if the receipt could be changed.
  posted->FocusControl(posted->editDate);
  uitest::ProcessEvents();
  EXPECT_FALSE(posted->editDate->IsMasked());
  posted->btnCancelClick(nullptr);
  uitest::ProcessEvents();
  FormatSettings.ShortDateFormat = short_date;
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

// The main window's commands find or make the lists by their registered
// names and bring them back unfiltered.
class ReceiptCommandsTest : public inventorytest::ReceiptTest {
 protected:
  // The commands belong to the main window, so the fixture has to build it for these tests.
  bool WithMainWindow() const override { return true; }
};

TEST_F(ReceiptCommandsTest, TheReceiptsCommandOpensTheListUnfiltered) {
  // The commands find or create the lists by their registered names, so both kinds are registered
  // before a command is used.
  RegisterInventoryReceiptWindows();
  RegisterInventoryAdjustmentWindows();
  AddStep1();
  TForm* form = FindOrCreateForm(*FindWindowCommand("mnuReceipts"));
  auto* list = dynamic_cast<TfrmInvReceipts*>(form);
  ASSERT_NE(list, nullptr);
  // Filters the list and sets the dialog to Yes, so that the second command has something to undo
  // in both.
  list->ApplyFilter("(Posted = true)");
  auto* filter = CreateForm<TfrmInvReceiptsFilter>(Application);
  filter->rgPosted->SetItemIndex(0);
  // The command finds the open list instead of making another, and clears the filter, the menu
  // check and the dialog's choice.
  EXPECT_EQ(FindOrCreateForm(*FindWindowCommand("mnuReceipts")), list);
  EXPECT_FALSE(list->tblIReceipt->Filtered());
  EXPECT_FALSE(list->mnuFilter->Checked());
  EXPECT_EQ(filter->rgPosted->ItemIndex(), 2);  // reset
  EXPECT_EQ(list->Caption(), "Inventory Receipts");
  EXPECT_NE(
      dynamic_cast<TfrmInvAdjustments*>(FindOrCreateForm(*FindWindowCommand("mnuAdjustments"))),
      nullptr);
  // The waiting receipts would make closing offer a posting, so the close handlers go first. The
  // registrations are removed for the tests that follow.
  for (const char* name : {kInvReceiptsWindow, kInvAdjustmentsWindow}) {
    auto* l = dynamic_cast<TStockDocumentsForm*>(Application->FindForm(name));
    l->OnClose = nullptr;
    delete l;
    UnregisterWindowClass(name);
  }
}

}  // namespace
}  // namespace kt7
