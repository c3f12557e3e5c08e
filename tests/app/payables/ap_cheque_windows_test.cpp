/*
 * Drives the payables cheque windows as a user would: the run dialog, the cheque list with its
 * filter, find and post dialogs, the report, and the editor of a single cheque. The base fixture
 * writes the company's rows, registers the windows and fixes the clock at 10 Mar, on which default
 * dates and the open discount depend. Tests then fill boxes, press keys or call handlers, and
 * compare captions, messages and table rows. Windows fetched by name are kept for the length of a
 * test, so choices made in one step are still there in the next.
 */
#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "../period_column.h"
#include "app/payables/ap_cheque_window.h"
#include "app/payables/ap_cheques_window.h"
#include "app/payables/ap_invoices_window.h"
#include "app/payables/banks.h"
#include "app/payables/payables_commands.h"
#include "app/payables/vendors.h"
#include "app/shell/shell_window_support.h"
#include "payables_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

constexpr TDateTime kMar10 = 46091, kMar20 = 46101, kMar31 = 46112;
constexpr int kAcme = 10000, kBolt = 10001;

class APChequeWindowsTest : public payablestest::PayablesTest {
 protected:
  void SetUp() override {
    PayablesTest::SetUp();
    AppendRow(Open("Company"), {{"FiscalYear", 2026}, {"DefaultCurrencyID", 1}});
    for (auto [id, name, rate] : {std::tuple{1, "Dollar", 0.0}, std::tuple{2, "Euro", 1.25}})
      AppendRow(Open("Currency"), {{"CurrencyID", id},
                                   {"CurrencyName", name},
                                   {"ExchangeRate", rate},
                                   {"APGLAccountID", 3},
                                   {"APDiscGLAccountID", 5},
                                   {"GainLossExchangeGLAccntID", 4}});
    AppendRow(Open("Vendor"), {{"VendorID", kAcme},
                               {"VendorNo", "1001"},
                               {"VendorName", "Acme Supply"},
                               {"CurrencyID", 1}});
    AppendRow(
        Open("Vendor"),
        {{"VendorID", kBolt}, {"VendorNo", "1002"}, {"VendorName", "Bolt Ltd"}, {"CurrencyID", 2}});
    AppendRow(Open("Bank"),
              {{"BankID", 1}, {"BankName", "Main"}, {"CurrencyID", 1}, {"BankGLAccountID", 6}});
    AppendRow(Open("Bank"),
              {{"BankID", 2}, {"BankName", "Euro"}, {"CurrencyID", 2}, {"BankGLAccountID", 6}});
    // Posted invoices: A1 300.00 and A2 200.00 of Acme due 31 Mar, B1
    // 150.00 of Bolt due 20 Mar with 3.00 off until 10 Mar.
    AddInvoice(0, kAcme, "A1", 300, kMar31);
    AddInvoice(1, kAcme, "A2", 200, kMar31);
    AddInvoice(2, kBolt, "B1", 150, kMar20, 3);
    // Opened after the vendor rows are written, so the shared lookup starts with both vendors.
    lookups_->tblVendor->Open();
    // FindOrCreateWindow makes windows by name, so they are registered first. The vendor and bank
    // lists are not among these; the tests that open them by name call RegisterPayablesWindows
    // themselves.
    RegisterAPChequeWindows();
    RegisterAPInvoiceWindows();
  }
  // Writes the invoice as already posted, with all of it owing, straight into the table. No
  // posting runs, so the vendor's balance stays empty until a cheque is posted. The currency
  // follows the vendor: 2 for Bolt, 1 otherwise.
  void AddInvoice(int id, int vendor, const char* number, double amount, TDateTime due,
                  double discount = 0) {
    AppendRow(Open("APInv"), {{"APInvoiceID", id},
                              {"VendorID", vendor},
                              {"InvoiceNo", number},
                              {"InvoiceDate", kMar10 - 9},
                              {"DueDate", due},
                              {"DiscountDate", kMar10},
                              {"DiscountAmount", Currency::FromDouble(discount)},
                              {"InvoiceAmount", Currency::FromDouble(amount)},
                              {"Owing", Currency::FromDouble(amount)},
                              {"GLYear", 2026},
                              {"GLPeriod", 3},
                              {"Posted", true},
                              {"CurrencyID", vendor == kBolt ? 2 : 1}});
  }
  TfrmAPCheques* OpenList() {
    auto* list = dynamic_cast<TfrmAPCheques*>(FindOrCreateWindow(kAPChequesWindow));
    list->Show();
    uitest::Activate(list);
    return list;
  }
  // Returns the same dialog on each call, so a later call changes the choices of an earlier one.
  // FormShow is called by hand because nothing shows the dialog here, and the choices are set
  // after it so that they are what btnOKClick finds. The due date is held both as a value and as
  // the box's text, so both are set.
  TfrmAPChequeNew* RunDialog(int currency) {
    auto* dialog = FoundOrMade<TfrmAPChequeNew>(kAPChequeNewWindow);  // made once and kept
    dialog->FormShow(dialog);
    dialog->cboCurrency->SetKeyValue(currency);
    dialog->DueDate = kMar31;
    dialog->editDueDate->SetText(FormatDateTime("dd mmm yy", kMar31));
    return dialog;
  }
  // Counts by walking, so rows hidden by a filter are left out and an empty table gives 0. The
  // cursor ends on the first row: a caller that needs a certain cheque has to Locate it again.
  static int Rows(TDataSet* t) {
    int n = 0;
    for (t->First(); !t->Eof(); t->Next()) ++n;
    t->First();
    return n;
  }

  // 0.4 of a day is 09:36. The tests expect a new cheque's date to be exactly kMar10, so the time
  // of day must be dropped on the way.
  FixedClock clock_{kMar10 + 0.4};
};

// On a larger desktop font the period column still shows "12/2026" whole.
TEST_F(APChequeWindowsTest, ThePeriodColumnShowsAnyPeriodWhole) {
  // Set before the list is made, so that its columns are laid out with the larger font.
  testsupport::LargerDesktopFont font(16);
  TfrmAPCheques* list = OpenList();
  EXPECT_EQ(testsupport::PeriodColumnShortfall(list->DBGrid1), 0);
  list->Close();
}

