// The payment windows driven as a user would: the posting dialog, the
// payment list with its outstanding view, currency filter, delete, find,
// report and closing run, and the payment editor with its pay actions,
// checks, Cancel, year box and keys.
#include "../period_column.h"
#include "app/receivables/ar_payment_window.h"

#include <QTableView>
#include <QTimer>
#include <map>
#include <memory>

#include "../shell/setup_support.h"
#include "app/common/batch_posting.h"
#include "app/common/drilldown.h"
#include "app/common/jv_posting.h"
#include "app/common_ui/account_search.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/receivables/ar_invoice_list_window.h"
#include "app/receivables/ar_payments_report.h"
#include "app/receivables/ar_payments_window.h"
#include "app/receivables/customer_list.h"
#include "app/receivables/receivables_filters.h"
#include "app/shell/calendar.h"
#include "app/shell/window_registry.h"
#include "ar_payment_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/report/page_model.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace kt7::artest {
namespace {

using shelltest::WhenModal;

// Base fixture for the dialog, list and ledger tests; the editor tests derive from it. It adds the
// window registration, a fixed clock and helpers that store payments straight into the tables, so
// a test can build its rows first and then open the window it wants to drive.
class ARPaymentWindowTest : public ARPaymentTestOn<shelltest::SetupListTest> {
 protected:
  bool WithMainWindow() const override { return true; }
  // The base is set up first, then the windows are registered, because the tests ask for the list
  // by its window name. TearDown goes the other way round and removes the registrations before the
  // base is taken down.
  void SetUp() override {
    ARPaymentTestOn<shelltest::SetupListTest>::SetUp();
    RegisterARPaymentWindows();
    RegisterReceivablesFilters();
  }
  void TearDown() override {
    for (const char* name : {kARPaymentsWindow, kARPaymentsFindWindow}) UnregisterWindowClass(name);
    // An empty opener replaces the one for AR payments, so a later test in the same process does
    // not reach the payment editor through a stale registration.
    RegisterDocumentOpener("AR", "Pmt", {});
    ARPaymentTestOn<shelltest::SetupListTest>::TearDown();
  }
  // The error a handler raises: its message, "abort" for a silent abort.
  static std::string ErrorOf(const std::function<void()>& action) {
    // An empty result means the action returned normally, which is why tests compare with "" for
    // success. EAbort is caught ahead of Exception so that a silent abort is told apart from an
    // error with a text. An exception of another type passes through and fails the test.
    try {
      action();
    } catch (const EAbort&) {
      return "abort";
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }
  // Goes to the stored row by payment ID, so it shows what posting wrote and not what an open
  // window happens to display.
  bool Posted(int id) { return Read("ARPmt", id, "Posted").AsBoolean(); }
  // Relies on the registration made in SetUp. The window is shown without a modal loop, so the
  // test goes on and calls its handlers directly.
  TfrmARPayments* OpenList() {
    auto* list = dynamic_cast<TfrmARPayments*>(FindOrCreateWindow(kARPaymentsWindow));
    list->Show();
    return list;
  }
  // Walks the list's own dataset, so the filter and index in force decide which cheques come back
  // and in what order. The cursor is left past the last row; a test that needs a certain row must
  // locate it afterwards.
  std::vector<std::string> Cheques(TfrmARPayments* list) {
    std::vector<std::string> shown;
    TDataSet* t = list->tblARPmt;
    for (t->First(); !t->Eof(); t->Next()) shown.push_back(t->FieldByName("ChequeNo")->AsString());
    return shown;
  }
  // A saved payment of Acme with its lines (Seq 1, 2, ...).
  void AddAcmePayment(int id, const std::string& cheque, double amount,
                      const std::vector<TLineSpec>& lines, bool posted = false,
                      bool reconciled = false) {
    // The bank is the main one and the date March 20 for each payment made here. Reconciled is set
    // by a second edit of the stored row, after the payment and its lines exist.
    AddPayment(id, kAcme, kMainBank, cheque, amount, March(20), lines, posted);
    if (!reconciled) return;
    TMOVARITable* t = Table("ARPmt");
    t->Open();
    // ASSERT in a helper leaves only the helper: the test is marked failed but its next statements
    // still run.
    ASSERT_TRUE(t->FindKey({id}));
    t->Edit();
    t->FieldByName("Reconciled")->SetAsBoolean(true);
    t->Post();
    t->Close();
  }

  // Makes March 20 today for the windows, which a new payment's date depends on. As a member it
  // exists before SetUp runs and is destroyed after TearDown.
  FixedClock clock_{March(20)};
};

// ---- posting dialog -----------------------------------------------------------------------------

// On a larger desktop font the period column still shows "12/2026" whole.
TEST_F(ARPaymentWindowTest, ThePeriodColumnShowsAnyPeriodWhole) {
  // Must come before the list is opened, so that the grid is laid out under the larger font. The
  // font object lives to the end of the test and so covers the measurement too.
  testsupport::LargerDesktopFont font(16);
  TfrmARPayments* list = OpenList();
  EXPECT_EQ(testsupport::PeriodColumnShortfall(list->DBGrid1), 0);
  list->Close();
}

TEST_F(ARPaymentWindowTest, PostingDialogCountsRefusesWhileAnEditorIsOpenThenPosts) {
  // The cheque of 702.46 and the discount of 14.34 add up to 716.80, the whole amount of the
  // invoice, so this payment closes it.
  AddAcmePayment(1, "123", 702.46, {{kInvoice10001, 1, 702.46, 14.34}});
  TfrmARPayment* editor = NewARPaymentEditor();
  editor->SetName("frmARPayment_3");  // any editor, not only the first
  std::unique_ptr<TfrmARPaymentsPost> dialog(CreateForm<TfrmARPaymentsPost>(Application));
  EXPECT_EQ(dialog->lblRecordCount->Caption(), "1 payment(s) to be posted");
  // The handler is called directly and the dialog is not run modally. ModalResult is therefore the
  // test's only view of how the dialog would have ended.
  dialog->btnOKClick(dialog.get());
  EXPECT_EQ(dialog->ModalResult(), mrCancel);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"A conflicting program is running...\rPlease close 'AR "
                                     "Payment' form"});
  // The refusal must come before anything is written, so the payment is still unposted and the
  // same dialog can be tried again.
  EXPECT_FALSE(Posted(1));
  // The editor is deleted outright and not closed, so it is gone before the next click. Where
  // tests close or cancel an editor they run ProcessMessages before looking at the result.
  delete editor;
  dialog->btnOKClick(dialog.get());
  EXPECT_EQ(dialog->ModalResult(), mrOk);
  // The log still holds the earlier refusal at its front, hence the look at the last message
  // alone.
  EXPECT_EQ(MessageTexts().back(), "1 payment(s) posted.");
  EXPECT_TRUE(Posted(1));
  dialog.reset();
  // Nothing left: the dialog does nothing and answers Cancel.
  std::unique_ptr<TfrmARPaymentsPost> again(CreateForm<TfrmARPaymentsPost>(Application));
  EXPECT_EQ(again->lblRecordCount->Caption(), "0 payment(s) to be posted");
  again->btnOKClick(again.get());
  EXPECT_EQ(again->ModalResult(), mrCancel);
  again.reset();
  // With nothing to post the run answers mrCancel. No WhenModal handler is armed here, so nothing
  // stands ready to dismiss a dialog.
  EXPECT_EQ(RunARPaymentsPost(nullptr, false), mrCancel);
}

TEST_F(ARPaymentWindowTest, PostingDialogListsThePaymentsItCouldNotPost) {
  // Cheque 123 is sound and cheque 124 points at an invoice that was not added. One of each shows
  // that a payment that fails does not hold back the others in the same run.
  AddAcmePayment(1, "123", 10, {{kInvoice10001, 1, 10}});
  AddAcmePayment(2, "124", 10, {{777, 1, 10}});  // an invoice that is gone
  std::unique_ptr<TfrmARPaymentsPost> dialog(CreateForm<TfrmARPaymentsPost>(Application));
  dialog->btnOKClick(dialog.get());
  // A run that posted something ends in mrOk even though a payment was refused; the caller learns
  // of the refusal from the messages, not from the result.
  EXPECT_EQ(dialog->ModalResult(), mrOk);
  // The refusals first; the count is of what was posted.
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"Unable to post cheque '124'...\rInvoice no longer exists",
                                      "1 payment(s) posted."}));
  EXPECT_TRUE(Posted(1));
  EXPECT_FALSE(Posted(2));
}

