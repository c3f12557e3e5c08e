/*
 * Drives the journal voucher editor, and the voucher list that opens it, against the tables of a
 * test company and checks captions, messages, stored rows and focus. A test writes its company,
 * accounts and vouchers, then starts the editor with NewVoucher or OpenVoucher and works it by
 * field access, direct handler calls or simulated keys. The outcome is read back from the tables
 * or from the log in dialogs_, which also supplies the answers to questions. The form frees itself
 * once it closes, so a test that closes it must give up editor_ before the message queue runs.
 */
#include "app/ledger/jv_window.h"

#include "app/common_ui/account_search.h"

#include <QTableView>
#include <cstdlib>

#include "../shell/shell_window_support.h"
#include "app/common/jv_posting.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/ledger/jvs_window.h"
#include "app/shell/calendar.h"
#include "ledger_window_fixture.h"
#include "platform/core/clock.h"
#include "window_fit.h"

namespace kt7::ledgertest {
namespace {

// Account ids shared by the tests. They are the keys stored in voucher lines, while the account
// numbers "1000" to "4000" are what the grid shows and what a user types.
constexpr int kCash = 1, kPayables = 2, kSales = 3, kRent = 4;

// Gives the tests a company in fiscal year 2026, four accounts, a fixed date and one owned editor
// at a time. The helpers write through the fixture's own table objects, apart from AddLine, which
// works on the editor's datasets.
class JVWindowTest : public LedgerWindowTest {
 protected:
  void SetUp() override {
    LedgerWindowTest::SetUp();
    // An end of {0, 0} leaves that range open, so a test without period limits of its own can save
    // in a later period without an error or a warning.
    SetCompany(2026, {0, 0}, {0, 0});
    AddAccounts({{kCash, "1000", "Account 1", 1},
                 {kPayables, "2000", "Account 2", 2},
                 {kSales, "3000", "Account 3", 3},
                 {kRent, "4000", "Account 4", 4}});
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT still owns its form. It is deleted before the base
    // fixture goes down, because the form works on that fixture's tables.
    editor_.reset();
    LedgerWindowTest::TearDown();
  }
  // Company row: fiscal year, allowed range end and expected range end as
  // (year, period); starts at 1/2026.
  void SetCompany(int fiscal_year, std::pair<int, int> allowed_to,
                  std::pair<int, int> expected_to) {
    TMOVARITable* c = Table("Company");
    c->Open();
    // The company is a single row: the first call appends it and later calls rewrite it. That lets
    // one test change the period rules in a loop without piling up rows.
    if (c->Eof())
      c->Append();
    else
      c->Edit();
    c->FieldByName("FiscalYear")->SetAsInteger(fiscal_year);
    // The ranges with prefix E and W get the same start, so only their ends decide a case. E is
    // the range a voucher may not leave, W the one that only brings a warning.
    for (const char* f : {"EPeriodFromYYYY", "WPeriodFromYYYY"})
      c->FieldByName(f)->SetAsInteger(2026);
    for (const char* f : {"EPeriodFromPP", "WPeriodFromPP"}) c->FieldByName(f)->SetAsInteger(1);
    c->FieldByName("EPeriodToYYYY")->SetAsInteger(allowed_to.first);
    c->FieldByName("EPeriodToPP")->SetAsInteger(allowed_to.second);
    c->FieldByName("WPeriodToYYYY")->SetAsInteger(expected_to.first);
    c->FieldByName("WPeriodToPP")->SetAsInteger(expected_to.second);
    c->Post();
    c->Close();
  }
  // The new form is created before reset deletes the one held until then. A form that was closed
  // through its buttons must have been released first, or it would be freed twice.
  TfrmJV* Editor() {
    editor_.reset(CreateForm<TfrmJV>(Application));
    return editor_.get();
  }
  // Adds one line through the editor's own dataset, so its checks and the totals line react as
  // they do to user input. A positive amount is a debit, a negative one a credit.
  void AddLine(TfrmJV* e, int account, double amount) {
    e->tblJVDet->Append();
    e->tblJVDet->FieldByName("GLAccountID")->SetAsInteger(account);
    e->tblJVDet->FieldByName("GLAmount")->SetAsCurrency(Money(amount));
    e->tblJVDet->Post();
  }
  // Presses OK and turns the outcome into text: empty when the save went through, "abort" for a
  // silent stop, otherwise the message. EAbort is caught ahead of Exception so that a silent stop
  // stays distinct from a reported error. After a refusal the editor is still open and can be
  // corrected and saved again.
  std::string SaveError(TfrmJV* e) {
    try {
      e->btnOKClick(nullptr);
    } catch (const EAbort&) {
      return "abort";
    } catch (const Exception& ex) {
      return ex.Message();
    }
    return "";
  }
  // Returns void because ASSERT_TRUE leaves a function with a bare return. The flag is written
  // straight to the table, so call this before the editor looks at the account.
  void SetSuspended(const char* table, const char* key, int id) {
    TMOVARITable* t = Table(table);
    t->Open();
    ASSERT_TRUE(t->Locate(key, Variant(id), {}));
    t->Edit();
    t->FieldByName("Suspended")->SetAsBoolean(true);
    t->Post();
    t->Close();
  }
  // Shows the editor on a new voucher with the focus in the grid.
  TfrmJV* ShownNewVoucher() {
    TfrmJV* e = Editor();
    e->NewVoucher();
    e->tblJV->FieldByName("TransDescription")->SetAsString("Rent");
    e->Show();
    // Simulated keys go to the active window, so the form is activated once it is visible.
    uitest::Activate(e);
    return e;
  }
  // Cancel closes the form, which then frees itself when messages are processed, so ownership is
  // dropped in between. The search windows belong to the application rather than the editor and
  // would carry their state into the next editor of the same test. Deleting one that was never
  // opened is a delete of null, which does nothing.
  void CloseEditor(TfrmJV* e) {
    e->btnCancelClick(nullptr);
    editor_.release();
    for (const char* name : {"frmGLAccountSearch", "frmGLAccountSubSearch"})
      delete Application->FindForm(name);
    Application->ProcessMessages();
  }
  // Counts the rows of the whole table, not those of one voucher: two vouchers of two lines give 4
  // for "JVDet".
  int CountRows(const char* table) {
    TMOVARITable* t = Table(table);
    t->Open();
    int n = t->GetCursorRecordCount();
    t->Close();
    return n;
  }
  // The editor takes its defaults from this clock: date 46091, period 3 and year 2026.
  FixedClock clock_{46091};  // 10 Mar 2026
  std::unique_ptr<TfrmJV> editor_;
};

TEST_F(JVWindowTest, NewVoucherTakesNumbersDefaultsAndTheCaptionFollows) {
  TfrmJV* e = Editor();
  e->NewVoucher();
  EXPECT_EQ(e->Caption(), "New Journal Voucher");
  // With no number used so far the first voucher gets 1001.
  EXPECT_EQ(e->tblJV->FieldByName("JVNumber")->AsInteger(), 1001);
  EXPECT_EQ(e->tblJV->FieldByName("GLPeriod")->AsInteger(), 3);
  EXPECT_EQ(e->tblJV->FieldByName("GLYear")->AsInteger(), 2026);
  EXPECT_EQ(e->tblJV->FieldByName("Source")->AsString(), "GL");
  EXPECT_EQ(e->tblJV->FieldByName("TransType")->AsString(), "JV");
  EXPECT_EQ(e->lblTotals->Caption(), "Debits: 0.00   Credits: 0.00");
  e->tblJV->FieldByName("TransDescription")->SetAsString("Rent");
  // Setting a field is enough to turn the "New" caption into the voucher's number; nothing has
  // been saved yet.
  EXPECT_EQ(e->Caption(), "JV 1001");
  AddLine(e, kRent, 250);
  AddLine(e, kCash, -100);
  // Diff is the amount still missing, on the side where it is missing: debits of 250 less credits
  // of 100 leave 150 to be credited, hence "150.00CR". Balanced totals, as in the empty voucher
  // above, show no Diff at all.
  EXPECT_EQ(e->lblTotals->Caption(), "Debits: 250.00   Credits: 100.00CR   Diff: 150.00CR");
  EXPECT_EQ(SaveError(e), "Debits and Credits are out of balance");
  // 250 - 100 - 150 = 0, so the second attempt on the same open editor succeeds and stores one
  // voucher with three lines.
  AddLine(e, kCash, -150);
  EXPECT_EQ(SaveError(e), "");
  EXPECT_EQ(CountRows("JV"), 1);
  EXPECT_EQ(CountRows("JVDet"), 3);
  editor_.release();  // released by OK
  Application->ProcessMessages();
}

// The widest amounts show whole, a credit with its "CR", in the grid and in
// the totals line, which stays clear of the buttons beside it.
TEST_F(JVWindowTest, TheWidestAmountsShowWholeInTheLinesAndTheTotals) {
  TfrmJV* e = Editor();
  e->NewVoucher();
  // A debit of 999,999,999.99 against a credit of 100,000,000.00 leaves 899,999,999.99 on the
  // credit side, so all three figures of the totals line are at nine digits before the point.
  AddLine(e, kRent, 999999999.99);
  AddLine(e, kCash, -100000000.00);
  e->Show();
  Application->ProcessMessages();
  EXPECT_EQ(e->lblTotals->Caption(),
            "Debits: 999,999,999.99   Credits: 100,000,000.00CR   Diff: 899,999,999.99CR");
  EXPECT_EQ(testsupport::WindowFitFaults("frmJV", e->Widget()), std::vector<std::string>{});
  EXPECT_EQ(testsupport::GridCellFaults("frmJV", e->Widget()), std::vector<std::string>{});
  // The text is measured with the label's font instead of taking the label's width, which need not
  // equal the width of the text. Its right edge may touch the OK button but not pass it.
  EXPECT_LE(e->lblTotals->Left() + e->lblTotals->Widget()->fontMetrics().horizontalAdvance(
                                       QString::fromStdString(e->lblTotals->Caption())),
            e->btnOK->Left());
}

// The number is drawn when the voucher is started, not when it is saved. Cancelling removes the
// row but does not hand 1001 back, so the next voucher gets 1002 and the sequence keeps a gap.
TEST_F(JVWindowTest, CancelledNewVoucherLeavesNoRowsAndItsNumberStaysUsed) {
  TfrmJV* e = Editor();
  e->NewVoucher();
  e->btnCancelClick(nullptr);
  editor_.release();
  Application->ProcessMessages();
  EXPECT_EQ(CountRows("JV"), 0);
  e = Editor();
  e->NewVoucher();
  EXPECT_EQ(e->tblJV->FieldByName("JVNumber")->AsInteger(), 1002);
  e->btnCancelClick(nullptr);
  editor_.release();
  Application->ProcessMessages();
}

TEST_F(JVWindowTest, SaveChecksThePeriodRuleThenTheAmounts) {
  struct Case {
    int fiscal, year, period;
    std::pair<int, int> allowed_to, expected_to;
    TModalResult warning_answer;
    std::string error;
  };
  // The rows follow the order of the checks, and each one passes those before it. Fiscal year 0
  // stops first, then 2025 as earlier than 2026, then 7/2026 as past the allowed end 6/2026. The
  // last two rows are the same voucher, 5/2026 against an expected end of 3/2026: Cancel at the
  // warning aborts the save, while OK lets it go on to the check for amounts, which fails because
  // no line was added.
  const Case cases[] = {
      {0,
       2026,
       3,
       {0, 0},
       {0, 0},
       mrNone,
       "Current fiscal year is not yet defined...\rSee \"Your Company\""},
      {2026,
       2025,
       3,
       {0, 0},
       {0, 0},
       mrNone,
       "GL Period is prior to current fiscal year \ras defined by \"Your Company\""},
      {2026,
       2026,
       7,
       {2026, 6},
       {0, 0},
       mrNone,
       "GL Period is not within allowed range \ras defined by \"Your Company\""},
      {2026, 2026, 5, {0, 0}, {2026, 3}, mrCancel, "abort"},
      {2026, 2026, 5, {0, 0}, {2026, 3}, mrOk, "GL Amounts have not been entered"},
  };
  for (const Case& c : cases) {
    SetCompany(c.fiscal, c.allowed_to, c.expected_to);
    TfrmJV* e = Editor();
    e->NewVoucher();
    e->tblJV->FieldByName("TransDescription")->SetAsString("x");
    e->tblJV->FieldByName("GLYear")->SetAsInteger(c.year);
    e->tblJV->FieldByName("GLPeriod")->SetAsInteger(c.period);
    dialogs_.ClearLog();
    // The answer has to be waiting before the save starts, since the warning appears in the middle
    // of btnOKClick. mrNone marks the cases in which no question is expected.
    if (c.warning_answer != mrNone) dialogs_.AnswerMessage(c.warning_answer);
    EXPECT_EQ(SaveError(e), c.error) << c.year << "/" << c.period;
    EXPECT_EQ(e->tblJV->State(), dsInsert);  // still in edit for correction
    if (c.warning_answer != mrNone) {
      ASSERT_EQ(dialogs_.Messages().size(), 1u);
      EXPECT_EQ(dialogs_.Messages()[0].caption, "Warning");
    }
    e->btnCancelClick(nullptr);
    editor_.release();
    Application->ProcessMessages();
  }
}

TEST_F(JVWindowTest, DuplicateNumberInTheSamePeriodIsRefused) {
  AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 1}, {kSales, 0, -1}});
  TfrmJV* e = Editor();
  e->NewVoucher();  // takes 1001 again (counter empty): the editor does not look
  e->tblJV->FieldByName("TransDescription")->SetAsString("x");
  AddLine(e, kCash, 5);
  AddLine(e, kSales, -5);
  EXPECT_EQ(SaveError(e), "JV no. already exists for this period");
  // A number has to be unique within its period only: 1001 clashes in 3/2026, but the same voucher
  // is accepted once it is moved to 4/2026.
  e->tblJV->FieldByName("GLPeriod")->SetAsInteger(4);
  EXPECT_EQ(SaveError(e), "");
  editor_.release();
  Application->ProcessMessages();
}