TEST_F(APChequeWindowsTest, TheRunDialogMakesChequesPerVendorAndChecksItsBoxes) {
  TfrmAPChequeNew* dialog = RunDialog(1);
  EXPECT_EQ(dialog->Caption(), "New Cheque(s) Selection");
  // Each wrong box is put right before the next is tried, because the first refusal ends the
  // click: period 13, then a year of three digits, then a run that goes through.
  dialog->editGLPeriod->SetText("13");
  EXPECT_EQ(Raised([dialog] { dialog->btnOKClick(dialog); }), "Period must be between 1 and 12");
  dialog->editGLPeriod->SetText("3");
  dialog->editGLYear->SetText("123");
  EXPECT_EQ(Raised([dialog] { dialog->btnOKClick(dialog); }),
            "Period invalid...\rEnter year as 2 digits");
  dialog->editGLYear->SetText("26");
  dialog->btnOKClick(dialog);
  EXPECT_EQ(dialog->ModalResult(), mrOk);
  EXPECT_EQ(dialogs_.Messages().back().text, "1 cheque(s) were created.");
  dialog->cboCurrency->SetKeyValue(2);
  dialog->btnOKClick(dialog);
  EXPECT_EQ(dialogs_.Messages().back().text, "1 cheque(s) were created.");
  // The same choice once more: Bolt now has an unposted cheque, so nothing is made and the dialog
  // ends as cancelled although OK was pressed.
  dialog->btnOKClick(dialog);
  EXPECT_EQ(dialogs_.Messages().back().text, "0 cheque(s) were created.");
  EXPECT_EQ(dialog->ModalResult(), mrCancel);
  AppendRow(Open("Currency"), {{"CurrencyID", 3}, {"CurrencyName", "Yen"}, {"APGLAccountID", 3}});
  // The shared lookup was read before Yen was added; it must read again before the box can take
  // currency 3.
  lookups_->tblCurrency->Refresh();
  dialog->cboCurrency->SetKeyValue(3);
  EXPECT_EQ(Raised([dialog] { dialog->btnOKClick(dialog); }),
            "No bank found for selected currency");

  TfrmAPCheques* list = OpenList();
  EXPECT_EQ(list->Caption(), "AP Cheques");
  EXPECT_EQ(Rows(list->tblAPCheq), 2);
  ASSERT_TRUE(list->tblAPCheq->Locate("VendorID", kBolt, {}));
  // B1's 150.00 less the 3.00 discount, still open on 10 Mar.
  EXPECT_EQ(list->tblAPCheq->FieldByName("ChequeAmount")->AsCurrency(), Currency::FromInt(147));
  EXPECT_EQ(list->tblAPCheq->FieldByName("ChequeNo")->DisplayText(), "Not Printed ");
}

// Both payable list filters: Cancel puts back every choice as it was when
// the dialog showed, Reset clears them all.
TEST_F(APChequeWindowsTest, ListFiltersCancelPutsBackTheChoicesAndResetClearsThem) {
  auto* cheques = dynamic_cast<TfrmAPChequesFilter*>(FindOrCreateWindow(kAPChequesFilterWindow));
  auto* invoices = dynamic_cast<TfrmAPInvoicesFilter*>(FindOrCreateWindow(kAPInvoicesFilterWindow));
  ASSERT_NE(cheques, nullptr);
  ASSERT_NE(invoices, nullptr);
  // The choices that one dialog has and the other lacks, as text: the cheque filter gives its two
  // group indexes side by side ("01" after change_own), the invoice filter its posted choice as a
  // number. The rest of the test can then treat both dialogs alike.
  auto own_choices = [&](TAPListFilterDialog* filter) {
    if (filter == cheques)
      return std::to_string(cheques->rgPrinted->ItemIndex()) +
             std::to_string(cheques->rgPosted->ItemIndex());
    return std::to_string(static_cast<int>(invoices->Posted()));
  };
  auto change_own = [&](TAPListFilterDialog* filter) {
    if (filter == cheques) {
      cheques->rgPrinted->SetItemIndex(0);
      cheques->rgPosted->SetItemIndex(1);
    } else {
      invoices->optPostedNo->SetChecked(true);
    }
  };
  for (TAPListFilterDialog* filter :
       {static_cast<TAPListFilterDialog*>(cheques), static_cast<TAPListFilterDialog*>(invoices)}) {
    SCOPED_TRACE(filter->Name());
    filter->SetVendorID(kBolt);
    filter->cboCurrency->SetKeyValue(2);
    change_own(filter);
    const std::string shown = own_choices(filter);
    // What the dialog holds at this moment is what Cancel must bring back: Bolt, currency 2 and
    // the changed own choices. Everything set after it, and the Reset too, has to be undone.
    filter->FormShow(filter);
    filter->SetVendorID(kAcme);
    filter->cboCurrency->SetKeyValue(1);
    filter->btnResetClick(filter);
    EXPECT_EQ(filter->SelectedVendorID(), 0);
    EXPECT_EQ(filter->SelectedCurrencyID(), 0);
    // Shows that Reset really moved these choices; without it the comparison after Cancel could
    // pass with nothing restored.
    EXPECT_NE(own_choices(filter), shown);
    filter->btnCancelClick(filter);
    EXPECT_EQ(filter->SelectedVendorID(), kBolt);
    EXPECT_EQ(filter->SelectedCurrencyID(), 2);
    EXPECT_EQ(own_choices(filter), shown);
    EXPECT_EQ(filter->ModalResult(), mrCancel);
  }
}

TEST_F(APChequeWindowsTest, TheListFiltersFindsDeletesReconcilesAndPosts) {
  RunDialog(1)->btnOKClick(nullptr);  // Acme 500.00
  RunDialog(2)->btnOKClick(nullptr);  // Bolt 147.00
  TfrmAPCheques* list = OpenList();
  // Number Acme's cheque as a print would; leave Bolt's unprinted.
  ASSERT_TRUE(list->tblAPCheq->Locate("VendorID", kAcme, {}));
  list->tblAPCheq->Edit();
  list->tblAPCheq->FieldByName("ChequeNo")->SetAsInteger(501);
  list->tblAPCheq->Post();

  auto* filter = dynamic_cast<TfrmAPChequesFilter*>(FindOrCreateWindow(kAPChequesFilterWindow));
  filter->SetVendorID(kAcme);
  // Index 1 of the printed group asks for cheques without a number, index 0 of the posted group
  // for posted ones. Each choice adds one bracketed term, joined by AND.
  filter->rgPrinted->SetItemIndex(1);
  filter->rgPosted->SetItemIndex(0);
  filter->btnOKClick(filter);
  EXPECT_EQ(list->tblAPCheq->Filter(),
            "(VendorID = 10000) AND (ChequeNo = null) AND (Posted = true)");
  // Acme's cheque has number 501 and is not posted, so it fails two of the three terms.
  EXPECT_EQ(Rows(list->tblAPCheq), 0);
  // Outstanding is a switch with a term of its own: it is added after the dialog's terms, and the
  // second click below takes it off without touching them.
  list->mnuOutstandingClick(list);
  EXPECT_EQ(
      list->tblAPCheq->Filter(),
      "(VendorID = 10000) AND (ChequeNo = null) AND (Posted = true) AND (Reconciled <> true)");
  EXPECT_EQ(list->Caption(), "AP Cheques (Outstanding, Filtered)");
  list->mnuOutstandingClick(list);
  // A currency alone filters by the vendor's currency.
  filter->btnResetClick(filter);
  filter->cboCurrency->SetKeyValue(2);
  filter->btnOKClick(filter);
  EXPECT_EQ(list->Caption(), "AP Cheques (Filtered)");
  EXPECT_EQ(Rows(list->tblAPCheq), 1);
  EXPECT_EQ(list->tblAPCheq->FieldByName("VendorID")->AsInteger(), kBolt);
  filter->btnResetClick(filter);
  filter->btnOKClick(filter);
  EXPECT_EQ(list->Caption(), "AP Cheques");

  auto* find = CreateForm<TfrmAPChequesFind>(Application);
  find->editVendor->SetText("1001");
  // SetText presses no key, so the handler that turns the number into a vendor is called by hand.
  // The refusal below names "Acme Supply", which shows that the vendor was found.
  find->editVendorKeyUp(find);
  find->editCheque->SetText("1234");
  EXPECT_EQ(Raised([find] { find->btnOKClick(find); }),
            "Cheque '1234' not found for 'Acme Supply'");
  find->editCheque->SetText("501");
  EXPECT_EQ(Raised([find] { find->btnOKClick(find); }), "");
  EXPECT_EQ(list->tblAPCheq->FieldByName("VendorID")->AsInteger(), kAcme);

  // Works on the list's current record, where the find has just left it, and turns the mark on and
  // off in turn.
  list->mnuReconciledClick(list);
  EXPECT_TRUE(list->tblAPCheq->FieldByName("Reconciled")->AsBoolean());
  list->mnuReconciledClick(list);
  EXPECT_FALSE(list->tblAPCheq->FieldByName("Reconciled")->AsBoolean());

  // Posting: only the numbered cheque waits.
  std::unique_ptr<TfrmAPChequesPost> post(CreateForm<TfrmAPChequesPost>(Application));
  EXPECT_EQ(post->Caption(), "Post AP Cheques");
  EXPECT_EQ(post->lblRecordCount->Caption(), "1 printed cheque(s) to be posted");
  post->btnOKClick(post.get());
  EXPECT_EQ(post->ModalResult(), mrOk);
  EXPECT_EQ(dialogs_.Messages().back().text, "1 cheque(s) posted.");
  post.reset();
  // Posting changed the cheque outside the list's own table, so the list reads again before the
  // steps below rely on it being posted.
  list->mnuRefreshClick(list);

  // Delete: the unprinted cheque asks by vendor and goes with its lines;
  // the posted one is refused after the question.
  ASSERT_TRUE(list->tblAPCheq->Locate("VendorID", kBolt, {}));
  // The answer has to be waiting before the click, since the question is asked and answered inside
  // it.
  dialogs_.AnswerMessage(mrOk);
  list->APChequeDeleteClick(list);
  EXPECT_EQ(dialogs_.Messages().back().text, "Delete cheque for 'Bolt Ltd'?");
  EXPECT_EQ(Rows(list->tblAPCheq), 1);
  // Rows has moved the cursor to the first row, so the cheque to delete is chosen again.
  ASSERT_TRUE(list->tblAPCheq->Locate("VendorID", kAcme, {}));
  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(Raised([list] { list->APChequeDeleteClick(list); }),
            "Unable to delete cheque '501'...\rIt has already been posted");
  EXPECT_EQ(dialogs_.Messages().back().text, "Delete cheque '501'?");
}