// ---- list ---------------------------------------------------------------------------------------

TEST_F(ARPaymentWindowTest, OutstandingIsUnreconciledAndACurrencyAloneFiltersByCustomer) {
  // Payment 1 is posted and unreconciled, payment 2 the reverse. A view that tested Posted by
  // mistake would show 102 and drop 101, so the two rows keep the flags apart.
  AddAcmePayment(1, "101", 10, {{kInvoice10001, 1, 10}}, true);
  AddAcmePayment(2, "102", 10, {{kInvoice10001, 1, 10}}, false, true);
  AddInvoice(601, kZeta, "20001", 50, March(2));
  AddPayment(3, kZeta, kForeignBank, "301", 50, March(21), {{601, 1, 50}});
  TfrmARPayments* list = OpenList();
  EXPECT_EQ(list->Caption(), "AR Payments");
  // The rows come in the reverse of the order they were added: 301, 102, 101. The outstanding view
  // below keeps that order and merely leaves 102 out.
  EXPECT_EQ(Cheques(list), (std::vector<std::string>{"301", "102", "101"}));
  // Cheques left the cursor at the end, so the row has to be found again before its fields are
  // read.
  list->tblARPmt->Locate("ChequeNo", "301", {});
  EXPECT_EQ(list->tblARPmt->FieldByName("CustomerName")->AsString(), "Zeta");
  EXPECT_EQ(list->tblARPmt->FieldByName("Periodppyyyy")->AsString(), "3/2024");

  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->Caption(), "AR Payments (Outstanding)");
  EXPECT_EQ(list->tblARPmt->Filter(), "Reconciled <> true");
  EXPECT_EQ(Cheques(list), (std::vector<std::string>{"301", "101"}));  // posted or not
  // The menu item is a toggle. A second click takes the outstanding view off, so that the currency
  // is the sole restriction in what follows.
  list->mnuOutstandingClick(list);

  auto* dialog = FoundOrMade<TfrmARPaymentsFilter>(kARPaymentsFilterWindow);
  // The dialog is not shown on screen, so its FormShow is run by hand before a field is set, in
  // the order a user would cause.
  dialog->FormShow(dialog);
  dialog->cboCurrency->SetKeyValue(kForeign);
  dialog->btnOKClick(dialog);
  EXPECT_TRUE(list->tblARPmt->Filtered());
  // Filtering is on while the filter text stays empty: the currency is not part of the text, and
  // the rows are held back in another way. Code that looks at the text alone would take this list
  // for an unfiltered one.
  EXPECT_EQ(list->tblARPmt->Filter(), "");
  EXPECT_TRUE(list->mnuFilter->Checked());
  EXPECT_EQ(list->Caption(), "AR Payments (Filtered)");
  EXPECT_EQ(Cheques(list), std::vector<std::string>{"301"});

  // Reconciled toggles on a posted payment too.
  ASSERT_TRUE(list->tblARPmt->Locate("ChequeNo", "301", {}));
  // The click acts on the current row and stores the flag at once; the table read back already has
  // it, with no further save.
  list->mnuReconciledClick(list);
  EXPECT_TRUE(Read("ARPmt", 3, "Reconciled").AsBoolean());
  EXPECT_TRUE(list->mnuReconciled->Checked());
}

TEST_F(ARPaymentWindowTest, DeleteAsksFirstRefusesAPostedChequeAndTakesTheLinesOfAnother) {
  AddAcmePayment(1, "123", 10, {{kInvoice10001, 1, 10}}, true);
  AddInvoice(502, kAcme, "10002", 50, March(16));
  // The cheque of 60 is split into lines of 10 and 50. Two lines make sure that the delete takes
  // the whole set and not just the first.
  AddAcmePayment(2, "124", 60, {{kInvoice10001, 1, 10}, {502, 2, 50}});
  TfrmARPayments* list = OpenList();
  ASSERT_TRUE(list->tblARPmt->Locate("ChequeNo", "123", {}));
  // The answer is prepared for the next message box and must be set before the click, which does
  // not return until the box is answered. Each click below that asks gets its own answer.
  dialogs_.AnswerMessage(mrCancel);
  // Cancel ends the delete with a silent abort, so the user sees the question and nothing more.
  EXPECT_EQ(ErrorOf([&] { list->mnuDeleteClick(list); }), "abort");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete cheque '123'?"});
  dialogs_.AnswerMessage(mrOk);
  // The question comes before the check: the user has already agreed when the posted cheque is
  // refused. The count of 2 that follows confirms that no row was taken.
  EXPECT_EQ(ErrorOf([&] { list->mnuDeleteClick(list); }),
            "Unable to delete cheque '123'...\rIt has already been posted");
  EXPECT_EQ(RowCount("ARPmt"), 2);
  ASSERT_TRUE(list->tblARPmt->Locate("ChequeNo", "124", {}));
  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(ErrorOf([&] { list->mnuDeleteClick(list); }), "");
  EXPECT_EQ(RowCount("ARPmt"), 1);
  EXPECT_EQ(RowCount("ARInvPmt"), 1);  // only the posted cheque's line is left
}

TEST_F(ARPaymentWindowTest, FindLocatesAmongTheRowsShownAndNamesWhatIsMissing) {
  AddAcmePayment(1, "123", 10, {{kInvoice10001, 1, 10}});
  // Zeta's payment has no lines. Finding works on the payments themselves, so it needs none.
  AddPayment(2, kZeta, kForeignBank, "9", 10, March(21), {});
  TfrmARPayments* list = OpenList();
  auto* find = CreateForm<TfrmARPaymentsFind>(Application);
  // A combo never set is no customer: the cheque alone is looked for.
  find->editCheque->SetText("9");
  EXPECT_EQ(ErrorOf([&] { find->btnOKClick(find); }), "");
  EXPECT_EQ(list->tblARPmt->FieldByName("ChequeNo")->AsString(), "9");
  find->editCheque->SetText("");
  find->editCustomer->SetText("1001");
  uint16_t key = 'A';
  // The key-up handler is called by hand because the text was set without typing. From the number
  // 1001 it picks Acme in the combo, which is what the search then uses.
  find->editCustomerKeyUp(find, key, {});
  EXPECT_EQ(find->cboCustomer->Text(), "Acme");
  find->editCheque->SetText("9");
  // Cheque 9 exists but belongs to Zeta, so customer and cheque have to match together. The
  // message names both when both were given.
  EXPECT_EQ(ErrorOf([&] { find->btnOKClick(find); }), "Cheque '9' not found for 'Acme'");
  // The combo and the number box are emptied together. A null key value must count as no customer,
  // the same as a combo that was never set, so cheque 9 is found again.
  find->cboCustomer->SetKeyValue(Variant::Null());
  find->editCustomer->SetText("");
  EXPECT_EQ(ErrorOf([&] { find->btnOKClick(find); }), "");
  EXPECT_EQ(list->tblARPmt->FieldByName("ChequeNo")->AsString(), "9");
  find->editCheque->SetText("77");
  EXPECT_EQ(ErrorOf([&] { find->btnOKClick(find); }), "Cheque '77' not found");
  find->editCheque->SetText("");
  find->cboCustomer->SetKeyValue(kAcme);
  list->mnuOutstandingClick(list);  // still shows both
  auto* dialog = FoundOrMade<TfrmARPaymentsFilter>(kARPaymentsFilterWindow);
  dialog->FormShow(dialog);
  dialog->cboCustomer->SetKeyValue(kZeta);
  dialog->btnOKClick(dialog);
  // Acme's payment is still in the table but hidden by the filter on Zeta, so the search must not
  // find it. With no cheque number given, the customer alone is looked for and alone named.
  EXPECT_EQ(ErrorOf([&] { find->btnOKClick(find); }), "No cheques found for 'Acme'");
  // The number box is checked on leaving, before OK is pressed, and the message gives the number
  // as typed.
  find->editCustomer->SetText("999");
  EXPECT_EQ(ErrorOf([&] { find->editCustomerExit(find); }), "Customer no. '999' not found");
}