TEST_F(JVWindowTest, OtherSourcesAndPostedVouchersCannotBeChanged) {
  TMOVARITable* v = Table("Vendor");
  v->Open();
  v->Append();
  v->FieldByName("VendorID")->SetAsInteger(7);  // the fixture's AP vouchers name vendor 7
  v->FieldByName("VendorNo")->SetAsString("V100");
  v->FieldByName("VendorName")->SetAsString("Acme Supplies");
  v->Post();
  v->Close();
  // Voucher 3 is unposted but comes from AP, voucher 4 is a GL voucher that is already posted, so
  // each one meets a different reason for refusal.
  AddVoucher(3, 1003, 2026, 3, {{kRent, 0, 5}, {kPayables, 0, -5}}, false, "AP");
  AddVoucher(4, 1004, 2026, 3, {{kRent, 0, 5}, {kPayables, 0, -5}}, false, "GL", true);
  TfrmJV* e = Editor();
  ASSERT_TRUE(e->OpenVoucher(3));
  // Edit shows the reason and then aborts, so the dataset never enters the edit state. One message
  // for each of the two refused calls makes the count of 2 checked below.
  EXPECT_THROW(e->tblJV->Edit(), EAbort);
  EXPECT_FALSE(e->btnUnpost->Visible());
  // The stored description is completed for display with the vendor's name and number, looked up
  // through the vendor id.
  EXPECT_EQ(e->tblJV->FieldByName("TransDescription")->DisplayText(),
            "Voucher 1003 for Acme Supplies (V100)");
  ASSERT_TRUE(e->OpenVoucher(4));
  EXPECT_THROW(e->tblJV->Edit(), EAbort);
  ASSERT_EQ(dialogs_.Messages().size(), 2u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "JVs created by AP or AR cannot be changed.");
  // Only the first 31 characters are compared, which is exactly the length of the expected
  // sentence with its three dots; the text after them is left open.
  EXPECT_EQ(dialogs_.Messages()[1].text.substr(0, 31), "Posted JVs cannot be changed...");
  EXPECT_TRUE(e->btnUnpost->Visible());
  EXPECT_TRUE(e->btnUnpost->Enabled());
  EXPECT_TRUE(e->lblPosted->Visible());
  EXPECT_EQ(e->DBGrid1->PopupMenu(), nullptr);
  e->mnuDeleteLineClick(nullptr);  // refused by the guard, swallowed
  // Two lines for each of the two vouchers are still there, so the refused deletion removed
  // nothing.
  EXPECT_EQ(CountRows("JVDet"), 4);
}