// The lists open over what the cheque run changes show it once the run is
// done, without F5: the paid invoices leave the outstanding invoices, the
// vendor's balance falls and the cheque shows posted.
TEST_F(APChequeWindowsTest, PostingShowsInTheOpenListsWithoutARefresh) {
  RunDialog(1)->btnOKClick(nullptr);  // Acme 500.00: A1 and A2 paid in full
  TfrmAPCheques* list = OpenList();
  ASSERT_TRUE(list->tblAPCheq->Locate("VendorID", kAcme, {}));
  list->tblAPCheq->Edit();
  list->tblAPCheq->FieldByName("ChequeNo")->SetAsInteger(501);
  list->tblAPCheq->Post();
  auto* invoices = dynamic_cast<TfrmAPInvoices*>(FindOrCreateWindow(kAPInvoicesWindow));
  ASSERT_NE(invoices, nullptr);
  invoices->Show();
  // The menu item switches the view on and off; clicking it when it is already checked would show
  // the paid invoices as well.
  if (!invoices->mnuOutstanding->Checked()) invoices->mnuOutstandingClick(invoices);
  auto* vendors = CreateForm<TfrmVendors>(Application);
  vendors->Show();
  uitest::ProcessEvents();
  // Column positions in the three grids: the first belongs to the invoices, the second to the
  // vendors, the third to the cheques. A column moved in a window has to be followed here.
  const int kInvoiceNo = 4, kBalance = 4, kPosted = 6;
  // Sorted, so the comparison does not depend on the order of the invoice list.
  auto invoice_numbers = [&] {
    std::vector<std::string> numbers = ShownColumn(invoices->DBGrid1, kInvoiceNo);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  };
  ASSERT_EQ(invoice_numbers(), (std::vector<std::string>{"A1", "A2", "B1"}));
  ASSERT_EQ(ShownColumn(vendors->DBGrid1, kBalance), (std::vector<std::string>{"", ""}));
  ASSERT_EQ(ShownColumn(list->DBGrid1, kPosted), (std::vector<std::string>{"No"}));

  auto posted = std::make_shared<bool>(false), vouchers = std::make_shared<bool>(false);
  // The dialog blocks until it is closed, so what is to be done in it is set up first. The hook
  // for the journal voucher window goes in before OK is pressed, because that window follows the
  // posting and would otherwise wait for a user. Each hook shares its flag with the test, which
  // checks afterwards that the window really came up.
  shelltest::WhenModal(
      kAPChequesPostWindow,
      [vouchers](TForm* f) {
        shelltest::WhenModal(
            "frmJVsPost", [](TForm* v) { v->SetModalResult(mrCancel); }, vouchers);
        static_cast<TfrmAPChequesPost*>(f)->btnOKClick(f);
      },
      posted);
  RunAPPostDialog<TfrmAPChequesPost>(nullptr, true);
  ASSERT_TRUE(*posted);
  EXPECT_TRUE(*vouchers);
  EXPECT_EQ(dialogs_.Messages().back().text, "1 cheque(s) posted.");
  uitest::ProcessEvents();

  // A1 and A2 were paid in full, 300.00 + 200.00, and no longer count as outstanding; B1 has no
  // posted cheque.
  EXPECT_EQ(invoice_numbers(), std::vector<std::string>{"B1"});
  // The balance began empty, as the fixture's invoices never raised it, so the payment takes it to
  // -500.00, shown in brackets.
  EXPECT_EQ(ShownColumn(vendors->DBGrid1, kBalance), (std::vector<std::string>{"(500.00)", ""}));
  EXPECT_EQ(ShownColumn(list->DBGrid1, kPosted), (std::vector<std::string>{"Yes"}));
}

TEST_F(APChequeWindowsTest, TheReportTotalsTheListedCheques) {
  RunDialog(1)->btnOKClick(nullptr);  // Acme 500.00
  RunDialog(2)->btnOKClick(nullptr);  // Bolt 147.00
  TrptAPCheques report(nullptr);
  report.OpenAs("ChequeDateChequeNoDESC", "", false, true);
  const TPageModel model = report.Prepare();
  const TReportPage& page = model.Page(1);
  // The total is the plain sum 500.00 + 147.00 = 647.00, although the two cheques are in different
  // currencies. Both are unprinted and unposted, and the report lists them all the same.
  for (const char* text : {"AP Cheques (Outstanding)", "Date", "Cheque no.", "Amount", "Vendor no.",
                           "Name", "Period", "Posted", "Reconciled", "Acme Supply", "Bolt Ltd",
                           "500.00", "147.00", "3/2026", "False", "Report Total:", "647.00"})
    EXPECT_NE(page.FindText(text), nullptr) << text;
}