TEST_F(ARPaymentWindowTest, ReportEndsWithTheTotalOfTheChequesShown) {
  AddAcmePayment(1, "123", 702.46, {{kInvoice10001, 1, 702.46}});
  AddAcmePayment(2, "124", 1000, {{kInvoice10001, 1, 1000}}, false, true);
  TfrmARPayments* list = OpenList();
  list->mnuOutstandingClick(list);
  TrptARPayments report(nullptr);
  // The report gets the list's index, filter text, filter switch and outstanding mark, so that it
  // prints the rows on screen in the same order. Passing fewer of them would let the paper differ
  // from the list.
  report.OpenAs(list->tblARPmt->IndexName(), list->tblARPmt->Filter(), list->tblARPmt->Filtered(),
                list->mnuOutstanding->Checked());
  const TPageModel model = report.Prepare();
  // An assertion and not an expectation, since page 1 is read right below and would be missing
  // from an empty model.
  ASSERT_EQ(model.PageCount(), 1);
  const TReportPage& page = model.Page(1);
  for (const char* text : {"AR Payments (Outstanding)", "Customer", "Cheque no.", "Reconciled",
                           "Acme", "123", "Report Total:", "702.46"})
    EXPECT_NE(page.FindText(text), nullptr) << text;
  // Cheque 124 is reconciled and so is not outstanding. Its 1,000.00 must be absent, and the total
  // is 702.46 rather than 1,702.46.
  EXPECT_EQ(page.FindText("1,000.00"), nullptr);
  // An empty list prints no total.
  TrptARPayments none(nullptr);
  // No cheque is numbered x, so the filter leaves no rows, yet the report still has a first page
  // to look at.
  none.OpenAs("ChequeNo", "ChequeNo = 'x'", true, false);
  EXPECT_EQ(none.Prepare().Page(1).FindText("Report Total:"), nullptr);
}

TEST_F(ARPaymentWindowTest, ClosingTheListOffersThePostingRunAndThenTheVoucherPosting) {
  AddAcmePayment(1, "123", 702.46, {{kInvoice10001, 1, 702.46, 14.34}});
  TfrmARPayments* list = OpenList();
  // The flags are shared pointers because the handlers keep their own hold on them. They show that
  // the windows really came up; without them the checks inside a handler could be skipped
  // unnoticed.
  auto posted = std::make_shared<bool>(false), vouchers = std::make_shared<bool>(false);
  // Handlers are armed before the call that opens the window, because that call does not return
  // until the modal window is closed. The one for the voucher window is armed from inside the
  // first, ahead of OK, since posting leads on to it.
  WhenModal(
      kARPaymentsPostWindow,
      [vouchers](TForm* f) {
        WhenModal(
            "frmJVsPost", [](TForm* jv) { jv->SetModalResult(mrCancel); }, vouchers);
        static_cast<TfrmARPaymentsPost*>(f)->btnOKClick(f);
      },
      posted);
  // Both handlers run inside this call. The voucher window is answered with Cancel, yet the
  // payment stays posted: the two postings are separate steps.
  list->Close();
  EXPECT_TRUE(*posted);
  EXPECT_TRUE(*vouchers);
  EXPECT_TRUE(Posted(1));
}

// ---- editor -------------------------------------------------------------------------------------

class ARPaymentEditorTest : public ARPaymentWindowTest {
 protected:
  TfrmARPayment* NewEditor() { return NewARPaymentEditor(); }
  // A line for `invoice`, filled by choosing it, then stored.
  std::string AddLine(TfrmARPayment* e, int invoice) {
    // The error can come from choosing the invoice or from storing the line. After a refusal the
    // dataset is still inserting, so the caller must cancel the line before adding another.
    return ErrorOf([&] {
      e->tblARInvPmt->Append();
      e->tblARInvPmt->FieldByName("ARInvoiceID")->SetAsInteger(invoice);
      e->tblARInvPmt->Post();
    });
  }
  // Reads the dataset's current row, values not yet stored included. Amount, by contrast, is used
  // below to check what reached the table.
  Currency Field(TDataSet* d, const char* name) { return d->FieldByName(name)->AsCurrency(); }
};

// A line written into the payment from a queued call, while no customer is
// chosen, is refused by the invoice's check; the refusal is the program's
// error message, and the program goes on.
TEST_F(ARPaymentEditorTest, ARefusalRaisedInAnEventOfTheLoopIsShownAndTheProgramGoesOn) {
  TfrmARPayment* e = NewEditor();
  e->NewPayment();
  e->Show();
  bool reached = false;
  // A zero timer puts the write into the event loop, where no caller can catch what it throws.
  // ErrorOf would be of no use here; the error has to be met by the program's own handling.
  QTimer::singleShot(0, e->Widget(), [e] {
    e->tblARInvPmt->Append();
    e->tblARInvPmt->FieldByName("ARInvoiceID")->SetAsInteger(kInvoice10001);
  });
  // Queued behind the failing call, so it runs only if the loop survived the exception.
  QTimer::singleShot(0, e->Widget(), [&] { reached = true; });  // the event after it
  // Stops as soon as the second event has run. The limit of 50 rounds turns a lost event into a
  // failed test instead of a hang.
  for (int i = 0; i < 50 && !reached; ++i) uitest::ProcessEvents();
  EXPECT_TRUE(reached);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Invoice '' has not been posted"});
  // The refused line is still being inserted and is dropped before the editor itself is cancelled.
  e->tblARInvPmt->Cancel();
  e->btnCancelClick(e);
}

// A customer number ended by Tab or Enter typed at full speed takes exactly
// that customer (Tab then leaves the box); a number naming no customer is
// refused with the box's message.
TEST_F(ARPaymentEditorTest, ACustomerNumberTypedAtFullSpeedIsTakenOrRefused) {
  const struct {
    const char* typed;
    int customer;  // 0: refused
  } cases[] = {{"2001\t", kZeta}, {"1001\r", kAcme}, {"1009\t", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The log is compared as a whole in each round, so messages from the round before must be
    // gone.
    dialogs_.ClearLog();
    TfrmARPayment* e = NewEditor();
    e->NewPayment();
    e->Show();
    uitest::Activate(e);
    e->FocusControl(e->editCustomerNo);
    // Lets the focus change take effect before the keys are sent; otherwise the first ones could
    // miss the box.
    uitest::ProcessEvents();
    uitest::TypeAtFullSpeed(e->editCustomerNo->Widget(), QString::fromLatin1(c.typed));
    // Typing must not leave a message box or another modal window standing, which would hold up
    // the next round.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (c.customer != 0) {
      EXPECT_EQ(e->tblARPmt->FieldByName("CustomerID")->AsInteger(), c.customer);
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
      // The numbers have four digits, so index 4 holds the key that ended them: Tab for 2001 and
      // Enter for 1001. Leaving the box is required of Tab alone.
      if (c.typed[4] == '\t') {
        EXPECT_FALSE(e->editCustomerNo->Focused());
      }
    } else {
      // A refused number must leave the customer unset, not at 0 or at some near match.
      EXPECT_TRUE(e->tblARPmt->FieldByName("CustomerID")->IsNull());
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Customer not found"});
    }
    e->btnCancelClick(e);
    uitest::ProcessEvents();
  }
}