// The amount cell of a posted voucher refuses a typed key with the word
// that Ctrl+Del, the account and the description give.
TEST_F(JVWindowTest, APostedVouchersAmountSaysWhyItRefusesATypedKey) {
  AddVoucher(4, 1004, 2026, 3, {{kRent, 0, 5}, {kPayables, 0, -5}}, false, "GL", true);
  const struct {
    bool editor;  // the cell's editor open first (a click, F2)
    const char* keys;
  } cases[] = {{false, "7"}, {false, "-"}, {true, "7"}, {true, "."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.editor ? "editor, " : "") + c.keys);
    // Each case gets a fresh editor, so an open cell or a message from one key cannot influence
    // the next.
    TfrmJV* e = Editor();
    ASSERT_TRUE(e->OpenVoucher(4));
    e->Show();
    uitest::Activate(e);
    e->FocusControl(e->DBGrid1);
    e->DBGrid1->SetSelectedIndex(0);
    if (c.editor) {
      uitest::PressKey(VK_F2);
      ASSERT_TRUE(e->DBGrid1->EditorMode());
    }
    dialogs_.ClearLog();
    uitest::TypeText(c.keys);
    // Exactly one message is wanted: a key that both opens the cell editor and tries to change the
    // amount must not be refused twice.
    ASSERT_EQ(dialogs_.Messages().size(), 1u);
    EXPECT_EQ(dialogs_.Messages()[0].text.substr(0, 31), "Posted JVs cannot be changed...");
    EXPECT_EQ(e->tblJVDet->FieldByName("GLAmount")->AsCurrency(), Money(5));
    CloseEditor(e);
  }
  EXPECT_EQ(CountRows("JVDet"), 2);
}