// The list with cheques of a run; with KT7_SCREENSHOT_DIR set the picture
// is saved there as ap-cheques.png.
TEST_F(APChequeWindowsTest, Screenshot) {
  RunDialog(1)->btnOKClick(nullptr);
  RunDialog(2)->btnOKClick(nullptr);
  TfrmAPCheques* list = OpenList();
  ASSERT_TRUE(list->tblAPCheq->Locate("VendorID", kAcme, {}));
  list->tblAPCheq->Edit();
  // With a number on Acme's cheque the picture shows a printed and an unprinted one.
  list->tblAPCheq->FieldByName("ChequeNo")->SetAsInteger(501);
  list->tblAPCheq->Post();
  list->mnuRefreshClick(list);
  uitest::ProcessEvents();
  const QImage image = list->Widget()->grab().toImage();
  ASSERT_FALSE(image.isNull());
  if (const char* dir = std::getenv("KT7_SCREENSHOT_DIR")) {
    EXPECT_TRUE(image.save(QString::fromLocal8Bit(dir) + "/ap-cheques.png", "PNG"));
  }
}

class APChequeEditorTest : public APChequeWindowsTest {
 protected:
  // Makes a new window on each call, unlike the run dialog. NewCheque starts the record and takes
  // the next cheque number before the window is shown.
  TfrmAPCheque* NewEditor() {
    auto* e = CreateForm<TfrmAPCheque>(Application);
    e->NewCheque();
    e->Show();
    return e;
  }
  // An empty text means that the cheque was saved. After a refusal the editor is still open and
  // the test goes on with the same record.
  static std::string SaveError(TfrmAPCheque* e) {
    return Raised([e] { e->btnOKClick(e); });
  }
  // Without a payment the line keeps the default that choosing the invoice gives it. When Post
  // refuses the line, the table stays in its insert, so the caller has to Cancel before adding
  // another.
  static void AddLine(TfrmAPCheque* e, int invoice, std::optional<double> payment = {}) {
    e->tblAPInvChq->Append();
    e->tblAPInvChq->FieldByName("APInvoiceID")->SetAsInteger(invoice);
    if (payment)
      e->tblAPInvChq->FieldByName("PaymentAmount")->SetAsCurrency(Currency::FromDouble(*payment));
    e->tblAPInvChq->Post();
  }
  // Counts through a table of its own, not the editor's, so it tells what is stored, including the
  // lines of a cheque still being edited.
  int Count(const char* table) {
    TMOVARITable* t = Table(table);
    t->Open();
    const int n = t->RecordCount();
    t->Close();
    return n;
  }
};

TEST_F(APChequeEditorTest, ANewChequeChecksItsVoidStateAndCancelLeavesNothing) {
  TfrmAPCheque* e = NewEditor();
  EXPECT_EQ(e->Caption(), "New Cheque");
  EXPECT_EQ(e->tblAPCheq->FieldByName("ChequeID")->AsInteger(), 0);
  EXPECT_EQ(e->tblAPCheq->FieldByName("ChequeDate")->AsDateTime(), kMar10);
  EXPECT_EQ(e->tblAPCheq->FieldByName("GLPeriod")->AsInteger(), 3);
  e->btnCancelClick(e);
  uitest::ProcessEvents();
  EXPECT_EQ(Count("APCheq"), 0);

  e = NewEditor();
  // The cancelled cheque left no row, but its number 0 is not given out again.
  EXPECT_EQ(e->tblAPCheq->FieldByName("ChequeID")->AsInteger(), 1);
  TMOVARITable* c = e->tblAPCheq;
  c->FieldByName("Void")->SetAsBoolean(true);
  // The field is set directly here, not by the box, so the date and period are emptied by hand to
  // leave the checks under test as the ones that can refuse.
  for (const char* f : {"ChequeDate", "GLPeriod", "GLYear"}) c->FieldByName(f)->Clear();
  c->FieldByName("BankID")->SetAsInteger(1);
  EXPECT_EQ(SaveError(e), "Cheque no. must be entered if \"Void\" selected");
  // The number is still missing, yet the message is now about the vendor: that check comes before
  // the one for the number.
  c->FieldByName("VendorID")->SetAsInteger(kAcme);
  EXPECT_EQ(SaveError(e), "Vendor must not be entered if \"Void\" selected");
  c->FieldByName("VendorID")->Clear();
  c->FieldByName("ChequeNo")->SetAsInteger(77);
  EXPECT_EQ(SaveError(e), "");
  EXPECT_EQ(Count("APCheq"), 1);
}

TEST_F(APChequeEditorTest, PaymentLinesTakeTheDefaultAndMayNotExceedWhatIsDue) {
  AppendRow(Open("APInv"), {{"APInvoiceID", 3},
                            {"VendorID", kAcme},
                            {"InvoiceNo", "A3"},
                            {"InvoiceAmount", Currency::FromInt(10)},
                            {"Owing", Currency::FromInt(10)},
                            {"Posted", false}});
  TfrmAPCheque* e = NewEditor();
  e->tblAPCheq->FieldByName("VendorID")->SetAsInteger(kBolt);
  // Choosing the vendor picks a bank in the vendor's currency: Bolt has currency 2, so bank 2.
  EXPECT_EQ(e->tblAPCheq->FieldByName("BankID")->AsInteger(), 2);  // the Euro bank
  AddLine(e, 2);
  // The line takes 150.00 - 3.00, and the cheque's amount follows the sum of its lines.
  EXPECT_EQ(e->tblAPInvChq->FieldByName("PaymentAmount")->AsCurrency(), Currency::FromInt(147));
  EXPECT_EQ(e->tblAPCheq->FieldByName("ChequeAmount")->AsCurrency(), Currency::FromInt(147));
  e->tblAPInvChq->Edit();
  // 150.00 is all that B1 owes, but with the discount open just 147.00 is due, so this is 3.00 too
  // much.
  e->tblAPInvChq->FieldByName("PaymentAmount")->SetAsCurrency(Currency::FromInt(150));
  EXPECT_EQ(Raised([e] { e->tblAPInvChq->Post(); }),
            "Payment exceeds amount due.\rMake changes or press Esc to undo");
  // Puts the line back to 147.00; the vendor check and the save below need the table out of its
  // edit.
  e->tblAPInvChq->Cancel();
  EXPECT_EQ(Raised([e] { e->tblAPCheq->FieldByName("VendorID")->SetAsInteger(kAcme); }),
            "Vendor cannot be changed unless invoices are removed first");
  EXPECT_EQ(SaveError(e), "");
  EXPECT_EQ(Count("APInvChq"), 1);

  e = NewEditor();
  e->tblAPCheq->FieldByName("VendorID")->SetAsInteger(kAcme);
  EXPECT_EQ(e->tblAPCheq->FieldByName("BankID")->AsInteger(), 1);
  AddLine(e, 0);
  EXPECT_EQ(Raised([e] { AddLine(e, 0); }), "Invoice 'A1' is already on this cheque");
  e->tblAPInvChq->Cancel();
  EXPECT_EQ(Raised([e] { AddLine(e, 3); }), "Invoice 'A3' has not been posted");
  e->tblAPInvChq->Cancel();
  // A negative payment is accepted on a line; the limit is on the cheque as a whole. Here 300.00 -
  // 350.00 = -50.00 is refused on saving, and -300.00 below brings it to exactly 0.
  AddLine(e, 1, -350);
  EXPECT_EQ(SaveError(e), "Cheque Amount cannot be less than zero");
  e->tblAPInvChq->Last();
  e->tblAPInvChq->Edit();
  e->tblAPInvChq->FieldByName("PaymentAmount")->SetAsCurrency(Currency::FromInt(-300));
  e->tblAPInvChq->Post();
  EXPECT_EQ(e->tblAPCheq->FieldByName("ChequeAmount")->AsCurrency(), Currency());
  EXPECT_EQ(SaveError(e), "");  // exactly 0 is saved
}