TEST_F(ARPaymentEditorTest, NewPaymentFillsTheLineAsksForTheAmountAndSavesOnTheSecondOK) {
  TfrmARPayment* e = NewEditor();
  e->NewPayment();
  EXPECT_EQ(e->Caption(), "New Payment");
  EXPECT_EQ(e->tblARPmt->FieldByName("PaymentID")->AsInteger(), 0);  // empty counter table
  EXPECT_EQ(e->tblARPmt->FieldByName("PaymentDate")->AsDateTime(), March(20));
  e->tblARPmt->FieldByName("CustomerID")->SetAsInteger(kAcme);
  EXPECT_EQ(e->tblARPmt->FieldByName("BankID")->AsInteger(), kMainBank);  // the customer's currency
  e->tblARPmt->FieldByName("ChequeNo")->SetAsString("123");
  EXPECT_EQ(e->Caption(), "Payment Cheque 123");
  ASSERT_EQ(AddLine(e, kInvoice10001), "");
  TDataSet* line = e->tblARInvPmt;
  // Choosing the invoice fills the whole line: 716.80 owed less the discount of 14.34 gives
  // 702.46. The payment date, March 20, lies before the discount date, March 25.
  EXPECT_EQ(Field(line, "PaymentAmount"), Money(702.46));
  EXPECT_EQ(Field(line, "DiscTakenAmount"), Money(14.34));
  EXPECT_EQ(line->FieldByName("DiscountDate")->AsDateTime(), March(25));
  EXPECT_EQ(line->FieldByName("Seq")->AsInteger(), 1);
  EXPECT_EQ(e->LinesTotal(), Money(702.46));
  // A customer change is refused while the payment has lines.
  EXPECT_EQ(ErrorOf([&] { e->tblARPmt->FieldByName("CustomerID")->SetAsInteger(kZeta); }),
            "Customer cannot be changed unless invoices are removed first");
  // Setting the customer it already has is not a change and passes even with lines present, so a
  // box that writes back an unchanged value causes no error.
  EXPECT_EQ(ErrorOf([&] { e->tblARPmt->FieldByName("CustomerID")->SetAsInteger(kAcme); }), "");

  // The amount was left blank. Yes takes the total of the lines as the amount, but the save is
  // still aborted so that the user sees the figure first. That is why no row exists yet and OK has
  // to be pressed again.
  dialogs_.AnswerMessage(mrYes);
  EXPECT_EQ(ErrorOf([&] { e->btnOKClick(e); }), "abort");
  EXPECT_EQ(MessageTexts().back(), "Cheque amount is 702.46\rIs this correct?");
  EXPECT_EQ(Field(e->tblARPmt, "ChequeAmount"), Money(702.46));
  EXPECT_EQ(RowCount("ARPmt"), 0);
  EXPECT_EQ(ErrorOf([&] { e->btnOKClick(e); }), "");
  Application->ProcessMessages();
  EXPECT_EQ(Amount("ARPmt", 0, "ChequeAmount"), Money(702.46));
  EXPECT_EQ(Read("ARPmt", 0, "GLYear").AsInteger(), 2024);
}

TEST_F(ARPaymentEditorTest, ClosingAnUntouchedNewPaymentAsksNothingAndCancelTakesItsLines) {
  TfrmARPayment* e = NewEditor();
  e->NewPayment();
  // The editor has filled in a number and a date by itself, yet that does not count as a change,
  // so closing asks nothing.
  e->Close();
  Application->ProcessMessages();
  EXPECT_TRUE(MessageTexts().empty());
  EXPECT_EQ(RowCount("ARPmt"), 0);

  e = NewEditor();
  // Takes payment number 1, as the abandoned editor above already took 0. The next number at the
  // end of the test is therefore 2.
  e->NewPayment();
  e->tblARPmt->FieldByName("CustomerID")->SetAsInteger(kAcme);
  ASSERT_EQ(AddLine(e, kInvoice10001), "");
  // The line is in the table before its payment is. Giving up the payment must therefore delete
  // lines actively; skipping the save would leave one without an owner.
  EXPECT_EQ(RowCount("ARInvPmt"), 1);  // stored as it was left
  dialogs_.AnswerMessage(mrNo);        // "Do you want to save changes?"
  e->Close();
  Application->ProcessMessages();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Do you want to save changes?"});
  EXPECT_EQ(RowCount("ARInvPmt"), 0);
  EXPECT_EQ(RowCount("ARPmt"), 0);
  // The numbers taken are not given back.
  EXPECT_EQ(TakeNextPaymentID(), 2);
}

TEST_F(ARPaymentEditorTest, LineChecksAndInvoiceChoicesRefuseWithTheirTexts) {
  AddInvoice(502, kAcme, "10002", 50, March(16), 0, 0, false);  // not posted
  AddInvoice(503, kAcme, "10003", 30, March(17));
  AddAcmePayment(7, "123", 30, {{503, 1, 30}});
  TfrmARPayment* e = NewEditor();
  ASSERT_TRUE(e->OpenPayment(7));
  // The refusal comes while the invoice is being chosen, so the insert stays open until the Cancel
  // below.
  EXPECT_EQ(AddLine(e, 502), "Invoice '10002' has not been posted");
  e->tblARInvPmt->Cancel();
  EXPECT_EQ(AddLine(e, 503), "Invoice '10003' is already on this payment");
  e->tblARInvPmt->Cancel();
  // Choosing it again on its own line passes.
  e->tblARInvPmt->First();
  e->tblARInvPmt->Edit();
  // The test for duplicates has to leave out the line being edited, or no existing line could be
  // confirmed with its own invoice.
  EXPECT_EQ(ErrorOf([&] { e->tblARInvPmt->FieldByName("ARInvoiceID")->SetAsInteger(503); }), "");
  e->tblARInvPmt->Cancel();

  ASSERT_EQ(AddLine(e, kInvoice10001), "");
  TDataSet* line = e->tblARInvPmt;
  line->Edit();
  // The line still carries its discount of 14.34, and 716.80 plus 14.34 is 731.14, more than the
  // 716.80 owed. The message offers 702.46 as the amount that fits the discount.
  line->FieldByName("PaymentAmount")->SetAsCurrency(Money(716.80));
  EXPECT_EQ(ErrorOf([&] { line->Post(); }),
            "Payment amount must equal amount owing less discount taken (and any write-off):\r"
            "702.46 if discount is 14.34\r(Discount can only be taken if invoice is fully paid)."
            "\r\rMake changes or press Esc to undo");
  // The cursor goes to the cell at fault and the line stays in edit, so the values below are set
  // without another Edit.
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), kColPayment);
  // 600.00 without a discount passes silently; the total follows.
  line->FieldByName("PaymentAmount")->SetAsCurrency(Money(600));
  line->FieldByName("DiscTakenAmount")->Clear();
  EXPECT_EQ(ErrorOf([&] { line->Post(); }), "");
  // The line of 30 and the changed one of 600 make 630, so the total must follow an edit of a line
  // and not just an added one.
  EXPECT_EQ(e->LinesTotal(), Money(630));
  // An account on a line that leaves 116.80: write it off? Yes fills it.
  line->Edit();
  // Of 716.80 owed 600 is paid, which leaves 116.80. Naming an account without an amount makes the
  // editor offer that remainder as the write-off.
  line->FieldByName("WriteOffGLAccountID")->SetAsInteger(4950);
  dialogs_.AnswerMessage(mrYes);
  // Yes fills in the amount but aborts the save, the same pattern as the cheque amount. The second
  // Post, with the amount present, stores the line without asking.
  EXPECT_EQ(ErrorOf([&] { line->Post(); }), "abort");
  EXPECT_EQ(MessageTexts().back(), "Do you want to write off the remaining 116.80?");
  EXPECT_EQ(Field(line, "WriteOffAmount"), Money(116.80));
  EXPECT_EQ(ErrorOf([&] { line->Post(); }), "");
  // "Write-off" alone takes Owing onto the currency's default account.
  AddInvoice(504, kAcme, "10004", 40, March(18));
  e->tblARInvPmt->Append();
  e->tblARInvPmt->FieldByName("ARInvoiceID")->SetAsInteger(504);
  e->popWriteOffClick(e);
  // The payment filled in on choosing the invoice is cleared to null, not set to zero, and the
  // whole 40 moves to the write-off.
  EXPECT_TRUE(e->tblARInvPmt->FieldByName("PaymentAmount")->IsNull());
  EXPECT_EQ(Field(e->tblARInvPmt, "WriteOffAmount"), Money(40));
  EXPECT_EQ(e->tblARInvPmt->FieldByName("WriteOffGLAccountID")->AsInteger(), 4950);
  e->btnCancelClick(e);
  Application->ProcessMessages();
}