TEST_F(JVWindowTest, CancelAfterDeletingLinesRestoresThemWithTheirSeq) {
  AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 100}, {kRent, 0, 50}, {kSales, 0, -150}});
  TfrmJV* e = Editor();
  ASSERT_TRUE(e->OpenVoucher(1));
  e->tblJVDet->First();
  // After a deletion the cursor stands on the following line, so two calls remove the 100 and the
  // 50 and leave only the credit of 150.
  e->mnuDeleteLineClick(nullptr);
  e->mnuDeleteLineClick(nullptr);
  // The deletions are already in the table while the editor is open. Cancel therefore has to write
  // the lines back; dropping unsaved changes would not be enough.
  EXPECT_EQ(CountRows("JVDet"), 1);
  EXPECT_EQ(e->lblTotals->Caption(), "Debits: 0.00   Credits: 150.00CR   Diff: 150.00");
  e->btnCancelClick(nullptr);
  editor_.release();
  Application->ProcessMessages();
  TMOVARITable* det = Table("JVDet");
  det->Open();
  auto lines = ReadJVLines(*det, 1);
  ASSERT_EQ(lines.size(), 3u);
  // Sequence 1 on the first line and the amount 50 on the second show that the lines return in
  // their old order, not just in their old number.
  EXPECT_EQ(lines[0].Seq.AsInteger(), 1);
  EXPECT_EQ(lines[1].GLAmount, Money(50));
  det->Close();
}

TEST_F(JVWindowTest, UnpostButtonTakesThePostedVoucherOutOfTheLedger) {
  AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 500}, {kSales, 0, -500}});
  {
    // Posts the voucher for real, so that there is history for the button to take out. The run
    // must lock its tables before Post, and the block ends its life before the editor opens.
    TJVPostingRun run;
    run.LockTables({});
    run.Post();
  }
  TfrmJV* e = Editor();
  ASSERT_TRUE(e->OpenVoucher(1));
  // Queued ahead of the click, because the handler asks its question before it returns.
  dialogs_.AnswerMessage(mrYes);
  e->btnUnpostClick(nullptr);
  EXPECT_FALSE(IsPosted(1));
  EXPECT_TRUE(History().empty());
  EXPECT_FALSE(e->btnUnpost->Visible());
  EXPECT_EQ(dialogs_.Messages()[0].text, "Unpost this JV?");
}

TEST_F(JVWindowTest, ListCopiesAVoucherIntoANewUnsavedOne) {
  // The source is posted, reverses automatically and lies in period 12, which lets the checks
  // below tell what is copied from what starts afresh.
  AddVoucher(2, 1002, 2026, 12, {{kRent, 0, 1200}, {kPayables, 0, -1200}}, true, "GL", true);
  std::unique_ptr<TfrmJVs> list(CreateForm<TfrmJVs>(Application));
  ASSERT_TRUE(list->tblJV->Locate("JVID", 2, {}));
  list->mnuCopyClick(nullptr);
  // The list opens the editor itself, so the test finds it by its window name among the
  // application's forms and then takes ownership as Editor() would.
  auto* e = dynamic_cast<TfrmJV*>(Application->FindForm(kJVEditorWindow));
  ASSERT_NE(e, nullptr);
  editor_.reset(e);
  EXPECT_EQ(e->Caption(), "New (copied) Journal Voucher");
  EXPECT_EQ(e->tblJV->FieldByName("TransDescription")->AsString(), "Voucher 1002");
  EXPECT_TRUE(e->tblJV->FieldByName("AutoReverse")->AsBoolean());
  EXPECT_EQ(e->tblJV->FieldByName("GLPeriod")->AsInteger(), 3);  // the default period
  EXPECT_EQ(e->lblTotals->Caption(), "Debits: 1,200.00   Credits: 1,200.00CR");
  // The save succeeds although the source is posted, so the posted state is not carried into the
  // copy. One voucher with two lines becomes two vouchers with four.
  EXPECT_EQ(SaveError(e), "");
  editor_.release();
  Application->ProcessMessages();
  EXPECT_EQ(CountRows("JV"), 2);
  EXPECT_EQ(CountRows("JVDet"), 4);
}