TEST_F(APChequeEditorTest, CancelPutsTheLinesBack) {
  TfrmAPCheque* e = NewEditor();
  e->tblAPCheq->FieldByName("VendorID")->SetAsInteger(kAcme);
  AddLine(e, 0);
  AddLine(e, 1);
  const int id = e->tblAPCheq->FieldByName("ChequeID")->AsInteger();
  EXPECT_EQ(SaveError(e), "");
  e = CreateForm<TfrmAPCheque>(Application);
  ASSERT_TRUE(e->OpenCheque(id));
  e->Show();
  EXPECT_EQ(e->Caption(), "Cheque (Not Printed)");
  // The first line pays A1. Deleting it takes the amount from 500.00 to 200.00 at once, so Cancel
  // has a change to undo.
  e->tblAPInvChq->First();
  e->tblAPInvChq->Delete();
  EXPECT_EQ(e->tblAPCheq->FieldByName("ChequeAmount")->AsCurrency(), Currency::FromInt(200));
  e->btnCancelClick(e);
  uitest::ProcessEvents();
  // Counted in the table itself: the deleted line is stored again, not just shown.
  EXPECT_EQ(Count("APInvChq"), 2);
}

TEST_F(APChequeEditorTest, TickingVoidByHandClearsTheDateAndPeriodAndUntickingRestoresThem) {
  TMOVARITable* company = Open("Company");
  company->First();
  company->Edit();
  // Period 2 differs from the clock's March, so the 2 that comes back after unticking can come
  // just from the company's default. The date comes back from the clock.
  company->FieldByName("DefaultPeriodPP")->SetAsInteger(2);
  company->FieldByName("DefaultPeriodYYYY")->SetAsInteger(2026);
  company->Post();
  TfrmAPCheque* e = NewEditor();
  TMOVARITable* c = e->tblAPCheq;
  uitest::Activate(e);
  e->chkVoid->SetFocus();
  uitest::ClickBox(e->chkVoid->Widget());
  EXPECT_TRUE(c->FieldByName("Void")->AsBoolean());
  for (const char* f : {"ChequeDate", "GLPeriod", "GLYear"})
    EXPECT_TRUE(c->FieldByName(f)->IsNull()) << f;
  // The box is checked as well as the field, as it shows the year in its own form.
  EXPECT_EQ(e->editGLYear->Text(), "");
  uitest::ClickBox(e->chkVoid->Widget());
  EXPECT_FALSE(c->FieldByName("Void")->AsBoolean());
  EXPECT_EQ(c->FieldByName("ChequeDate")->AsDateTime(), kMar10);
  EXPECT_EQ(c->FieldByName("GLPeriod")->AsInteger(), 2);
  EXPECT_EQ(c->FieldByName("GLYear")->AsInteger(), 2026);

  // A void cheque typed as a user would: ticked, numbered, a bank, OK.
  uitest::ClickBox(e->chkVoid->Widget());
  e->editChequeNo->SetFocus();
  uitest::TypeText("77");
  c->FieldByName("BankID")->SetAsInteger(1);
  uitest::Click(e->btnOK);
  EXPECT_EQ(Count("APCheq"), 1);
  // Read through another table, so the values are those saved and not what the editor holds.
  TMOVARITable* saved = Open("APCheq");
  saved->First();
  EXPECT_EQ(saved->FieldByName("ChequeNo")->AsInteger(), 77);
  EXPECT_TRUE(saved->FieldByName("Void")->AsBoolean());
  EXPECT_TRUE(saved->FieldByName("ChequeDate")->IsNull());
}

TEST_F(APChequeEditorTest, TheDateMovesWithPlusAndMinusAndTakesTheCalendarsChoice) {
  payablestest::ScopedCalendar calendar;
  TfrmAPCheque* e = NewEditor();
  TField* date = e->tblAPCheq->FieldByName("ChequeDate");
  uitest::Activate(e);
  e->editChequeDate->SetFocus();
  uitest::ProcessEvents();
  // Each key moves the date by one day: 10 + 1 + 1 - 1 = 11 Mar.
  uitest::TypeText("++-");
  EXPECT_EQ(date->AsDateTime(), kMar10 + 1);
  // Sets up the answer to the next calendar and returns a flag telling whether it opened. Both
  // calendars must start at 11 Mar, which for the second one also shows that the cancelled choice
  // was not kept.
  auto pick = [](TDateTime choice, bool ok) {
    auto seen = std::make_shared<bool>(false);
    shelltest::WhenModal(
        "frmCalendar",
        [=](TForm* f) {
          auto* c = static_cast<TfrmCalendar*>(f);
          EXPECT_EQ(c->Caption(), "Cheque Date");
          EXPECT_EQ(c->GetDate(), kMar10 + 1);
          c->SetDate(choice);
          (ok ? c->btnOK : c->btnCancel)->Click();
        },
        seen);
    return seen;
  };
  // Ctrl+Enter opens the calendar from the box and the button opens it below; Cancel drops the
  // choice, OK takes it and puts the focus back in the box.
  auto seen = pick(kMar20, false);
  uitest::PressKey(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(date->AsDateTime(), kMar10 + 1);
  seen = pick(kMar20, true);
  uitest::Click(e->btnChequeDate);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(date->AsDateTime(), kMar20);
  EXPECT_TRUE(e->editChequeDate->Focused());
  // Typed through the mask in the locale's order, two digits a part, and
  // shown as "dd mmm yy" once left; the empty mask clears the date.
  const std::string short_date = FormatSettings.ShortDateFormat;
  FormatSettings.ShortDateFormat = "d/M/yyyy";
  // The focus leaves and comes back so that the box is entered anew under the changed format.
  e->btnChequeDate->SetFocus();
  e->editChequeDate->SetFocus();
  uitest::ProcessEvents();
  EXPECT_EQ(e->editChequeDate->Text(), "20/03/26");
  uitest::PressKey(Qt::Key_Home);
  // Six digits fill the mask, which passes over its own slashes: 15/03/26 is five days before 20
  // Mar.
  uitest::TypeText("150326");
  uitest::PressKey(Qt::Key_Tab);
  EXPECT_EQ(date->AsDateTime(), kMar20 - 5);
  EXPECT_EQ(e->editChequeDate->Text(), "15 Mar 26");
  // A date that does not exist is refused; Esc then puts back the date as
  // it is, still in the mask, and the box can be left.
  e->editChequeDate->SetFocus();
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_Home);
  // Four digits typed over the start of "15/03/26" change the day and month and leave the year:
  // 31/02/26.
  uitest::TypeText("3102");
  EXPECT_EQ(e->editChequeDate->EditText(), "31/02/26");
  // Taken before leaving the box, to show that the wrong date brings one message and that leaving
  // after Esc brings no second one.
  const size_t messages = dialogs_.Messages().size();
  uitest::PressKey(Qt::Key_Tab);
  ASSERT_EQ(dialogs_.Messages().size(), messages + 1);
  EXPECT_TRUE(e->editChequeDate->Focused());
  uitest::PressKey(Qt::Key_Escape);
  EXPECT_EQ(e->editChequeDate->EditMask(), "!99/99/99;1;_");
  EXPECT_EQ(e->editChequeDate->EditText(), "15/03/26");
  EXPECT_FALSE(e->editChequeDate->Modified());
  uitest::PressKey(Qt::Key_Tab);
  EXPECT_FALSE(e->editChequeDate->Focused());
  EXPECT_EQ(date->AsDateTime(), kMar20 - 5);
  EXPECT_EQ(e->editChequeDate->Text(), "15 Mar 26");
  EXPECT_EQ(dialogs_.Messages().size(), messages + 1);
  FormatSettings.ShortDateFormat = short_date;
  e->editChequeDate->SetFocus();
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_Delete);  // the text was selected on entering
  uitest::PressKey(Qt::Key_Tab);
  EXPECT_TRUE(date->IsNull());
  // Tab passes the amount, which the lines make, on to the period.
  e->btnChequeDate->SetFocus();
  uitest::PressKey(Qt::Key_Tab);
  EXPECT_TRUE(e->editGLPeriod->Focused());
}