TEST_F(ARPaymentEditorTest, HeaderChecksCurrencyAndAmountAndYearBox) {
  // The cheque is 160 but its only line is 150, so the stored payment is already out of balance
  // before the editor opens it.
  AddAcmePayment(7, "123", 160, {{kInvoice10001, 1, 150}});
  TfrmARPayment* e = NewEditor();
  ASSERT_TRUE(e->OpenPayment(7));
  e->tblARPmt->Edit();
  EXPECT_EQ(ErrorOf([&] { e->tblARPmt->Post(); }), "");  // saved as 160 against 150: not ours
  e->tblARPmt->Edit();
  e->tblARPmt->FieldByName("ChequeAmount")->SetAsCurrency(Money(140));
  // The editor's running total is the saved cheque amount; the line says 150.
  EXPECT_EQ(e->LinesTotal(), Money(160));
  // The cheque is compared with the running total of 160, so 140 falls short by 20. That is the
  // decrease named in the message.
  EXPECT_EQ(ErrorOf([&] { e->tblARPmt->Post(); }),
            "Amount does not match the total of the invoice payments (Payment column): 160.00\r"
            "If the amount 140.00 is correct, decrease the invoice payment(s) by 20.00");
  // Back to the accepted amount, so that the bank is the one thing left to refuse.
  e->tblARPmt->FieldByName("ChequeAmount")->SetAsCurrency(Money(160));
  e->tblARPmt->FieldByName("BankID")->SetAsInteger(kForeignBank);
  EXPECT_EQ(ErrorOf([&] { e->tblARPmt->Post(); }), "Bank must be same currency as customer");
  // Restores a valid header before the year box is tried.
  e->tblARPmt->FieldByName("BankID")->SetAsInteger(kMainBank);

  // Two digits are placed in a century with the break between 49 and 50: 49 becomes 2049 and 50
  // becomes 1950. These are the two edge values, so a shift of the break by one fails here.
  e->editGLYear->SetText("49");
  e->editGLYearExit(e);
  EXPECT_EQ(e->tblARPmt->FieldByName("GLYear")->AsInteger(), 2049);
  EXPECT_EQ(e->editGLYear->Text(), "2049");  // shown as four digits
  e->editGLYear->SetText("50");
  e->editGLYearExit(e);
  EXPECT_EQ(e->tblARPmt->FieldByName("GLYear")->AsInteger(), 1950);
  // Entered (two digits shown) and left unchanged: four digits again.
  e->editGLYear->OnEnter(e->editGLYear);
  EXPECT_EQ(e->editGLYear->Text(), "50");
  e->editGLYearExit(e);
  EXPECT_EQ(e->editGLYear->Text(), "1950");
  // Three digits fit no two-digit year, so the entry is refused on leaving the box.
  e->editGLYear->SetText("100");
  EXPECT_EQ(ErrorOf([&] { e->editGLYearExit(e); }), "Period invalid...\rEnter year as 2 digits");
  e->btnCancelClick(e);
  Application->ProcessMessages();
}

TEST_F(ARPaymentEditorTest, PostedPaymentCannotBeChanged) {
  AddAcmePayment(7, "123", 10, {{kInvoice10001, 1, 10}}, true);
  TfrmARPayment* e = NewEditor();
  ASSERT_TRUE(e->OpenPayment(7));
  EXPECT_TRUE(e->lblPosted->Visible());
  // The attempt to edit is stopped at its start: the reason is shown, then the abort is silent.
  // Neither the line nor the payment may be left in edit, or the editor would hold changes that
  // cannot be saved.
  EXPECT_EQ(ErrorOf([&] { e->tblARInvPmt->Edit(); }), "abort");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{kPostedPaymentRefusal});
  EXPECT_EQ(e->tblARPmt->State(), dsBrowse);
  EXPECT_EQ(e->tblARInvPmt->State(), dsBrowse);
}

TEST_F(ARPaymentEditorTest, CancelAfterDeletingTwoLinesRestoresThem) {
  AddInvoice(502, kAcme, "10002", 50, March(16));
  AddPayment(7, kAcme, kMainBank, "123", 60, March(20),
             {{kInvoice10001, 1, 40, std::nullopt, 2, 4950}, {502, 2, 20}});
  TfrmARPayment* e = NewEditor();
  ASSERT_TRUE(e->OpenPayment(7));
  e->tblARInvPmt->First();
  e->mnuDeleteClick(e);
  // After the first delete the cursor stands on the line that is left, so a second click takes
  // that one without moving.
  e->mnuDeleteClick(e);
  EXPECT_TRUE(e->tblARInvPmt->IsEmpty());
  EXPECT_EQ(e->LinesTotal(), Money(0));
  // The deletes reach the table at once. Cancel therefore has to write the lines back from what
  // the editor kept, as nothing in the table remains to go back to.
  EXPECT_EQ(RowCount("ARInvPmt"), 0);
  e->btnCancelClick(e);
  Application->ProcessMessages();
  EXPECT_EQ(RowCount("ARInvPmt"), 2);
  TMOVARITable* lines = Table("ARInvPmt");
  lines->Open();
  // The key is the invoice followed by the payment. The line with a write-off is the one examined,
  // because restoring just the payment amount would lose the 2.00 and its account.
  ASSERT_TRUE(lines->FindKey({kInvoice10001, 7}));
  EXPECT_EQ(lines->FieldByName("PaymentAmount")->AsCurrency(), Money(40));
  EXPECT_EQ(lines->FieldByName("WriteOffAmount")->AsCurrency(), Money(2));
  EXPECT_EQ(lines->FieldByName("WriteOffGLAccountID")->AsInteger(), 4950);
  lines->Close();
}

// The payment date box: "+" and "-" move it a day; the button, Ctrl+Enter
// and a double click open the calendar on the box's date, OK storing the
// choice and Cancel keeping the date.
TEST_F(ARPaymentEditorTest, DateBoxStepsADayAndOpensTheCalendarThreeWays) {
  // Stands in for the shared calendar form during this test. The destructor's body runs before the
  // member is destroyed, so the global pointer is cleared while the form still exists.
  struct ScopedCalendar {
    std::unique_ptr<TfrmCalendar> form{CreateForm<TfrmCalendar>(nullptr)};
    ScopedCalendar() { frmCalendar = form.get(); }
    ~ScopedCalendar() { frmCalendar = nullptr; }
  } calendar;
  TfrmARPayment* e = NewEditor();
  e->NewPayment();
  e->Show();
  uitest::Activate(e);
  TField* date = e->tblARPmt->FieldByName("PaymentDate");
  e->FocusControl(e->editPaymentDate);
  uitest::ProcessEvents();
  // From March 20 the keys go to 21, 22 and back to 21. The signs act as commands, so they must
  // not turn up in the box's text.
  uitest::TypeText("++-");
  EXPECT_EQ(date->AsDateTime(), March(21));
  EXPECT_EQ(e->editPaymentDate->Text().find_first_of("+-"), std::string::npos);

  // The rows depend on each other: each starts at the date the one before it left, 21 to 5, then 5
  // kept, then 5 to 9. Changing their order or a date means adjusting the neighbours.
  const struct {
    const char* way;
    std::function<void()> open;
    bool ok;
    TDateTime start, stored;
  } ways[] = {
      {"button", [&] { uitest::Click(e->btnPaymentDate); }, true, March(21), March(5)},
      {"Ctrl+Enter",
       [&] {
         e->FocusControl(e->editPaymentDate);
         uitest::PressKey(Qt::Key_Return, Qt::ControlModifier);
       },
       false, March(5), March(5)},
      {"double click", [&] { uitest::DoubleClickAt(e->editPaymentDate->Widget(), QPoint(5, 5)); },
       true, March(5), March(9)},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    auto seen = std::make_shared<bool>(false);
    WhenModal(
        "frmCalendar",
        [&w](TForm* f) {
          auto* c = static_cast<TfrmCalendar*>(f);
          EXPECT_EQ(c->Caption(), "Payment Date");
          EXPECT_EQ(c->GetDate(), w.start);
          // Even on Cancel a different date, March 30, is picked first. Were Cancel to store the
          // choice, the field would show 30 and not 5.
          c->SetDate(w.ok ? w.stored : March(30));
          (w.ok ? c->btnOK : c->btnCancel)->Click();
        },
        seen);
    w.open();
    EXPECT_TRUE(*seen);
    EXPECT_EQ(date->AsDateTime(), w.stored);
    // After the calendar closes the focus returns to the date box, including when the button was
    // clicked.
    EXPECT_TRUE(e->editPaymentDate->Focused());
  }
  e->btnCancelClick(e);
  Application->ProcessMessages();
}