TEST_F(JVWindowTest, LinesShowCodesAndNamesAndRefuseUnknownAccounts) {
  AddSubAccounts();
  SetSuspended("GLAccnt", "GLAccountID", kSales);
  SetSuspended("GLAcSub1", "SubAccountID", 2);
  TfrmJV* e = Editor();
  e->NewVoucher();
  e->tblJV->FieldByName("TransDescription")->SetAsString("x");
  e->tblJVDet->Append();
  e->tblJVDet->FieldByName("GLAmount")->SetAsCurrency(Money(5));
  try {
    // Post must throw here; ADD_FAILURE is reached only if the line was accepted without an
    // account. The refused line stays open and serves the cases that follow.
    e->tblJVDet->Post();
    ADD_FAILURE();
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(),
              "Field 'GL Account' must have a value...\rMake changes or press Esc to undo");
  }
  // Accounts and subaccounts are checked as they are set; 0 passes.
  struct Case {
    const char* field;
    int id;
    const char* error;
  };
  const Case cases[] = {
      {"GLAccountID", 99,
       "GL Account not found...\rSelect a different account or press Esc to undo"},
      {"GLAccountID", kSales, "GL Account has been suspended"},
      {"GLAccountID", 0, ""},
      {"SubAccount1ID", 7,
       "Subaccount not found...\rSelect a different subaccount or press Esc to undo"},
      {"SubAccount1ID", 2, "Subaccount has been suspended"},
      {"SubAccount1ID", 1, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    try {
      // The assignment itself throws, without waiting for Post. Account 99 and subaccount 7 do not
      // exist, while kSales and subaccount 2 were suspended above.
      e->tblJVDet->FieldByName(c.field)->SetAsInteger(c.id);
    } catch (const Exception& ex) {
      error = ex.Message();
    }
    EXPECT_EQ(error, c.error) << c.field << " " << c.id;
  }
  e->tblJVDet->Cancel();
  // The pop-ups fill the line: account by the search, subaccount of list 1.
  e->PrepareAccountSearch('4', false);
  // Runs the search without showing it: the Prepare call sets up the window, Locate puts it on a
  // row, and the Store call copies that row into the current line. The order matters, since Store
  // reads whatever row the search stands on.
  AccountSearch()->LocateAccount(kRent);
  e->StoreAccount();
  e->PrepareSubAccountSearch(1, 0);
  SubAccountSearch()->LocateSubAccount(Variant(1));
  e->StoreSubAccount(1);
  e->tblJVDet->FieldByName("GLAmount")->SetAsCurrency(Money(5));
  e->tblJVDet->Post();
  EXPECT_EQ(e->tblJVDet->FieldByName("GLAccount")->AsString(), "4000");
  EXPECT_EQ(e->tblJVDet->FieldByName("SubAccount1")->AsString(), "01");
  // The displayed name joins the account's name and that of the chosen subaccount.
  EXPECT_EQ(e->tblJVDet->FieldByName("AccountNamewSubs")->AsString(), "Account 4 - East");
  // The line cancelled above used up no sequence number.
  EXPECT_EQ(e->tblJVDet->FieldByName("Seq")->AsInteger(), 1);
  e->btnCancelClick(nullptr);
  editor_.release();
  for (const char* name : {"frmGLAccountSearch", "frmGLAccountSubSearch"})
    delete Application->FindForm(name);
  Application->ProcessMessages();
  EXPECT_EQ(CountRows("JVDet"), 0);
}

TEST_F(JVWindowTest, ClosingAChangedVoucherAsksAndNoPutsItBack) {
  AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 100}, {kSales, 0, -100}});
  TfrmJV* e = Editor();
  ASSERT_TRUE(e->OpenVoucher(1));
  e->tblJV->Edit();
  e->tblJV->FieldByName("TransDescription")->SetAsString("Changed");
  dialogs_.ClearLog();
  dialogs_.AnswerMessage(mrCancel);
  // Starts as caHide so that the handler's change to caNone can be seen.
  TCloseAction action = TCloseAction::caHide;
  e->FormClose(nullptr, action);
  EXPECT_EQ(action, TCloseAction::caNone);  // Cancel keeps the window
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "Do you want to save changes?");
  EXPECT_EQ(dialogs_.Messages()[0].buttons, mbYesNoCancel);
  dialogs_.AnswerMessage(mrNo);
  // No discards the edit and lets the window close, so the stored description read below is still
  // the old one.
  e->FormClose(nullptr, action);
  editor_.release();
  Application->ProcessMessages();
  TMOVARITable* jv = Table("JV");
  jv->Open();
  EXPECT_EQ(jv->FieldByName("TransDescription")->AsString(), "Voucher 1001");
  jv->Close();
  // A new voucher closed at once goes silently.
  e = Editor();
  e->NewVoucher();
  dialogs_.ClearLog();
  // With nothing entered there is nothing to ask about, and the row count below shows that the
  // abandoned voucher is gone from the table.
  e->FormClose(nullptr, action);
  editor_.release();
  Application->ProcessMessages();
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(CountRows("JV"), 1);
}

TEST_F(JVWindowTest, YearBoxTakesTwoDigitsAndDateKeysMoveOneDay) {
  TfrmJV* e = Editor();
  e->NewVoucher();
  // The century turns at 50: up to 49 the year belongs to 2000, from 50 on to 1900. A single digit
  // is accepted too, so "0" becomes 2000.
  const std::pair<const char*, int> cases[] = {{"49", 2049}, {"50", 1950}, {"0", 2000}};
  for (auto [typed, year] : cases) {
    e->editYear->SetText(typed);
    // SetText does not count as typing, so the flag is set by hand for the exit handler to treat
    // the text as an entry.
    e->editYear->SetModified(true);  // as typed
    e->editYearExit(nullptr);
    EXPECT_EQ(e->tblJV->FieldByName("GLYear")->AsInteger(), year) << typed;
  }
  char key = '+';
  e->editDateKeyPress(nullptr, key);
  // The handler clears the key it has used, so the sign does not end up in the box as text.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(e->tblJV->FieldByName("TransDate")->AsDateTime(), 46092);
  e->tblJV->FieldByName("TransDate")->Clear();
  key = '-';
  e->editDateKeyPress(nullptr, key);
  // With the date empty the step starts from the clock's day: 46091 - 1 = 46090.
  EXPECT_EQ(e->tblJV->FieldByName("TransDate")->AsDateTime(), 46090);
  // Three digits are neither a short year nor a full one, so leaving the box must throw.
  e->editYear->SetText("100");
  e->editYear->SetModified(true);
  try {
    e->editYearExit(nullptr);
    ADD_FAILURE();
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), "Period invalid...\rEnter year as 2 digits");
  }
  e->btnCancelClick(nullptr);
  editor_.release();
  Application->ProcessMessages();
}