TEST_F(APChequeEditorTest, EnterAndPageDownWalkTheLinesAndThePickListFollowsTheLine) {
  AppendRow(Open("APInv"), {{"APInvoiceID", 3},
                            {"VendorID", kAcme},
                            {"InvoiceNo", "A0"},
                            {"InvoiceAmount", Currency::FromInt(40)},
                            {"Owing", Currency()},
                            {"Posted", true}});
  TfrmAPCheque* e = NewEditor();
  e->tblAPCheq->FieldByName("VendorID")->SetAsInteger(kAcme);
  // The default payment is what the invoice still owes, here nothing, so the line is accepted at
  // 0.00.
  AddLine(e, 3);  // a paid invoice, 0.00
  uitest::Activate(e);
  e->editChequeNo->SetFocus();
  uitest::ProcessEvents();
  // Page Down outside the grid goes to its first line: the paid invoice of
  // that line is offered with the ones still owing.
  uitest::PressKey(Qt::Key_PageDown);
  EXPECT_EQ(e->tblAPInvChq->RecNo(), 1);
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), 0);
  TStringList* pick = e->DBGrid1->Columns(0)->PickList();
  // A1, A2 and the line's own A0. Without A0 in the list, the line's present invoice could not be
  // shown as a choice.
  EXPECT_EQ(pick->Count(), 3);
  EXPECT_GE(pick->IndexOf("A0"), 0);
  // In the grid it appends a line, whose list holds only what is owing.
  uitest::PressKey(Qt::Key_PageDown);
  EXPECT_EQ(e->tblAPInvChq->State(), dsInsert);
  EXPECT_EQ(pick->Count(), 2);
  EXPECT_LT(pick->IndexOf("A0"), 0);
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), 0);
  // Enter goes from the invoice straight to "Payment", then to a new line.
  uitest::TypeText("A1");
  uitest::PressKey(Qt::Key_Return);
  // Column 6 is "Payment"; Enter passes over the columns between it and the invoice. The 300.00
  // has been filled in by then.
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), 6);
  EXPECT_EQ(e->tblAPInvChq->FieldByName("PaymentAmount")->AsCurrency(), Currency::FromInt(300));
  // Enter on the payment stores the line and starts the next, so the cheque's amount is now 0.00 +
  // 300.00.
  uitest::PressKey(Qt::Key_Return);
  EXPECT_EQ(e->tblAPInvChq->State(), dsInsert);
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), 0);
  EXPECT_EQ(e->tblAPCheq->FieldByName("ChequeAmount")->AsCurrency(), Currency::FromInt(300));
  // Esc drops the new, empty line, which leaves the two stored ones.
  uitest::PressKey(Qt::Key_Escape);
  EXPECT_EQ(Count("APInvChq"), 2);
  // Shift+Tab from the first cell of the first line goes to "Void:".
  e->tblAPInvChq->First();
  e->DBGrid1->SetSelectedIndex(0);
  uitest::PressKey(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(e->chkVoid->Focused());
}

TEST_F(APChequeEditorTest, EnterMovesOnAndDeleteClearsTheVendorOrBank) {
  TfrmAPCheque* e = NewEditor();
  e->tblAPCheq->FieldByName("VendorID")->SetAsInteger(kAcme);
  uitest::Activate(e);
  e->editVendorNo->SetFocus();
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_Return);  // a vendor is shown: on to the number
  EXPECT_TRUE(e->editChequeNo->Focused());
  uitest::PressKey(Qt::Key_Return);
  EXPECT_FALSE(e->editChequeNo->Focused());
  EXPECT_EQ(e->Caption(), "Cheque (Not Printed)");  // a vendor and no number
  e->cboBank->SetFocus();
  // Delete empties the box that has the focus and nothing else: the vendor and its terms stay
  // until the same key is pressed in the vendor box, which hides the terms and address too.
  uitest::PressKey(Qt::Key_Delete);
  EXPECT_TRUE(e->tblAPCheq->FieldByName("BankID")->IsNull());
  EXPECT_EQ(e->tblAPCheq->FieldByName("VendorID")->AsInteger(), kAcme);
  EXPECT_TRUE(e->txtTerms->Visible());
  e->cboVendor->SetFocus();
  uitest::PressKey(Qt::Key_Delete);
  EXPECT_TRUE(e->tblAPCheq->FieldByName("VendorID")->IsNull());
  EXPECT_FALSE(e->txtTerms->Visible());
  EXPECT_FALSE(e->txtAddress->Visible());
}

TEST_F(APChequeEditorTest, TheFirstShowingShowsSevenGridRowsAndTheBottomPanelRestoresThatSize) {
  TfrmAPCheque* e = NewEditor();
  uitest::ProcessEvents();
  TDBGrid* grid = e->DBGrid1;
  // A row takes its height plus one grid line, and the title row counts among the seven if it lies
  // in the client area; a change to either size has to keep this sum.
  EXPECT_EQ(grid->ClientHeight(), 7 * (grid->DefaultRowHeight() + grid->GridLineWidth()));
  // Every column is shown whole.
  QTableView* view = grid->View();
  EXPECT_LE(view->horizontalHeader()->length(), view->viewport()->width());
  if (const char* dir = std::getenv("KT7_SCREENSHOT_DIR")) {
    EXPECT_TRUE(e->Widget()->grab().toImage().save(QString::fromLocal8Bit(dir) + "/ap-cheque.png"));
  }
  // The size of the first showing, kept to compare with what the double click brings back.
  const int width = e->ClientWidth(), height = e->ClientHeight();
  // The user's size outlives hiding and showing again; the grid takes it.
  e->SetClientSize(width + 120, height + 90);
  uitest::ProcessEvents();
  e->Hide();
  e->Show();
  uitest::ProcessEvents();
  EXPECT_EQ(e->ClientHeight(), height + 90);
  // The grid gets all the height between the two panels, so the extra 90 went to it.
  EXPECT_EQ(grid->Height(), e->ClientHeight() - e->Panel1->Height() - e->Panel2->Height());
  uitest::DoubleClickAt(e->Panel2->Widget(), QPoint(4, 4));
  EXPECT_EQ(e->ClientWidth(), width);
  EXPECT_EQ(e->ClientHeight(), height);
  e->btnCancelClick(e);
}