TEST_F(ARPaymentEditorTest, GridKeysWalkTheLineAndOpenTheAccountSearchWithTheKey) {
  // The step rule is tried on its own, without a form. The second member of the result tells
  // whether Enter starts a new line. On the account column either of the two flags is enough to go
  // on to the first subaccount instead.
  EXPECT_EQ(PaymentGridEnter(kColInvoiceNo, false, false), (TGridStep{kColPayment, false}));
  EXPECT_EQ(PaymentGridEnter(kColOwing, false, false), (TGridStep{kColPayment, false}));
  EXPECT_EQ(PaymentGridEnter(kColPayment, false, false), (TGridStep{kColDiscount, false}));
  EXPECT_EQ(PaymentGridEnter(kColAccount, false, false), (TGridStep{kColInvoiceNo, true}));
  EXPECT_EQ(PaymentGridEnter(kColAccount, true, false), (TGridStep{kColSub1, false}));
  EXPECT_EQ(PaymentGridEnter(kColAccount, false, true), (TGridStep{kColSub1, false}));
  EXPECT_EQ(PaymentGridEnter(kColName, true, true), (TGridStep{kColInvoiceNo, true}));

  AddAcmePayment(7, "123", 10, {{kInvoice10001, 1, 10}});
  TfrmARPayment* e = NewEditor();
  ASSERT_TRUE(e->OpenPayment(7));
  e->Show();
  e->FocusControl(e->DBGrid1);
  e->DBGrid1->SetSelectedIndex(kColInvoiceNo);
  char enter = '\r';
  // The handler takes the key by reference and sets it to 0 once used, so that the grid does not
  // act on the same Enter again.
  e->FormKeyPress(e, enter);
  EXPECT_EQ(enter, 0);
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), kColPayment);
  // Enter on the account cell of a plain line starts the next line.
  e->DBGrid1->SetSelectedIndex(kColAccount);
  enter = '\r';
  e->FormKeyPress(e, enter);
  EXPECT_EQ(e->tblARInvPmt->State(), dsInsert);
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), kColInvoiceNo);
  // Drops the line that Enter began and returns to the stored one, which the search below needs as
  // the current line.
  e->tblARInvPmt->Cancel();
  e->tblARInvPmt->First();

  // Typing "4" on the account cell: the search by number, with the key,
  // just below the current line rather than below the whole grid.
  auto seen = std::make_shared<bool>(false);
  int search_top = 0;
  WhenModal(
      "frmGLAccountSearch",
      [&search_top](TForm* f) {
        // The position is noted while the search is open and compared after it has closed.
        search_top = f->Top();
        auto* search = static_cast<TfrmGLAccountSearch*>(f);
        EXPECT_EQ(search->tblGLAccnt->IndexName(), "GLAccount");
        EXPECT_EQ(search->Caption(), "GL Account");
        EXPECT_EQ(search->OpeningKey, '4');
        search->SetModalResult(mrCancel);
      },
      seen);
  e->DBGrid1->SetSelectedIndex(kColAccount);
  char four = '4';
  e->DBGrid1KeyPress(e->DBGrid1, four);
  EXPECT_TRUE(*seen);
  const int grid_bottom = e->DBGrid1->Widget()->mapToGlobal(QPoint(0, e->DBGrid1->Height())).y();
  // Compared in screen coordinates: a search placed below the whole grid would have its top at or
  // beyond this bottom edge.
  EXPECT_LT(search_top, grid_bottom);
  EXPECT_EQ(four, 0);

  // Delete on "Name" clears the account and all three subaccounts.
  TMOVARITable* subs = Table("GLAcSub2");
  subs->Open();
  AppendRow(subs, {{"SubAccountID", 3}, {"SubAccount", "03"}, {"SubAccountName", "North"}});
  subs->Close();
  // The shared lookup table was filled before the subaccount was added and would not know number 3
  // without a refresh.
  dmLookUps->tblGLAcSub2->Refresh();
  e->tblARInvPmt->Edit();
  e->tblARInvPmt->FieldByName("WriteOffGLAccountID")->SetAsInteger(4950);
  // Only the second subaccount is set, so a delete that cleared just the account, or stopped at
  // the first subaccount, would fail here.
  e->tblARInvPmt->FieldByName("WriteOffSubAccount2ID")->SetAsInteger(3);
  e->FocusControl(e->DBGrid1);
  e->DBGrid1->SetSelectedIndex(kColName);
  TKey del = VK_DELETE;
  e->FormKeyDown(e, del, {});
  EXPECT_TRUE(e->tblARInvPmt->FieldByName("WriteOffGLAccountID")->IsNull());
  EXPECT_TRUE(e->tblARInvPmt->FieldByName("WriteOffSubAccount2ID")->IsNull());
  e->tblARInvPmt->Cancel();

  // Shift+Tab on the first cell goes to the year.
  e->tblARInvPmt->First();
  e->DBGrid1->SetSelectedIndex(kColInvoiceNo);
  TKey tab = VK_TAB;
  // On the first line there is no cell before this one, so the editor handles the key itself and
  // uses it up. Otherwise the grid would deal with Shift+Tab and keep the focus.
  e->DBGrid1KeyDown(e->DBGrid1, tab, TShiftState{ssShift});
  EXPECT_EQ(tab, 0);
  EXPECT_EQ(e->ActiveControl(), e->editGLYear);
  e->btnCancelClick(e);
  Application->ProcessMessages();
}