// While it has the focus the date is typed through the mask "!99/99/00"
// as the short date with two digits a part; leaving shows "dd mmm yy". A
// half-typed date is refused and Esc puts back the date, still in the mask;
// a mask left blank empties the date. A voucher that cannot be changed
// shows its date as it is.
TEST_F(JVWindowTest, TheDateIsTypedThroughItsMask) {
  // The format is a global setting that decides the order of the date's parts, so it is fixed to
  // day first here and put back at the end of the test.
  const std::string short_date = FormatSettings.ShortDateFormat;
  FormatSettings.ShortDateFormat = "d/M/yyyy";
  // Keys overwrite "10/03/26" from its first position. "150226" replaces it all and gives 15 Feb
  // 2026; "07" changes the day only and gives 7 Mar 2026. "0104" with two Deletes leaves day and
  // month without a year, which the mask refuses, and Escape brings back 10 Mar. Key_Shift is not
  // pressed as such: the loop turns it into Shift+End, so the Delete after it empties the whole
  // box.
  const struct {
    const char* name;
    std::vector<int> keys;  // pressed after Home, then Tab
    TDateTime date;         // afterwards; 0: empty
    bool refused;           // the mask refused to let the box go
  } cases[] = {
      {"whole date",
       {Qt::Key_1, Qt::Key_5, Qt::Key_0, Qt::Key_2, Qt::Key_2, Qt::Key_6},
       EncodeDate(2026, 2, 15),
       false},
      {"day only", {Qt::Key_0, Qt::Key_7}, EncodeDate(2026, 3, 7), false},
      {"the year blank",
       {Qt::Key_0, Qt::Key_1, Qt::Key_0, Qt::Key_4, Qt::Key_Delete, Qt::Key_Delete},
       EncodeDate(2026, 3, 10),
       true},
      {"all blank", {Qt::Key_Shift, Qt::Key_Delete}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.ClearLog();
    TfrmJV* e = ShownNewVoucher();
    TField* date = e->tblJV->FieldByName("TransDate");
    EXPECT_EQ(e->editDate->Text(), "10 Mar 26");
    EXPECT_FALSE(e->editDate->IsMasked());
    e->FocusControl(e->editDate);
    uitest::ProcessEvents();
    EXPECT_EQ(e->editDate->EditMask(), "!99/99/00;1;_");
    EXPECT_EQ(e->editDate->EditText(), "10/03/26");
    uitest::PressKey(Qt::Key_Home);
    for (int key : c.keys) {
      if (key == Qt::Key_Shift)  // selects the whole box
        uitest::PressKey(Qt::Key_End, Qt::ShiftModifier);
      else
        uitest::PressKey(key);
    }
    uitest::PressKey(Qt::Key_Tab);
    if (c.refused) {
      ASSERT_EQ(dialogs_.Messages().size(), 1u);
      EXPECT_EQ(dialogs_.Messages()[0].text,
                "Invalid input value.  Use escape key to abandon changes");
      EXPECT_EQ(e->ActiveControl(), e->editDate);
      uitest::PressKey(Qt::Key_Escape);
      EXPECT_EQ(e->editDate->EditText(), "10/03/26");
      uitest::PressKey(Qt::Key_Tab);
      // The count is still 1, so the date restored by Escape lets the box go without a second
      // complaint.
      EXPECT_EQ(dialogs_.Messages().size(), 1u);
    } else {
      EXPECT_TRUE(dialogs_.Messages().empty());
    }
    EXPECT_NE(e->ActiveControl(), e->editDate);
    if (c.date == 0) {
      EXPECT_TRUE(date->IsNull());
      EXPECT_EQ(e->editDate->Text(), "");
    } else {
      EXPECT_EQ(date->AsDateTime(), c.date);
      EXPECT_EQ(e->editDate->Text(), FormatDateTime("dd mmm yy", c.date));
    }
    EXPECT_FALSE(e->editDate->IsMasked());
    CloseEditor(e);
  }
  // A posted voucher's date box stays as it is shown.
  AddVoucher(4, 1004, 2026, 3, {{kRent, 0, 5}, {kPayables, 0, -5}}, false, "GL", true);
  TfrmJV* e = Editor();
  ASSERT_TRUE(e->OpenVoucher(4));
  e->Show();
  uitest::Activate(e);
  e->FocusControl(e->editDate);
  uitest::ProcessEvents();
  EXPECT_FALSE(e->editDate->IsMasked());
  CloseEditor(e);
  FormatSettings.ShortDateFormat = short_date;
}

TEST_F(JVWindowTest, KeysWalkTheLineAndOpenTheSearchesBelowTheCell) {
  AddSubAccounts();
  TfrmJV* e = ShownNewVoucher();
  e->FocusControl(e->editDescription);
  uitest::PressKey(VK_NEXT);  // from the header into the grid's first column
  ASSERT_EQ(e->ActiveControl(), e->DBGrid1);
  // The first digit opens the cell's editor and is kept as part of the amount; Enter then stores
  // 250 and moves on to the account column.
  uitest::TypeText("250");
  ASSERT_TRUE(e->DBGrid1->EditorMode());
  uitest::PressKey(VK_RETURN);
  ASSERT_EQ(e->DBGrid1->SelectedIndex(), 1);  // "GL Account"
  EXPECT_EQ(e->tblJVDet->FieldByName("GLAmount")->AsCurrency(), Money(250));

  // A typed key opens the account search with that key, below the cell at
  // the account column.
  auto seen = std::make_shared<bool>(false);
  char opening = 0;
  QPoint at;
  std::string caption;
  // The handler is registered before the key is typed, because the search is modal and TypeText
  // does not return until the handler has closed it. The flag tells a search that opened from one
  // that never did.
  shelltest::WhenModal(
      "frmGLAccountSearch",
      [&](TForm* f) {
        auto* search = static_cast<TfrmGLAccountSearch*>(f);
        opening = search->OpeningKey;
        caption = search->Caption();
        at = QPoint(search->Left(), search->Top());
        search->LocateAccount(kRent);
        search->btnOK->Click();
      },
      seen);
  uitest::TypeText("4");
  ASSERT_TRUE(*seen);
  EXPECT_EQ(opening, '4');
  EXPECT_EQ(caption, "GL Account");
  QTableView* view = e->DBGrid1->View();
  // The expected spot is the lower left corner of the cell: the left edge of column 1 and the
  // bottom of row 0, converted from the grid's viewport to screen coordinates.
  EXPECT_EQ(
      at, view->viewport()->mapToGlobal(QPoint(view->columnViewportPosition(1),
                                               view->rowViewportPosition(0) + view->rowHeight(0))));
  EXPECT_EQ(e->tblJVDet->FieldByName("GLAccountID")->AsInteger(), kRent);
  EXPECT_EQ(e->DBGrid1->InplaceEditor()->Text(), "4000");

  // The ellipsis button of a subaccount column opens that list's search.
  e->DBGrid1->SetSelectedIndex(2);
  *seen = false;
  shelltest::WhenModal(
      "frmGLAccountSubSearch",
      [&](TForm* f) {
        auto* search = static_cast<TfrmGLAccountSubSearch*>(f);
        caption = search->Caption();
        opening = search->OpeningKey;
        search->LocateSubAccount(Variant(1));
        search->btnOK->Click();
      },
      seen);
  uitest::Click(e->DBGrid1->EditButtonWidget());
  ASSERT_TRUE(*seen);
  EXPECT_EQ(caption, "GL Subaccount 1");
  // Opened by the button, the search has no key to start from.
  EXPECT_EQ(opening, 0);
  EXPECT_EQ(e->tblJVDet->FieldByName("SubAccount1ID")->AsInteger(), 1);

  // Delete in "Name" clears the account and its subaccounts.
  e->DBGrid1->SetSelectedIndex(5);
  uitest::Activate(e);  // the pop-up gave back the activation
  EXPECT_EQ(e->DBGrid1->InplaceEditor()->Text(), "Account 4 - East");
  uitest::PressKey(VK_DELETE);
  // One Delete clears the account and the subaccount together, since the name shown is made of
  // both.
  EXPECT_TRUE(e->tblJVDet->FieldByName("GLAccountID")->IsNull());
  EXPECT_TRUE(e->tblJVDet->FieldByName("SubAccount1ID")->IsNull());
  uitest::PressKey(VK_RETURN, {ssCtrl});  // ignored here: no pop-up, no error
  EXPECT_TRUE(dialogs_.Messages().empty());

  // Page Down in the grid appends a line; the unfinished one is refused.
  uitest::PressKey(VK_NEXT);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text,
            "Field 'GL Account' must have a value...\rMake changes or press Esc to undo");
  e->tblJVDet->FieldByName("GLAccountID")->SetAsInteger(kRent);
  // Now that the line has an account, the same key posts it and starts a new one in the amount
  // column.
  uitest::PressKey(VK_NEXT);
  EXPECT_EQ(e->tblJVDet->State(), dsInsert);
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), 0);
  uitest::TypeText("-250");
  uitest::PressKey(VK_UP);  // posts the new line (its account is checked) ...
  // The second message is for the new line, which has an amount but no account and so cannot be
  // left with the Up key.
  EXPECT_EQ(dialogs_.Messages().size(), 2u);
  uitest::PressKey(VK_ESCAPE);  // ... so it goes
  uitest::PressKey(VK_ESCAPE);
  EXPECT_EQ(e->tblJVDet->State(), dsBrowse);

  // Shift+Tab in the first cell of the first line goes up to the description.
  e->tblJVDet->First();
  e->DBGrid1->SetSelectedIndex(0);
  uitest::PressKey(VK_TAB, {ssShift});
  EXPECT_EQ(e->ActiveControl(), e->editDescription);
  EXPECT_FALSE(e->DBGrid1->Options().Contains(dgAlwaysShowEditor));
  // Only the first line counts: the abandoned -250 is out of the totals, so 250 is still missing
  // on the credit side.
  EXPECT_EQ(e->lblTotals->Caption(), "Debits: 250.00   Credits: 0.00   Diff: 250.00CR");
  CloseEditor(e);
}