TEST_F(APChequeEditorTest, TheVendorSearchOpensJustBelowTheNumberBoxAndStaysOnTheScreen) {
  TfrmAPCheque* e = NewEditor();
  uitest::ProcessEvents();
  QPoint at, expected;
  // Clicks the number box, notes where the search window came up and cancels it. The position is
  // written inside the hook, while the window is shown, and compared after the click has returned.
  auto open = [&] {
    auto seen = std::make_shared<bool>(false);
    shelltest::WhenModal(
        "frmVendorSearch",
        [&at](TForm* f) {
          at = QPoint(f->Left(), f->Top());
          f->SetModalResult(mrCancel);
        },
        seen);
    uitest::Click(e->editVendorNo);
    EXPECT_TRUE(*seen);
  };
  e->SetBounds(40, 30, e->Width(), e->Height());
  uitest::ProcessEvents();
  open();
  // The header panel is at the top left of the window's client area.
  TControl* box = e->editVendorNo;
  // The editor's height less its client height is its title and frame, which brings the box's top
  // down to screen terms. The search window then starts 4 to the right of the box's left edge and
  // 3 above its bottom edge.
  EXPECT_EQ(at, QPoint(e->Left() + box->Left() + 4, e->Top() + e->Height() - e->ClientHeight() +
                                                        box->Top() + box->Height() - 3));
  // Near the screen's bottom right corner it is pulled back onto the screen.
  e->SetBounds(Screen()->Width() - 200, Screen()->Height() - 60, e->Width(), e->Height());
  uitest::ProcessEvents();
  open();
  TForm* search = Application->FindForm("frmVendorSearch");
  EXPECT_EQ(at, QPoint(Screen()->Width() - search->Width(), Screen()->Height() - search->Height()));
  e->btnCancelClick(e);
}

// A vendor number ended by Tab or Enter typed at full speed takes exactly
// that vendor (Tab then leaves the box); a number naming no vendor is
// refused with the box's message.
TEST_F(APChequeEditorTest, AVendorNumberTypedAtFullSpeedIsTakenOrRefused) {
  const struct {
    const char* typed;
    int vendor;  // 0: refused
  } cases[] = {{"1002\t", kBolt}, {"1001\r", kAcme}, {"1009\t", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dialogs_.ClearLog();
    TfrmAPCheque* e = NewEditor();
    uitest::Activate(e);
    e->FocusControl(e->editVendorNo);
    uitest::ProcessEvents();
    uitest::TypeAtFullSpeed(e->editVendorNo->Widget(), QString::fromLatin1(c.typed));
    // The keys arrive without a pause, so a search window opened by the first digits could still
    // be up; none may be left.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (c.vendor != 0) {
      EXPECT_EQ(e->tblAPCheq->FieldByName("VendorID")->AsInteger(), c.vendor);
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
      // The numbers have four digits, so the fifth character is the key that ended them. Leaving
      // the box is asked of Tab alone.
      if (c.typed[4] == '\t') {
        EXPECT_FALSE(e->editVendorNo->Focused());
      }
    } else {
      EXPECT_TRUE(e->tblAPCheq->FieldByName("VendorID")->IsNull());
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Vendor not found"});
    }
    e->btnCancelClick(e);
    uitest::ProcessEvents();
  }
}

TEST_F(APChequeEditorTest, TheYearIsEditedAsTwoDigitsAndThePeriodTakesOneToTwelve) {
  TfrmAPCheque* e = NewEditor();
  TField* year = e->tblAPCheq->FieldByName("GLYear");
  uitest::Activate(e);
  EXPECT_EQ(e->editGLYear->Text(), "2026");
  // Entering the box cuts the year to its last two digits and leaving it shows four again; passing
  // through without typing must not change the stored 2026.
  e->editGLYear->SetFocus();
  uitest::ProcessEvents();
  EXPECT_EQ(e->editGLYear->Text(), "26");
  uitest::PressKey(Qt::Key_Tab);  // left as it was
  EXPECT_EQ(year->AsInteger(), 2026);
  EXPECT_EQ(e->editGLYear->Text(), "2026");
  // Two digits up to 49 fall in the 2000s and from 50 in the 1900s. A stored value of 0 stands for
  // an empty field here, since emptying the box clears the year and does not store 0.
  for (auto [typed, stored] : {std::pair{"49", 2049}, {"50", 1950}, {"", 0}}) {
    e->editGLYear->SetFocus();
    uitest::ProcessEvents();
    uitest::PressKey(Qt::Key_Delete);  // the two digits are selected
    uitest::TypeText(typed);
    uitest::PressKey(Qt::Key_Tab);
    EXPECT_EQ(stored ? year->AsInteger() : 0, stored) << typed;
    EXPECT_EQ(year->IsNull(), stored == 0) << typed;
    EXPECT_EQ(e->editGLYear->Text(), stored ? std::to_string(stored) : "") << typed;
  }
  // The period takes 1 to 12.
  dialogs_.ClearLog();
  e->editGLPeriod->SetFocus();
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_End);
  // Typed after the 3 already there. The field refuses 33 and keeps its 3, the focus stays, and
  // one Backspace makes the box valid again so that Tab can leave it.
  uitest::TypeText("3");  // 33
  uitest::PressKey(Qt::Key_Tab);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"33 is not a valid value for field 'Period'. "
                                                     "The allowed range is 1 to 12"});
  EXPECT_EQ(e->tblAPCheq->FieldByName("GLPeriod")->AsInteger(), 3);
  uitest::PressKey(Qt::Key_Backspace);
  uitest::PressKey(Qt::Key_Tab);
  EXPECT_FALSE(e->editGLPeriod->Focused());
  dialogs_.ClearLog();
  e->editGLYear->SetFocus();
  uitest::ProcessEvents();
  // The last pair above left the year empty, so the refused "100" has to leave it empty too.
  uitest::TypeText("100");
  uitest::PressKey(Qt::Key_Tab);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Period invalid...\rEnter year as 2 digits"});
  EXPECT_TRUE(e->editGLYear->Focused());
  EXPECT_TRUE(year->IsNull());
  e->btnCancelClick(e);
}

TEST_F(APChequeEditorTest, TheVendorListDropsWiderThanItsBox) {
  TfrmAPCheque* e = NewEditor();
  uitest::Activate(e);
  QComboBox* vendors = e->cboVendor->ComboBox();
  vendors->showPopup();
  uitest::ProcessEvents();
  // The open list may be wider than the closed box, so that long names can be read.
  EXPECT_GE(vendors->view()->width(), 300);
  vendors->hidePopup();
  e->btnCancelClick(e);
}

class APChequeAccessTest : public APChequeWindowsTest {
 protected:
  // Turns on the main window for the tests of this class, which open lists from other windows
  // through the application.
  bool WithMainWindow() const override { return true; }
};