// Shift+Tab in the first cell goes back to the year whenever the cursor is
// on the first line, however it got there; the searches open just below the
// current line at the left edge of the column typed in.
TEST_F(ARPaymentEditorTest, ShiftTabOnTheFirstLineAndSearchesBelowTheCurrentCell) {
  AddInvoice(503, kAcme, "10003", 30, March(17));
  AddAcmePayment(7, "123", 40, {{kInvoice10001, 1, 10}, {503, 1, 30}});
  TfrmARPayment* e = NewEditor();
  ASSERT_TRUE(e->OpenPayment(7));
  e->Show();
  uitest::Activate(e);
  e->FocusControl(e->DBGrid1);
  e->tblARInvPmt->First();
  e->tblARInvPmt->Next();
  e->DBGrid1->SetSelectedIndex(kColInvoiceNo);
  TKey tab = VK_TAB;
  e->DBGrid1KeyDown(e->DBGrid1, tab, TShiftState{ssShift});
  EXPECT_EQ(tab, VK_TAB);   // the second line: Shift+Tab stays in the grid
  e->tblARInvPmt->Prior();  // Down then Up: on the first line, though not at its start
  // Moving up onto the first row does not set the dataset's start-of-data mark, so the handler has
  // to recognise the line by its place. The key still holds Tab because the call on the second
  // line left it untouched.
  e->DBGrid1KeyDown(e->DBGrid1, tab, TShiftState{ssShift});
  EXPECT_EQ(tab, 0);
  EXPECT_EQ(e->ActiveControl(), e->editGLYear);

  QTableView* view = e->DBGrid1->View();
  // Gives the lower left corner of a cell in screen coordinates. The view's own positions are
  // used, so scrolling and column widths are taken into account.
  auto below = [view](int column, int row) {
    return view->viewport()->mapToGlobal(
        QPoint(view->columnViewportPosition(column),
               view->rowViewportPosition(row) + view->rowHeight(row)));
  };
  for (const auto& [column, search_name] :
       {std::pair<int, const char*>{kColName, "frmGLAccountSearch"},
        std::pair<int, const char*>{kColAccount, "frmGLAccountSearch"},
        std::pair<int, const char*>{kColSub1 + 1, "frmGLAccountSubSearch"}}) {
    SCOPED_TRACE(column);
    e->FocusControl(e->DBGrid1);
    // Goes to the second line, which is row 1 of the view. A search placed by the first row would
    // be off by one row height.
    e->tblARInvPmt->First();
    e->tblARInvPmt->Next();
    e->DBGrid1->SetSelectedIndex(column);
    uitest::ProcessEvents();
    auto seen = std::make_shared<bool>(false);
    QPoint at, expected;
    WhenModal(
        search_name,
        [&, column = column](TForm* f) {
          at = QPoint(f->Left(), f->Top());
          expected = below(column, 1);  // where the grid stands while the search is open
          // A search that would run off the screen is moved left onto it.
          if (expected.x() + f->Width() > Screen()->Width()) expected.setX(at.x());
          f->SetModalResult(mrCancel);
        },
        seen);
    char key = '4';
    e->DBGrid1KeyPress(e->DBGrid1, key);
    ASSERT_TRUE(*seen);
    // If the search was pushed left to fit the screen, the expected left edge was taken from the
    // form itself, and only the height is really compared.
    EXPECT_EQ(at, expected);
  }
  e->btnCancelClick(e);
  Application->ProcessMessages();
}

TEST_F(ARPaymentEditorTest, TypingAnInvoiceNumberInTheGridFillsTheLineAndEnterGoesToPayment) {
  AddInvoice(503, kAcme, "10003", 30, March(17));
  AddAcmePayment(7, "123", 10, {{kInvoice10001, 1, 10}});
  TfrmARPayment* e = NewEditor();
  ASSERT_TRUE(e->OpenPayment(7));
  e->Show();
  uitest::Activate(e);
  e->DBGrid1->SetFocus();
  uitest::ProcessEvents();
  e->mnuNewClick(e);
  // The choices are the customer's two invoices, 10001 and 10003. The first is offered although
  // this payment already has a line for it; taking it again would be refused on choosing.
  EXPECT_EQ(e->DBGrid1->Columns(kColInvoiceNo)->PickList()->Count(), 2);
  uitest::TypeText("10003");
  // A single Enter does two things: it accepts the typed number, which fills the line, and then
  // moves to the payment column.
  uitest::PressKey(Qt::Key_Return);
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), kColPayment);
  EXPECT_EQ(e->tblARInvPmt->FieldByName("ARInvoiceID")->AsInteger(), 503);
  EXPECT_EQ(Field(e->tblARInvPmt, "PaymentAmount"), Money(30));
  EXPECT_EQ(e->tblARInvPmt->FieldByName("InvoiceNo")->DisplayText(), "10003");
  // A number the customer's open invoices lack is refused in the cell.
  e->DBGrid1->SetSelectedIndex(kColInvoiceNo);
  // The text goes in as the number a user sees, not as an invoice ID, so it has to be looked up
  // first.
  EXPECT_EQ(ErrorOf([&] { e->tblARInvPmt->FieldByName("InvoiceNo")->SetText("555"); }),
            "Invoice '555' not found");
  e->btnCancelClick(e);
  Application->ProcessMessages();
}

TEST_F(ARPaymentEditorTest, TheLedgerDrillOpensThePaymentEditor) {
  AddAcmePayment(7, "123", 10, {{kInvoice10001, 1, 10}});
  TDrillRow row;
  row.Source = "AR";
  row.TransType = "Pmt";
  row.JVNumber = 1002;
  // The payment ID leads to the document. An empty answer means the editor was opened; for ID 8,
  // which does not exist, some error text must come back.
  row.PaymentID = 7;
  EXPECT_EQ(OpenSourceDocument(row), "");
  auto* e = dynamic_cast<TfrmARPayment*>(Application->FindForm(kARPaymentWindow));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Caption(), "Payment Cheque 123");
  row.PaymentID = 8;
  EXPECT_NE(OpenSourceDocument(row), "");
}

// ---- from the customer list and through to the ledger ------------------------------------------

TEST_F(ARPaymentWindowTest, CustomerListDrillsToThePaymentsOfTheCustomer) {
  RegisterCustomerWindows();
  AddAcmePayment(1, "123", 10, {{kInvoice10001, 1, 10}});
  AddPayment(2, kZeta, kForeignBank, "9", 10, March(21), {});
  auto* customers = dynamic_cast<TfrmCustomers*>(FindOrCreateWindow(kCustomersWindow));
  ASSERT_NE(customers, nullptr);
  ASSERT_TRUE(customers->tblCustomer->Locate("CustomerID", kAcme, {}));
  customers->mnuPaymentsClick(customers);
  auto* list = dynamic_cast<TfrmARPayments*>(Application->FindForm(kARPaymentsWindow));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->mnuFilter->Checked());
  // The drill sets the list's ordinary filter to Acme's ID and ticks the menu item, so the
  // restriction is visible as a filter there.
  EXPECT_EQ(list->tblARPmt->Filter(), "(CustomerID = 10005)");
  EXPECT_EQ(Cheques(list), std::vector<std::string>{"123"});

  // The editor's customer button shows the whole customer list on its customer.
  customers->tblCustomer->SetFilterText("CustomerID = 10006");
  // The customer list is narrowed to another customer, which hides Acme. The button can land on
  // Acme only if it first removes this filter and its tick.
  customers->tblCustomer->SetFiltered(true);
  customers->mnuFilter->SetChecked(true);
  TfrmARPayment* e = NewARPaymentEditor();
  ASSERT_TRUE(e->OpenPayment(1));
  e->btnCustomerClick(e);
  EXPECT_FALSE(customers->tblCustomer->Filtered());
  EXPECT_FALSE(customers->mnuFilter->Checked());
  EXPECT_TRUE(customers->Visible());
  EXPECT_EQ(customers->tblCustomer->FieldByName("CustomerID")->AsInteger(), kAcme);
  // This test registered the customer windows itself, and TearDown does not remove them.
  UnregisterWindowClass(kCustomersWindow);
}