// An account number typed at full speed into the account cell, every key
// queued before the first is handled, is taken whole by Tab or Enter, and a
// number with no account is refused with the column's message.
// An amount typed below a cent is stored rounded to the cent, half away
// from zero, whichever sign it has.
TEST_F(JVWindowTest, AmountsAreStoredInWholeCents) {
  TfrmJV* e = ShownNewVoucher();
  // Raw values are in ten-thousandths, so 515000100 is 51500.01 and -123500 is -12.35. Half a cent
  // goes away from zero, 0.005 to 0.01 and -12.345 to -12.35, while 0.004 vanishes under either
  // sign.
  const struct {
    const char* typed;
    Currency stored;
  } cases[] = {{"51500.007", Currency::FromRaw(515000100)},
               {"0.005", Currency::FromRaw(100)},
               {"0.004", Currency()},
               {"-12.345", Currency::FromRaw(-123500)},
               {"-0.004", Currency()},
               {"7.25", Currency::FromRaw(72500)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    e->FocusControl(e->editDescription);
    uitest::PressKey(VK_NEXT);  // into the grid's amount column
    ASSERT_EQ(e->ActiveControl(), e->DBGrid1);
    e->DBGrid1->SetSelectedIndex(0);
    uitest::TypeText(c.typed);
    uitest::PressKey(VK_RETURN);
    EXPECT_EQ(e->tblJVDet->FieldByName("GLAmount")->AsCurrency(), c.stored);
    // Drops the line after each amount, so it is never posted without an account and the next case
    // starts on an empty one.
    e->tblJVDet->Cancel();
  }
  EXPECT_TRUE(dialogs_.Messages().empty());
  CloseEditor(e);
}

TEST_F(JVWindowTest, AnAccountTypedAtFullSpeedIsTakenExactly) {
  // The new numbers differ in their last digit only, so a key lost or handled late would pick the
  // wrong account or none.
  AddAccounts({{11, "6000", "Rent on Building", 4}, {12, "6002", "Electricity", 4}});
  const struct {
    const char* typed;
    int account;  // 0: refused
  } cases[] = {{"6002\t", 12}, {"6002\r", 12}, {"6000\t", 11}, {"4000\r", kRent}, {"6009\t", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dialogs_.ClearLog();
    TfrmJV* e = ShownNewVoucher();
    e->FocusControl(e->DBGrid1);
    e->DBGrid1->SetSelectedIndex(1);
    uitest::ProcessEvents();
    // The keys go to whichever widget has the focus, the last of them being the Tab or Enter that
    // ends the entry.
    uitest::TypeAtFullSpeed(uitest::KeyTarget(), QString::fromLatin1(c.typed));
    if (c.account != 0) {
      EXPECT_EQ(e->tblJVDet->FieldByName("GLAccountID")->AsInteger(), c.account);
      // Tab goes on to "Sub1"; Enter, as in the search, stays.
      EXPECT_EQ(e->DBGrid1->SelectedIndex(), c.typed[4] == '\t' ? 2 : 1);
      EXPECT_TRUE(dialogs_.Messages().empty());
    } else {
      EXPECT_TRUE(e->tblJVDet->FieldByName("GLAccountID")->IsNull());
      ASSERT_EQ(dialogs_.Messages().size(), 1u);
      EXPECT_EQ(dialogs_.Messages()[0].text,
                "GL Account not found...\rSelect a different account or press Esc to undo");
    }
    // The fast keys must not leave the account search open, because a modal window would block the
    // steps that follow.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    CloseEditor(e);
  }
}

TEST_F(JVWindowTest, FirstShowFitsTenRowsAndTheCalendarSetsTheDate) {
  TfrmJV* e = ShownNewVoucher();
  // One row takes its own height plus the grid line below it, and ten of these must fill the
  // client area exactly.
  EXPECT_EQ(e->DBGrid1->ClientHeight(),
            10 * (e->DBGrid1->DefaultRowHeight() + e->DBGrid1->GridLineWidth()));
  const int width = e->ClientWidth(), height = e->ClientHeight();
  e->SetClientSize(width + 40, height + 60);
  // A double click on the bottom panel undoes the resizing by 40 and 60 and returns the window to
  // its first size.
  e->pnlBottomDblClick(nullptr);
  EXPECT_EQ(e->ClientHeight(), height);
  EXPECT_EQ(e->ClientWidth(), width);

  // Enter walks the header's boxes; the year box shows two digits while in it.
  e->FocusControl(e->editPeriod);
  uitest::PressKey(VK_RETURN);
  EXPECT_EQ(e->ActiveControl(), e->editYear);
  EXPECT_EQ(e->editYear->Text(), "26");
  uitest::PressKey(VK_RETURN);
  EXPECT_EQ(e->editYear->Text(), "2026");
  EXPECT_TRUE(dialogs_.Messages().empty());

  // The calendar is a global form that may exist already. It is created only if missing, and only
  // then deleted and set back to null, so a later test does not meet a dangling pointer.
  const bool made = frmCalendar == nullptr;
  if (made) Application->CreateForm(frmCalendar);
  auto seen = std::make_shared<bool>(false);
  std::string caption;
  TDateTime start = 0;
  shelltest::WhenModal(
      "frmCalendar",
      [&](TForm* f) {
        auto* calendar = static_cast<TfrmCalendar*>(f);
        caption = calendar->Caption();
        start = calendar->GetDate();
        calendar->SetDate(46100);
        calendar->btnOK->Click();
      },
      seen);
  e->FocusControl(e->editDate);
  uitest::PressKey(VK_RETURN, {ssCtrl});
  ASSERT_TRUE(*seen);
  EXPECT_EQ(caption, "Transaction Date");
  // The calendar opens on the date of the voucher, and the day picked in it, 46100, is written
  // back to the field while the focus returns to the date box.
  EXPECT_EQ(start, 46091);  // the voucher's date
  EXPECT_EQ(e->tblJV->FieldByName("TransDate")->AsDateTime(), 46100);
  EXPECT_EQ(e->ActiveControl(), e->editDate);
  if (made) {
    delete frmCalendar;
    frmCalendar = nullptr;
  }
  CloseEditor(e);
}

}  // namespace
}  // namespace kt7::ledgertest

namespace kt7::ledgertest {
namespace {

// Renders an open voucher into the file that KT7_SCREENSHOT names; run by
// hand to check the layout.
TEST_F(JVWindowTest, DISABLED_Screenshot) {
  // Google Test skips names that begin with DISABLED_ unless told to run them, so an ordinary run
  // does not need the variable. Run by hand without it, the test stops before it opens anything.
  const char* path = std::getenv("KT7_SCREENSHOT");
  ASSERT_NE(path, nullptr);
  AddVoucher(1, 1001, 2026, 3, {{kRent, 0, 250}, {kCash, 0, -250}});
  TfrmJV* e = Editor();
  ASSERT_TRUE(e->OpenVoucher(1));
  e->Show();
  uitest::ProcessEvents();
  // save reports false when the file cannot be written or its extension names no known image
  // format, and the test then fails.
  ASSERT_TRUE(e->Widget()->grab().toImage().save(path));
}

}  // namespace
}  // namespace kt7::ledgertest