TEST_F(APChequeAccessTest, TheVendorListsChequesCommandFiltersToTheVendor) {
  RunDialog(1)->btnOKClick(nullptr);  // Acme 500.00
  RunDialog(2)->btnOKClick(nullptr);  // Bolt 147.00
  auto* vendors = CreateForm<TfrmVendors>(Application);
  vendors->Show();
  EXPECT_TRUE(vendors->mnuCheques->Enabled());
  // The command takes the vendor of the list's current record, so Bolt is chosen before the click.
  ASSERT_TRUE(vendors->tblVendor->Locate("VendorID", kBolt, {}));
  vendors->mnuCheques->Click();
  auto* list = dynamic_cast<TfrmAPCheques*>(Application->FindForm(kAPChequesWindow));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->tblAPCheq->Filter(), "(VendorID = 10001)");
  EXPECT_EQ(list->Caption(), "AP Cheques (Filtered)");
  EXPECT_EQ(Rows(list->tblAPCheq), 1);
}

// The vendor list's Invoices and Cheques commands: each list opens
// filtered to the vendor through its own dialog, keeping its Outstanding
// view.
TEST_F(APChequeAccessTest, VendorCommandsOpenEachListFilteredToTheVendor) {
  RunDialog(1)->btnOKClick(nullptr);  // Acme 500.00
  RunDialog(2)->btnOKClick(nullptr);  // Bolt 147.00
  // What differs between the two commands: the function that shows the list, the names of the list
  // and of its filter dialog, and the function that writes the expected filter. The same steps
  // then run for both.
  struct Route {
    bool (*show)(int);
    const char* list_window;
    const char* filter_window;
    std::string (*filter_text)(int, bool);
  } routes[] = {
      {ShowVendorInvoices, kAPInvoicesWindow, kAPInvoicesFilterWindow, VendorInvoicesFilterText},
      {ShowVendorCheques, kAPChequesWindow, kAPChequesFilterWindow, VendorChequesFilterText}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.list_window);
    auto* filter = dynamic_cast<TAPListFilterDialog*>(FindOrCreateWindow(route.filter_window));
    ASSERT_NE(filter, nullptr);
    // A choice left over in the dialog: the command must clear it, or the list would be narrowed
    // by currency as well as by vendor.
    filter->cboCurrency->SetKeyValue(2);
    ASSERT_TRUE(route.show(kBolt));
    auto* list = dynamic_cast<TDocumentListForm*>(Application->FindForm(route.list_window));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->Visible());
    EXPECT_TRUE(list->mnuFilter->Checked());
    EXPECT_EQ(filter->SelectedVendorID(), kBolt);
    EXPECT_EQ(filter->SelectedCurrencyID(), 0);
    EXPECT_EQ(list->Table()->Filter(), route.filter_text(kBolt, false));
    EXPECT_TRUE(list->Table()->Filtered());
    EXPECT_EQ(list->Table()->FieldByName("VendorID")->AsInteger(), kBolt);
    // The second argument of filter_text stands for this view. It is switched on in the open list,
    // and the next command has to change the vendor while leaving it on.
    list->mnuOutstandingClick(list);
    ASSERT_TRUE(route.show(kAcme));
    EXPECT_EQ(list->Table()->Filter(), route.filter_text(kAcme, true));
    EXPECT_EQ(list->Table()->FieldByName("VendorID")->AsInteger(), kAcme);
    list->Hide();
  }
}

TEST_F(APChequeAccessTest, TheVendorAndBankButtonsShowTheirListsOnTheChequesChoice) {
  RegisterPayablesWindows();
  auto* vendors = dynamic_cast<TfrmVendors*>(FindOrCreateWindow(kVendorsWindow));
  ASSERT_NE(vendors, nullptr);
  vendors->Show();
  // Hides Bolt from the list, so the button can stand on Bolt's record just by taking the filter
  // off.
  vendors->ApplyFilter("VendorID = 10000");
  auto* e = CreateForm<TfrmAPCheque>(Application);
  e->NewCheque();
  e->Show();
  e->tblAPCheq->FieldByName("VendorID")->SetAsInteger(kBolt);
  uitest::Click(e->btnVendor);
  EXPECT_FALSE(vendors->mnuFilter->Checked());
  EXPECT_FALSE(vendors->tblVendor->Filtered());
  EXPECT_EQ(vendors->tblVendor->FieldByName("VendorID")->AsInteger(), kBolt);
  uitest::Click(e->btnBank);
  auto* banks = dynamic_cast<TfrmBanks*>(Application->FindForm(kBanksWindow));
  ASSERT_NE(banks, nullptr);
  EXPECT_TRUE(banks->Visible());
  EXPECT_EQ(banks->tblBank->FieldByName("BankID")->AsInteger(), 2);  // Euro, the cheque's
  EXPECT_EQ(e->tblAPCheq->FieldByName("BankID")->AsInteger(), 2);    // the cheque unchanged
}

TEST_F(APChequeAccessTest, AListAlreadyOpenIsReadAgainAndBroughtBackNotMadeTwice) {
  RegisterPayablesWindows();
  auto* vendors = dynamic_cast<TfrmVendors*>(FindOrCreateWindow(kVendorsWindow));
  auto* banks = dynamic_cast<TfrmBanks*>(FindOrCreateWindow(kBanksWindow));
  ASSERT_NE(vendors, nullptr);
  ASSERT_NE(banks, nullptr);
  vendors->Show();
  banks->Show();
  vendors->SetWindowState(TWindowState::wsMinimized);
  // Added elsewhere after the lists were read: the lists read their tables
  // again (another user's rows are seen only then).
  int read_again = 0;
  // One handler counts for both tables; two in the end means that each list read its table again
  // once.
  vendors->tblVendor->AfterRefresh =
      banks->tblBank->AfterRefresh = [&](TDataSet*) { ++read_again; };
  AppendRow(
      Open("Vendor"),
      {{"VendorID", 10002}, {"VendorNo", "1003"}, {"VendorName", "Coil Works"}, {"CurrencyID", 1}});
  AppendRow(Open("Bank"),
            {{"BankID", 3}, {"BankName", "Reserve"}, {"CurrencyID", 1}, {"BankGLAccountID", 6}});
  auto* e = CreateForm<TfrmAPCheque>(Application);
  e->NewCheque();
  e->Show();
  e->tblAPCheq->FieldByName("VendorID")->SetAsInteger(10002);
  // Set after the vendor, because choosing a vendor picks a bank too and would replace it.
  e->tblAPCheq->FieldByName("BankID")->SetAsInteger(3);
  uitest::Click(e->btnVendor);
  uitest::Click(e->btnBank);
  int lists = 0;
  // Each component adds 1 if it is a vendor list or a bank list, so 2 means that the buttons used
  // the open lists and made no new ones.
  for (int i = 0; i < Application->ComponentCount(); ++i) {
    lists += dynamic_cast<TfrmVendors*>(Application->Components(i)) != nullptr;
    lists += dynamic_cast<TfrmBanks*>(Application->Components(i)) != nullptr;
  }
  EXPECT_EQ(lists, 2);
  EXPECT_EQ(read_again, 2);
  EXPECT_EQ(vendors->WindowState(), TWindowState::wsNormal);
  EXPECT_EQ(vendors->tblVendor->FieldByName("VendorID")->AsInteger(), 10002);
  EXPECT_EQ(banks->tblBank->FieldByName("BankID")->AsInteger(), 3);
  // The handler refers to a local count while the windows outlast this test's body, so it is taken
  // off before the count goes.
  vendors->tblVendor->AfterRefresh = banks->tblBank->AfterRefresh = nullptr;
  e->btnCancelClick(e);
}

}  // namespace
}  // namespace kt7