// The invoice list open beside the payments shows what their posting
// changed without a refresh of its own: the invoice paid in full leaves its
// outstanding view, the one paid in part shows what it still owes.
TEST_F(ARPaymentWindowTest, PostingRefreshesTheOpenInvoiceList) {
  RegisterARInvoiceListWindows();
  AddInvoice(10002, kAcme, "10002", 100, March(16));
  auto* invoices = dynamic_cast<TfrmARInvoices*>(FindOrCreateWindow(kARInvoicesWindow));
  ASSERT_NE(invoices, nullptr);
  invoices->Show();
  // The item is a toggle, so it is clicked only when the view is off; a blind click could switch
  // it the wrong way.
  if (!invoices->mnuOutstanding->Checked()) invoices->mnuOutstandingClick(invoices);
  // Reads the invoice list's own dataset without refreshing it. The comparison after posting thus
  // depends on the posting having told the list.
  auto owing = [&] {
    std::map<std::string, Currency> shown;
    TDataSet* t = invoices->tblARInv;
    for (t->First(); !t->Eof(); t->Next())
      shown[t->FieldByName("InvoiceNo")->AsString()] = t->FieldByName("Owing")->AsCurrency();
    return shown;
  };
  ASSERT_EQ(owing(),
            (std::map<std::string, Currency>{{"10001", Money(716.80)}, {"10002", Money(100)}}));
  // The cheque of 756.80 pays 716.80 on the first invoice in full and 40 of the 100 on the second.
  AddAcmePayment(1, "123", 756.80, {{kInvoice10001, 1, 716.80}, {10002, 2, 40}});
  TfrmARPayments* list = OpenList();
  auto payments = std::make_shared<bool>(false);
  WhenModal(
      kARPaymentsPostWindow,
      [](TForm* f) {
        // The voucher window is just dismissed here, and its flag is thrown away because this test
        // does not depend on it.
        WhenModal(
            "frmJVsPost", [](TForm* v) { v->SetModalResult(mrCancel); },
            std::make_shared<bool>(false));
        static_cast<TfrmARPaymentsPost*>(f)->btnOKClick(f);
      },
      payments);
  list->mnuPostClick(list);
  ASSERT_TRUE(*payments);
  ASSERT_TRUE(Posted(1));
  // 10001 owes nothing and drops out of the outstanding view, and 10002 shows 100 less 40, which
  // is 60.
  EXPECT_EQ(owing(), (std::map<std::string, Currency>{{"10002", Money(60)}}));
  // The grid shows the rows as they are now.
  QTableView* view = invoices->DBGrid1->View();
  ASSERT_NE(view, nullptr);
  // The dataset being right is not enough: the view on screen must have lost its row too.
  EXPECT_EQ(view->model()->rowCount(), 1);
  UnregisterWindowClass(kARInvoicesWindow);
}

TEST_F(ARPaymentWindowTest, PaymentEnteredAndPostedClosesTheInvoiceThroughToTheLedger) {
  // The invoice's own voucher, as the invoice posting writes it, posted.
  TMOVARITable* jv = Table("JV");
  jv->Open();
  AppendRow(jv, {{"JVID", 0},
                 {"JVNumber", 1001},
                 {"GLYear", 2024},
                 {"GLPeriod", 3},
                 {"Source", "AR"},
                 {"TransType", "Inv"},
                 {"TransDate", March(15)},
                 {"TransDescription", "AR Invoice 10001"},
                 {"JVAmount", Money(716.80)},
                 {"Posted", false},
                 {"AutoReverse", false}});
  jv->Close();
  TMOVARITable* ctl = Table("JVCtl");
  ctl->Open();
  // The counters are set past the voucher written by hand, which has ID 0 and number 1001, so the
  // payment's voucher cannot collide with it.
  AppendRow(ctl, {{"NextJVID", 1}, {"NextJVNumber", 1002}});
  ctl->Close();
  TMOVARITable* det = Table("JVDet");
  det->Open();
  int seq = 0;
  // Credits are negative: 640.00, 32.00 and 44.80 add up to the 716.80 debited to account 1200. A
  // voucher that did not balance would spoil the zero sum checked at the end.
  for (auto [account, amount] : {std::pair{4100, -640.00}, std::pair{2310, -32.00},
                                 std::pair{2320, -44.80}, std::pair{1200, 716.80}})
    AppendRow(det,
              {{"JVID", 0}, {"Seq", ++seq}, {"GLAccountID", account}, {"GLAmount", Money(amount)}});
  det->Close();
  TJVPostingRun invoice_run;
  // The tables are locked before the run posts, and the one voucher must go through, as the ledger
  // figures below include it.
  invoice_run.LockTables({});
  ASSERT_EQ(invoice_run.Post().Posted, 1);

  // The invoice list is open on the outstanding invoices meanwhile.
  RegisterARInvoiceListWindows();
  auto* invoices = dynamic_cast<TfrmARInvoices*>(FindOrCreateWindow(kARInvoicesWindow));
  ASSERT_NE(invoices, nullptr);
  invoices->Show();
  if (!invoices->mnuOutstanding->Checked()) invoices->mnuOutstandingClick(invoices);
  QAbstractItemModel* shown = invoices->DBGrid1->View()->model();
  ASSERT_EQ(shown->rowCount(), 1);

  // Pay 702.46 in the editor.
  TfrmARPayments* list = OpenList();
  list->ARPaymentNewClick(list);
  auto* e = dynamic_cast<TfrmARPayment*>(Application->FindForm(kARPaymentWindow));
  ASSERT_NE(e, nullptr);
  e->tblARPmt->FieldByName("CustomerID")->SetAsInteger(kAcme);
  e->tblARPmt->FieldByName("ChequeNo")->SetAsString("123");
  e->tblARInvPmt->Append();
  e->tblARInvPmt->FieldByName("ARInvoiceID")->SetAsInteger(kInvoice10001);
  // The amount is typed in this time, so OK has nothing to ask and saves at the first press. The
  // line was not stored explicitly; OK takes care of it.
  e->tblARPmt->FieldByName("ChequeAmount")->SetAsCurrency(Money(702.46));
  ASSERT_EQ(ErrorOf([&] { e->btnOKClick(e); }), "");
  Application->ProcessMessages();

  // Post the payment, then the vouchers.
  auto payments = std::make_shared<bool>(false), vouchers = std::make_shared<bool>(false);
  WhenModal(
      kARPaymentsPostWindow,
      [vouchers](TForm* f) {
        EXPECT_EQ(static_cast<TfrmARPaymentsPost*>(f)->lblRecordCount->Caption(),
                  "1 payment(s) to be posted");
        // Unlike the other tests, this one presses OK in the voucher window, since the ledger is
        // changed by that second posting.
        WhenModal(
            "frmJVsPost", [](TForm* v) { static_cast<TfrmJVsPost*>(v)->btnOKClick(v); }, vouchers);
        static_cast<TfrmARPaymentsPost*>(f)->btnOKClick(f);
      },
      payments);
  list->mnuPostClick(list);
  EXPECT_TRUE(*payments);
  EXPECT_TRUE(*vouchers);

  EXPECT_TRUE(Read("ARInv", kInvoice10001, "Posted").AsBoolean());
  // The payment of 702.46 and the discount of 14.34 together clear the 716.80.
  EXPECT_EQ(Amount("ARInv", kInvoice10001, "Owing"), Money(0));
  EXPECT_EQ(Amount("CBalance", kAcme, "Balance"), Money(0));
  // The invoice paid in full has left the open list without F5.
  EXPECT_EQ(invoices->DBGrid1->View()->model()->rowCount(), 0);
  EXPECT_TRUE(invoices->tblARInv->IsEmpty());
  UnregisterWindowClass(kARInvoicesWindow);
  // Period 3 of 2024 by account, from the period amounts and from the history.
  std::map<int, Currency> actual, history;
  Currency all_history;
  TMOVARITable* t = Table("GLActual");
  t->Open();
  // Amounts are added up per account because an account may have more than one row.
  for (t->First(); !t->Eof(); t->Next())
    actual[t->FieldByName("GLAccountID")->AsInteger()] += t->FieldByName("Amount3")->AsCurrency();
  t->Close();
  t = Table("GLHist");
  t->Open();
  for (t->First(); !t->Eof(); t->Next()) {
    history[t->FieldByName("GLAccountID")->AsInteger()] += t->FieldByName("Amount")->AsCurrency();
    all_history += t->FieldByName("Amount")->AsCurrency();
  }
  t->Close();
  // The invoice put 716.80 on this account; the payment took off 702.46 for the bank and 14.34 for
  // the discount, which leaves zero.
  EXPECT_EQ(actual[1200], Money(0));
  EXPECT_EQ(actual[1000], Money(702.46));
  EXPECT_EQ(actual[4900], Money(14.34));
  EXPECT_EQ(actual[4100], Money(-640));
  // The maps are compared by account as well as by amount, so an account found in just one of the
  // tables fails even if its amount is zero.
  EXPECT_EQ(actual, history);
  // Debits and credits cancel over both vouchers, as they must when each one balances.
  EXPECT_EQ(all_history, Money(0));
}

}  // namespace
}  // namespace kt7::artest
