/*
 * Drives the payables invoice windows as a user would: the invoice editor, the list with its
 * filter, find and cheques windows, the posting dialog, the export and the report. The fixture
 * fills a small company with two vendors, and the tests create invoices through the editor itself,
 * so saving is exercised throughout. Results are checked in the windows and also through separate
 * table objects, which see what is really stored. Modal dialogs block the call that opens them, so
 * their answers and handlers have to be set up before the click or key that brings them up.
 */
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <fstream>

#include "../period_column.h"
#include "app/common_ui/account_search.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/payables/ap_invoice_window.h"
#include "app/payables/ap_invoices_report.h"
#include "app/payables/ap_invoices_window.h"
#include "app/payables/payables_commands.h"
#include "app/payables/vendors.h"
#include "app/shell/list_export.h"
#include "app/shell/shell_window_support.h"
#include "payables_fixture.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

constexpr TDateTime kToday = 46091;  // 10 Mar 2026
constexpr TDateTime kMar1 = 46082;
constexpr int kAcme = 10000, kBolt = 10001;
constexpr int kSupplies = 1, kAPControl = 3;

// Holds the company data, helpers that act through the editor or read the tables behind it, and a
// fixed clock. Identifiers start at 0 in each test, so the first saved invoice is 0 and the second
// 1.
class APInvoiceWindowsTest : public payablestest::PayablesTest {
 protected:
  void SetUp() override {
    PayablesTest::SetUp();
    // The period and year that a new invoice proposes are checked against this fiscal year and the
    // fixed clock.
    AppendRow(Open("Company"), {{"FiscalYear", 2026}, {"APInvDescriptions", true}});
    // The Euro's rate of 1.25 makes Bolt's invoices convert with a difference, which goes to
    // account 4. The tests treat the Dollar, Acme's currency, as needing no conversion.
    for (auto [id, name, rate] : {std::tuple{1, "Dollar", 0.0}, std::tuple{2, "Euro", 1.25}})
      AppendRow(Open("Currency"), {{"CurrencyID", id},
                                   {"CurrencyName", name},
                                   {"ExchangeRate", rate},
                                   {"APGLAccountID", kAPControl},
                                   {"GainLossExchangeGLAccntID", 4}});
    for (auto [id, number, name] :
         {std::tuple{kSupplies, "5000", "Supplies"}, std::tuple{2, "5100", "Rent"},
          std::tuple{kAPControl, "2100", "AP Control"}, std::tuple{4, "9000", "Exchange"}})
      AppendRow(
          Open("GLAccnt"),
          {{"GLAccountID", id}, {"GLAccount", number}, {"AccountName", name}, {"AccountType", 4}});
    // Acme has full terms: due after 30 days, and 2 % discount within 10. Bolt, below, has neither
    // terms nor a default description, which the tests use for the case without a discount.
    AppendRow(Open("Vendor"), {{"VendorID", kAcme},
                               {"VendorNo", "1001"},
                               {"VendorName", "Acme Supply"},
                               {"CurrencyID", 1},
                               {"DelayDays", 30},
                               {"DiscDays", 10},
                               {"DiscPC", 2.0},
                               {"DefaultInvDescription", "Supplies"}});
    AppendRow(
        Open("Vendor"),
        {{"VendorID", kBolt}, {"VendorNo", "1002"}, {"VendorName", "Bolt Ltd"}, {"CurrencyID", 2}});
    // Opened after the vendors have been added, then the invoice windows are registered so that
    // FindOrCreateWindow can open them by name.
    lookups_->tblVendor->Open();
    RegisterAPInvoiceWindows();
  }

  // NewInvoice comes before Show, so the window appears with the new record in place. The editor
  // stays open until its OK or Cancel handler closes it, and an open editor blocks posting.
  TfrmAPInvoice* NewEditor() {
    auto* editor = CreateForm<TfrmAPInvoice>(Application);
    editor->NewInvoice();
    editor->Show();
    return editor;
  }
  // With account 0 the account is left empty, and Post then raises the editor's message about the
  // missing GL Account.
  static void AddLine(TfrmAPInvoice* e, double amount, int account = kSupplies) {
    e->tblAPInvDet->Append();
    if (account) e->tblAPInvDet->FieldByName("GLAccountID")->SetAsInteger(account);
    e->tblAPInvDet->FieldByName("GLAmount")->SetAsCurrency(Currency::FromDouble(amount));
    e->tblAPInvDet->Post();
  }
  // A saved invoice through the editor; returns its identifier.
  int SaveInvoice(int vendor, const char* number, double amount, std::vector<double> lines) {
    TfrmAPInvoice* e = NewEditor();
    // Read before saving, because the editor must not be used once OK has closed it.
    const int id = e->tblAPInv->FieldByName("APInvoiceID")->AsInteger();
    e->tblAPInv->FieldByName("VendorID")->SetAsInteger(vendor);
    e->tblAPInv->FieldByName("InvoiceNo")->SetAsString(number);
    e->tblAPInv->FieldByName("InvoiceAmount")->SetAsCurrency(Currency::FromDouble(amount));
    for (double l : lines) AddLine(e, l);
    // Called directly, so a refusal comes out as an exception and ends the test. Processing events
    // afterwards lets the closed editor go before the next step.
    e->btnOKClick(e);
    uitest::ProcessEvents();
    return id;
  }
  // Gives the message of the refusal, or an empty text when the invoice was saved. After a refusal
  // the editor is still open and can be corrected and saved again.
  static std::string SaveError(TfrmAPInvoice* e) {
    return Raised([e] { e->btnOKClick(e); });
  }
  // Uses a table object of its own, apart from the editor's, so it shows the stored lines even
  // while the editor is open. The tests for Cancel rely on this.
  std::vector<std::pair<int, Currency>> Lines(int id) {
    TMOVARITable* det = Table("APInvDet");
    det->Open();
    std::vector<std::pair<int, Currency>> result;
    for (det->First(); !det->Eof(); det->Next())
      if (det->FieldByName("APInvoiceID")->AsInteger() == id)
        result.push_back(
            {det->FieldByName("Seq")->AsInteger(), det->FieldByName("GLAmount")->AsCurrency()});
    det->Close();
    return result;
  }
  // The rows a filtered table shows (its record count is the table's).
  static int Rows(TDataSet* t) {
    // Counts by walking through the table and leaves it on its first row, so a caller must
    // position it again afterwards.
    int n = 0;
    for (t->First(); !t->Eof(); t->Next()) ++n;
    t->First();
    return n;
  }
  TfrmAPInvoices* OpenList() {
    // An existing list window is used again if there is one. The list is activated because several
    // commands act on its current row.
    auto* list = dynamic_cast<TfrmAPInvoices*>(FindOrCreateWindow(kAPInvoicesWindow));
    list->Show();
    uitest::Activate(list);
    return list;
  }

  // A part of a day after midnight, so that a proposed date carrying the time would not equal
  // kToday.
  FixedClock clock_{kToday + 0.4};
};

// On a larger desktop font the period column still shows "12/2026" whole.
TEST_F(APInvoiceWindowsTest, ThePeriodColumnShowsAnyPeriodWhole) {
  // Set before the list is created, so that its columns are laid out with the larger font, and
  // kept for the whole test.
  testsupport::LargerDesktopFont font(16);
  TfrmAPInvoices* list = OpenList();
  EXPECT_EQ(testsupport::PeriodColumnShortfall(list->DBGrid1), 0);
  list->Close();
}

TEST_F(APInvoiceWindowsTest, ANewInvoiceTakesTheVendorsTermsAndMustAddUp) {
  TfrmAPInvoice* e = NewEditor();
  EXPECT_EQ(e->Caption(), "New Invoice");
  EXPECT_EQ(e->tblAPInv->FieldByName("APInvoiceID")->AsInteger(), 0);
  EXPECT_EQ(e->tblAPInv->FieldByName("InvoiceDate")->AsDateTime(), kToday);
  EXPECT_EQ(e->tblAPInv->FieldByName("GLPeriod")->AsInteger(), 3);
  EXPECT_EQ(e->tblAPInv->FieldByName("GLYear")->AsInteger(), 2026);
  // The checks on saving come in a fixed order, and each call here meets the first one still
  // unmet: the vendor, then the existence of lines, their total, and last the invoice number.
  EXPECT_EQ(SaveError(e), "Field 'Vendor' must have a value");

  TMOVARITable* inv = e->tblAPInv;
  inv->FieldByName("InvoiceDate")->SetAsDateTime(kMar1);
  // Choosing the vendor fills in the terms from the invoice date already entered: 1 Mar plus 30
  // days for the due date and plus 10 for the discount.
  inv->FieldByName("VendorID")->SetAsInteger(kAcme);
  EXPECT_EQ(inv->FieldByName("DueDate")->AsDateTime(), kMar1 + 30);
  EXPECT_EQ(inv->FieldByName("DiscountDate")->AsDateTime(), kMar1 + 10);
  EXPECT_EQ(inv->FieldByName("DiscPC")->AsFloat(), 2.0);
  EXPECT_EQ(inv->FieldByName("Description")->AsString(), "Supplies");
  EXPECT_EQ(inv->FieldByName("CurrencyID")->AsInteger(), 1);
  EXPECT_EQ(e->editVendorNo->Text(), "1001");
  EXPECT_TRUE(e->txtTerms->Visible());
  // The discount follows the amount at once: 2 % of 1050 is 21, and of 1000 it is 20.
  inv->FieldByName("InvoiceAmount")->SetAsCurrency(Currency::FromInt(1050));
  EXPECT_EQ(inv->FieldByName("DiscountAmount")->AsCurrency(), Currency::FromInt(21));
  inv->FieldByName("InvoiceAmount")->SetAsCurrency(Currency::FromInt(1000));
  EXPECT_EQ(inv->FieldByName("DiscountAmount")->AsCurrency(), Currency::FromInt(20));
  EXPECT_EQ(inv->FieldByName("Owing")->AsCurrency(), Currency::FromInt(1000));
  // A later change of the date moves both term dates along by the same four days.
  inv->FieldByName("InvoiceDate")->SetAsDateTime(kMar1 + 4);
  EXPECT_EQ(inv->FieldByName("DueDate")->AsDateTime(), kMar1 + 34);
  EXPECT_EQ(inv->FieldByName("DiscountDate")->AsDateTime(), kMar1 + 14);

  EXPECT_EQ(SaveError(e), kNoGLAmounts);
  // A line without an account cannot be left; a zero line is accepted.
  e->tblAPInvDet->Append();
  EXPECT_EQ(Raised([e] { e->tblAPInvDet->Post(); }),
            "Field 'GL Account' must have a value...\rMake changes or press Esc to undo");
  // Drops the refused line; it would otherwise stay pending and get in the way of the lines added
  // next.
  e->tblAPInvDet->Cancel();
  AddLine(e, 600);
  AddLine(e, 400);
  // A zero line changes nothing in the total but is stored with its own Seq, as the last check
  // shows.
  AddLine(e, 0);
  inv->FieldByName("InvoiceAmount")->SetAsCurrency(Currency::FromInt(1050));
  EXPECT_EQ(SaveError(e), APInvoiceLinesMismatch(Currency::FromInt(1000), Currency::FromInt(1050)));
  inv->FieldByName("InvoiceAmount")->SetAsCurrency(Currency::FromInt(950));
  EXPECT_NE(SaveError(e).find("decrease the GL amount(s) by 50.00"), std::string::npos);
  inv->FieldByName("InvoiceAmount")->SetAsCurrency(Currency::FromInt(1000));
  // The total is right again, so only now does the missing number come up.
  EXPECT_EQ(SaveError(e), "Field 'Invoice no.' must have a value");
  inv->FieldByName("InvoiceNo")->SetAsString("INV-7");
  EXPECT_EQ(SaveError(e), "");
  EXPECT_EQ(Lines(0), (std::vector<std::pair<int, Currency>>{
                          {1, Currency::FromInt(600)}, {2, Currency::FromInt(400)}, {3, {}}}));
}

TEST_F(APInvoiceWindowsTest, LinesAreTypedInTheGridWithTheAccountFromItsPopup) {
  TfrmAPInvoice* e = NewEditor();
  e->tblAPInv->FieldByName("VendorID")->SetAsInteger(kAcme);
  e->tblAPInv->FieldByName("InvoiceNo")->SetAsString("INV-9");
  e->tblAPInv->FieldByName("InvoiceAmount")->SetAsCurrency(Currency::FromInt(250));
  uitest::Activate(e);
  e->DBGrid1->SetFocus();
  uitest::ProcessEvents();
  uitest::TypeText("250");
  uitest::PressKey(Qt::Key_Return);
  // Enter leaves the amount column and goes to the account column, index 1, in the same line.
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), 1);
  // Shared with the handler, which sets it when the dialog has appeared; without this check the
  // test could go on although no dialog came up.
  auto seen = std::make_shared<bool>(false);
  shelltest::WhenModal(
      "frmGLAccountSearch",
      [](TForm* f) {
        auto* search = static_cast<TfrmGLAccountSearch*>(f);
        search->LocateAccount(2);
        search->btnOK->Click();
      },
      seen);
  // The first key typed in the account column opens the account search. The call returns only
  // after the handler has chosen account 2 and pressed OK.
  uitest::TypeText("5");
  EXPECT_TRUE(*seen);
  EXPECT_EQ(e->tblAPInvDet->FieldByName("GLAccountID")->AsInteger(), 2);
  EXPECT_EQ(e->tblAPInvDet->FieldByName("AccountNamewSubs")->AsString(), "Rent");
  // The line is still being entered here; saving the invoice also stores it, without a separate
  // post.
  EXPECT_EQ(SaveError(e), "");
  EXPECT_EQ(Lines(0), (std::vector<std::pair<int, Currency>>{{1, Currency::FromInt(250)}}));
}

TEST_F(APInvoiceWindowsTest, EnterMovesOnAsTabDoes) {
  TfrmAPInvoice* e = NewEditor();
  e->tblAPInv->FieldByName("VendorID")->SetAsInteger(kAcme);
  uitest::Activate(e);
  e->editVendorNo->SetFocus();
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_Return);
  // The vendor box was filled by setting VendorID, so Enter finds nothing to refuse and moves on
  // to the invoice number.
  EXPECT_TRUE(e->editInvoiceNo->Focused());
  uitest::TypeText("A-1");
  uitest::PressKey(Qt::Key_Return);
  EXPECT_FALSE(e->editInvoiceNo->Focused());
  // The number reaches the record when the box is left, and the caption follows it.
  EXPECT_EQ(e->tblAPInv->FieldByName("InvoiceNo")->AsString(), "A-1");
  EXPECT_EQ(e->Caption(), "Invoice A-1");
}

// A vendor number ended by Tab or Enter typed at full speed takes exactly
// that vendor (Tab then leaves the box); a number naming no vendor is
// refused with the box's message.
TEST_F(APInvoiceWindowsTest, AVendorNumberTypedAtFullSpeedIsTakenOrRefused) {
  const struct {
    const char* typed;
    int vendor;  // 0: refused
  } cases[] = {{"1002\t", kBolt}, {"1001\r", kAcme}, {"1009\t", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The log is checked for exactly the messages of this case, so those of the previous one have
    // to go.
    dialogs_.ClearLog();
    TfrmAPInvoice* e = NewEditor();
    uitest::Activate(e);
    e->FocusControl(e->editVendorNo);
    uitest::ProcessEvents();
    // Sends number and closing key without a pause, so the lookup has to work with the whole text,
    // not with what an earlier key left behind.
    uitest::TypeAtFullSpeed(e->editVendorNo->Widget(), QString::fromLatin1(c.typed));
    // No dialog may be left open, since nothing would answer it.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (c.vendor != 0) {
      EXPECT_EQ(e->tblAPInv->FieldByName("VendorID")->AsInteger(), c.vendor);
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
      // The numbers in the table have four characters, so index 4 is the key that ends them. Only
      // Tab is required to leave the box.
      if (c.typed[4] == '\t') {
        EXPECT_FALSE(e->editVendorNo->Focused());
      }
    } else {
      EXPECT_TRUE(e->tblAPInv->FieldByName("VendorID")->IsNull());
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Vendor not found"});
    }
    // Closes this editor so that the next case starts with a fresh one.
    e->btnCancelClick(e);
    uitest::ProcessEvents();
  }
}

TEST_F(APInvoiceWindowsTest, DatesMoveWithPlusAndMinusAndTakeTheCalendarsChoice) {
  // Declared first, so the calendar is there for as long as the editor may ask for it.
  payablestest::ScopedCalendar calendar;
  TfrmAPInvoice* e = NewEditor();
  e->tblAPInv->FieldByName("VendorID")->SetAsInteger(kAcme);
  TField* date = e->tblAPInv->FieldByName("InvoiceDate");
  TField* due = e->tblAPInv->FieldByName("DueDate");
  date->SetAsDateTime(kMar1);
  uitest::Activate(e);
  e->editInvoiceDate->SetFocus();
  uitest::ProcessEvents();
  uitest::TypeText("+");
  EXPECT_EQ(date->AsDateTime(), kMar1 + 1);
  EXPECT_EQ(due->AsDateTime(), kMar1 + 31);  // the terms follow the date
  // Two steps back from 2 Mar give 28 Feb, so the keys also cross the start of a month.
  uitest::TypeText("--");
  EXPECT_EQ(date->AsDateTime(), kMar1 - 1);
  // The keys are taken as commands and must not be left in the text, where they would spoil the
  // date.
  EXPECT_EQ(e->editInvoiceDate->Text().find_first_of("+-"), std::string::npos);

  // The button, Ctrl+Enter and a double click open the calendar on the
  // box's date; OK stores the choice, Cancel keeps the date.
  auto pick = [](TDateTime choice, TDateTime expected_start, bool ok) {
    auto seen = std::make_shared<bool>(false);
    shelltest::WhenModal(
        "frmCalendar",
        [=](TForm* f) {
          auto* c = static_cast<TfrmCalendar*>(f);
          EXPECT_EQ(c->GetDate(), expected_start);
          c->SetDate(choice);
          (ok ? c->btnOK : c->btnCancel)->Click();
        },
        seen);
    return seen;
  };
  auto seen = pick(kToday, kMar1 - 1, true);
  uitest::Click(e->btnInvoiceDate);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(frmCalendar->Caption(), "Invoice Date");
  // Taking 10 Mar through the calendar also moves the due date by the vendor's 30 days, which the
  // next part relies on.
  EXPECT_EQ(date->AsDateTime(), kToday);
  EXPECT_TRUE(e->editInvoiceDate->Focused());

  seen = pick(kToday + 5, due->AsDateTime(), false);
  e->editDueDate->SetFocus();
  uitest::PressKey(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(frmCalendar->Caption(), "Due Date");
  // The calendar was set to another day but cancelled, so the due date stays at 10 Mar plus 30
  // days.
  EXPECT_EQ(due->AsDateTime(), kToday + 30);

  seen = pick(kToday + 5, kToday + 30, true);
  uitest::DoubleClickAt(e->editDueDate->Widget(), QPoint(5, 5));
  EXPECT_TRUE(*seen);
  // A due date chosen by hand replaces the one worked out from the terms.
  EXPECT_EQ(due->AsDateTime(), kToday + 5);
}

TEST_F(APInvoiceWindowsTest, PageDownAppendsALineAndDeleteClearsTheAccountCells) {
  TfrmAPInvoice* e = NewEditor();
  e->tblAPInv->FieldByName("VendorID")->SetAsInteger(kAcme);
  e->tblAPInv->FieldByName("InvoiceNo")->SetAsString("INV-1");
  AddLine(e, 40);
  AddLine(e, 60);
  uitest::Activate(e);
  e->editInvoiceNo->SetFocus();
  uitest::ProcessEvents();
  // Outside the grid Page Down goes to its first line, in it appends one.
  uitest::PressKey(Qt::Key_PageDown);
  // The focus may sit on the grid or on a cell editor inside it, and both count as being in the
  // grid.
  EXPECT_TRUE(e->DBGrid1->Focused() ||
              e->DBGrid1->Widget()->isAncestorOf(QApplication::focusWidget()));
  EXPECT_EQ(e->tblAPInvDet->RecNo(), 1);
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), 0);
  uitest::PressKey(Qt::Key_PageDown);
  EXPECT_EQ(e->tblAPInvDet->State(), dsInsert);
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), 0);
  // Escape drops the empty line that Page Down appended, so the two original lines are left.
  uitest::PressKey(Qt::Key_Escape);
  EXPECT_EQ(Rows(e->tblAPInvDet), 2);

  // Delete in "GL Account" empties the account; in "Amount" it does not.
  e->tblAPInvDet->First();
  e->DBGrid1->SetSelectedIndex(1);
  uitest::PressKey(Qt::Key_Delete);
  EXPECT_TRUE(e->tblAPInvDet->FieldByName("GLAccountID")->IsNull());
  EXPECT_EQ(e->tblAPInvDet->FieldByName("GLAmount")->AsCurrency(), Currency::FromInt(40));
  // Brings the emptied account back, so that the second Delete starts from a line with kSupplies.
  e->tblAPInvDet->Cancel();
  e->DBGrid1->SetSelectedIndex(0);
  uitest::PressKey(Qt::Key_Delete);
  EXPECT_EQ(e->tblAPInvDet->FieldByName("GLAccountID")->AsInteger(), kSupplies);
}

TEST_F(APInvoiceWindowsTest, InvoiceNumbersAreUniquePerVendorAndYearsAreTypedAsTwoDigits) {
  EXPECT_EQ(SaveInvoice(kAcme, "INV-7", 10, {10}), 0);
  TfrmAPInvoice* e = NewEditor();
  EXPECT_EQ(e->tblAPInv->FieldByName("APInvoiceID")->AsInteger(), 1);
  e->tblAPInv->FieldByName("VendorID")->SetAsInteger(kAcme);
  e->tblAPInv->FieldByName("InvoiceNo")->SetAsString("INV-7");
  e->tblAPInv->FieldByName("InvoiceAmount")->SetAsCurrency(Currency::FromInt(5));
  AddLine(e, 5);
  // Another editor with the same vendor and number is refused, and the refusal leaves it open.
  EXPECT_EQ(SaveError(e), kAPInvoiceNoExists);
  // With Bolt as the vendor the same number is free. Bolt has no discount days, so the discount
  // date set for Acme is cleared and not kept.
  e->tblAPInv->FieldByName("VendorID")->SetAsInteger(kBolt);
  EXPECT_EQ(e->tblAPInv->FieldByName("DiscountDate")->IsNull(), true);
  // The century changes between 49 and 50: 49 is read as 2049 and 50 as 1950.
  for (auto [typed, year] : {std::pair{"07", 2007}, std::pair{"49", 2049}, std::pair{"50", 1950}}) {
    e->editGLYear->SetText(typed);
    e->editGLYearExit(e);
    EXPECT_EQ(e->tblAPInv->FieldByName("GLYear")->AsInteger(), year);
  }
  e->editGLYear->SetText("123");
  EXPECT_EQ(Raised([e] { e->editGLYearExit(e); }), "Period invalid...\rEnter year as 2 digits");
  // The loop left the year at 1950, so the right one is entered before saving.
  e->editGLYear->SetText("26");
  e->editGLYearExit(e);
  EXPECT_EQ(SaveError(e), "");
  // The invoice is stored under identifier 1, which the editor took when it was opened; the
  // refused save didn't take another.
  EXPECT_EQ(Lines(1).size(), 1u);
}

TEST_F(APInvoiceWindowsTest, CancelPutsTheLinesBackWithTheirSeq) {
  const int id = SaveInvoice(kAcme, "INV-7", 100, {60, 40});
  auto* e = CreateForm<TfrmAPInvoice>(Application);
  ASSERT_TRUE(e->OpenInvoice(id));
  e->Show();
  EXPECT_EQ(e->Caption(), "Invoice INV-7");
  e->tblAPInvDet->First();
  e->tblAPInvDet->Delete();
  // The deleted line had Seq 1, but the new one gets 3, one more than the highest, so a freed Seq
  // below it isn't used again.
  AddLine(e, 60);
  EXPECT_EQ(e->LinesTotal(), Currency::FromInt(100));
  // The editor writes line changes to the table straight away, before the invoice is saved. Cancel
  // therefore can't just forget them; it has to put back the old lines with their old Seq.
  EXPECT_EQ(Lines(id), (std::vector<std::pair<int, Currency>>{{2, Currency::FromInt(40)},
                                                              {3, Currency::FromInt(60)}}));
  e->btnCancelClick(e);
  // Lets the editor finish closing before the table is read.
  uitest::ProcessEvents();
  EXPECT_EQ(Lines(id), (std::vector<std::pair<int, Currency>>{{1, Currency::FromInt(60)},
                                                              {2, Currency::FromInt(40)}}));
}

TEST_F(APInvoiceWindowsTest, APostedInvoiceRefusesChangesAndReadOnlyBoxesExplain) {
  const int id = SaveInvoice(kAcme, "INV-7", 100, {100});
  // Marks the invoice posted through a table of its own, before the editor opens it, so that the
  // editor finds it in that state.
  TMOVARITable* inv = Open("APInv");
  inv->FindKey({id});
  inv->Edit();
  inv->FieldByName("Posted")->SetAsBoolean(true);
  inv->Post();
  auto* e = CreateForm<TfrmAPInvoice>(Application);
  ASSERT_TRUE(e->OpenInvoice(id));
  e->Show();
  EXPECT_TRUE(e->lblPosted->Visible());
  // The refusal shows a message and then aborts silently, so the caller sees EAbort without a
  // second message box. The table must be left browsing.
  EXPECT_THROW(e->tblAPInv->Edit(), EAbort);
  EXPECT_EQ(e->tblAPInv->State(), dsBrowse);
  // Adding a line is a change too, and gives the second of the two messages counted below.
  EXPECT_THROW(e->mnuNewClick(e), EAbort);
  EXPECT_EQ(e->tblAPInvDet->State(), dsBrowse);
  ASSERT_EQ(dialogs_.Messages().size(), 2u);
  EXPECT_EQ(dialogs_.Messages()[0].text, kPostedAPInvoiceRefused);
  char key = 'x';
  e->ReadOnlyKeyPress(kDiscountAmountReadOnly, key);
  // A key set to zero is swallowed, so it has no effect in the read-only box.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(dialogs_.Messages().back().text, kDiscountAmountReadOnly);
  uitest::Click(e->btnCancel);
}

TEST_F(APInvoiceWindowsTest, TheListFiltersFindsDeletesAndCopies) {
  SaveInvoice(kAcme, "INV-7", 100, {100});
  SaveInvoice(kBolt, "B-1", 50, {50});
  TfrmAPInvoices* list = OpenList();
  EXPECT_EQ(list->Caption(), "AP Invoices");
  EXPECT_EQ(Rows(list->tblAPInv), 2);

  // The filter window acts on the list that is already open. Its conditions and the Outstanding
  // switch are kept apart and joined into one filter text, so either can change without losing the
  // other.
  auto* filter = dynamic_cast<TfrmAPInvoicesFilter*>(FindOrCreateWindow(kAPInvoicesFilterWindow));
  filter->SetVendorID(kAcme);
  filter->optPostedNo->SetChecked(true);
  filter->btnOKClick(filter);
  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->tblAPInv->Filter(), "(VendorID = 10000) AND (Posted <> true) AND (Owing <> 0)");
  EXPECT_EQ(list->Caption(), "AP Invoices (Outstanding, Filtered)");
  EXPECT_EQ(Rows(list->tblAPInv), 1);
  // A second click switches Outstanding off again; the conditions from the filter window stay.
  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->tblAPInv->Filter(), "(VendorID = 10000) AND (Posted <> true)");
  EXPECT_EQ(list->Caption(), "AP Invoices (Filtered)");
  // Reset only empties the filter window; the list changes when OK applies it. Outstanding is
  // switched on in between and remains as the single condition, so the caption no longer says
  // Filtered.
  filter->btnResetClick(filter);
  list->mnuOutstandingClick(list);
  filter->btnOKClick(filter);
  EXPECT_EQ(list->tblAPInv->Filter(), "Owing <> 0");
  EXPECT_EQ(list->Caption(), "AP Invoices (Outstanding)");

  auto* find = CreateForm<TfrmAPInvoicesFind>(Application);
  find->editVendor->SetText("1001");
  // Setting the text in code sends no key, so the handler that looks up the vendor is called by
  // hand.
  find->editVendorKeyUp(find);
  find->editNumber->SetText("X1");
  // The vendor is known, so the message names it; without a vendor the search goes by the number
  // alone, as the next part does.
  EXPECT_EQ(Raised([find] { find->btnOKClick(find); }), "Invoice 'X1' not found for 'Acme Supply'");
  find->editVendor->SetText("");
  find->editVendorKeyUp(find);
  find->editNumber->SetText("B-1");
  EXPECT_EQ(Raised([find] { find->btnOKClick(find); }), "");
  EXPECT_EQ(list->tblAPInv->FieldByName("InvoiceNo")->AsString(), "B-1");
  // An empty number with a vendor finds an invoice of that vendor. The list is put on its first
  // row before, so that the result doesn't come from the earlier search.
  find->editNumber->SetText("");
  find->editVendor->SetText("1002");
  find->editVendorKeyUp(find);
  list->mnuOutstandingClick(list);  // off: every invoice
  list->tblAPInv->First();
  EXPECT_EQ(Raised([find] { find->btnOKClick(find); }), "");
  EXPECT_EQ(list->tblAPInv->FieldByName("InvoiceNo")->AsString(), "B-1");
  find->editVendor->SetText("9999");
  EXPECT_EQ(Raised([find] { find->btnOKClick(find); }), "Vendor no. '9999' not found");

  // No cheques yet.
  list->mnuChequesClick(list);
  EXPECT_EQ(dialogs_.Messages().back().text, "No payments exist for invoice 'B-1'.");

  // A copy of an invoice whose vendor was suspended since: nothing written.
  TMOVARITable* vendors = Open("Vendor");
  vendors->FindKey({kBolt});
  vendors->Edit();
  vendors->FieldByName("Suspended")->SetAsBoolean(true);
  vendors->Post();
  EXPECT_EQ(Raised([list] { list->mnuCopyClick(list); }),
            "Vendor '1002: Bolt Ltd' has been suspended");
  EXPECT_EQ(Application->FindForm(kAPInvoiceWindow), nullptr);
  // Two saved invoices used 0 and 1, so getting 2 shows that the refused copy took no identifier.
  // This call uses up 2 itself.
  EXPECT_EQ(TakeAPInvoiceID(), 2);

  // Delete: a posted invoice is refused after the question; an unposted
  // one goes with its lines.
  TMOVARITable* inv = Open("APInv");
  inv->FindKey({1});
  inv->Edit();
  inv->FieldByName("Posted")->SetAsBoolean(true);
  inv->Post();
  // The posted flag was set through another table, so the list is refreshed and then placed on the
  // invoice again.
  list->mnuRefreshClick(list);
  ASSERT_TRUE(list->tblAPInv->Locate("InvoiceNo", "B-1", {}));
  // The answer is queued before the command because the question appears inside the call.
  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(Raised([list] { list->APInvoiceDeleteClick(list); }),
            "Unable to delete invoice 'B-1'...\rIt has already been posted");
  ASSERT_TRUE(list->tblAPInv->Locate("InvoiceNo", "INV-7", {}));
  dialogs_.AnswerMessage(mrOk);
  list->APInvoiceDeleteClick(list);
  EXPECT_EQ(Rows(list->tblAPInv), 1);
  EXPECT_TRUE(Lines(0).empty());
}

TEST_F(APInvoiceWindowsTest, ACopyOpensAsANewInvoiceAndCancelLeavesNoLines) {
  SaveInvoice(kAcme, "INV-7", 100, {60, 40});
  TfrmAPInvoices* list = OpenList();
  list->mnuCopyClick(list);
  auto* e = OpenEditor<TfrmAPInvoice>();
  // Stops here if the copy opened no editor, since everything below uses it.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Caption(), "New (copied) Invoice");
  EXPECT_EQ(e->tblAPInv->FieldByName("APInvoiceID")->AsInteger(), 1);
  EXPECT_EQ(e->tblAPInv->FieldByName("VendorID")->AsInteger(), kAcme);
  // The number isn't copied, because it has to be unique for the vendor; the user enters a new
  // one.
  EXPECT_TRUE(e->tblAPInv->FieldByName("InvoiceNo")->IsNull());
  // The copied lines are in the table before the invoice itself is saved. Cancelling must
  // therefore delete them, or they would be left without an invoice.
  EXPECT_EQ(Lines(1).size(), 2u);
  e->btnCancelClick(e);
  uitest::ProcessEvents();
  EXPECT_TRUE(Lines(1).empty());
}

TEST_F(APInvoiceWindowsTest, ClosingAChangedInvoiceAsksAndNoUndoesTheLines) {
  const int id = SaveInvoice(kAcme, "INV-7", 100, {60, 40});
  auto* e = CreateForm<TfrmAPInvoice>(Application);
  ASSERT_TRUE(e->OpenInvoice(id));
  e->Show();
  // The added line makes the invoice changed and also unbalances it: 105 against 100. Answering No
  // must skip the checks made on saving and only undo the line.
  AddLine(e, 5);
  dialogs_.AnswerMessage(mrNo);
  e->Close();
  uitest::ProcessEvents();
  EXPECT_EQ(dialogs_.Messages().back().text, "Do you want to save changes?");
  EXPECT_EQ(Lines(id), (std::vector<std::pair<int, Currency>>{{1, Currency::FromInt(60)},
                                                              {2, Currency::FromInt(40)}}));
}

TEST_F(APInvoiceWindowsTest, TheChequesPopUpListsTheInvoicesPayments) {
  SaveInvoice(kAcme, "INV-7", 100, {100});
  // Payments are joined from two tables: the cheque itself, and a row in APInvChq that ties it to
  // invoice 0 with the amount paid.
  AppendRow(Open("APCheq"), {{"ChequeID", 5},
                             {"ChequeNo", 501},
                             {"VendorID", kAcme},
                             {"BankID", 1},
                             {"ChequeDate", kToday},
                             {"ChequeAmount", Currency::FromInt(60)}});
  AppendRow(
      Open("APInvChq"),
      {{"APInvoiceID", 0}, {"ChequeID", 5}, {"Seq", 1}, {"PaymentAmount", Currency::FromInt(60)}});
  TfrmAPInvoices* list = OpenList();
  list->mnuChequesClick(list);
  TfrmAPInvoiceCheques* popup = nullptr;
  // The pop-up isn't returned by the command, so it is searched for among the open forms by its
  // type.
  for (int i = 0; i < Application->FormCount(); ++i)
    if (auto* p = dynamic_cast<TfrmAPInvoiceCheques*>(Application->Forms(i))) popup = p;
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->Caption(), "Cheque(s) for invoice INV-7");
  EXPECT_EQ(popup->qryAPInvChq->FieldByName("ChequeNo")->AsInteger(), 501);
  EXPECT_EQ(popup->qryAPInvChq->FieldByName("PaymentAmount")->AsCurrency(), Currency::FromInt(60));
  TMOVARITable* inv = Open("APInv");  // nothing waits: closing asks nothing
  inv->FindKey({0});
  inv->Edit();
  inv->FieldByName("Posted")->SetAsBoolean(true);
  inv->Post();
  list->Close();  // closes the pop-ups first
  // Closed windows are gone only after events have run; the loop below would otherwise still find
  // the pop-up.
  uitest::ProcessEvents();
  for (int i = 0; i < Application->FormCount(); ++i)
    EXPECT_EQ(dynamic_cast<TfrmAPInvoiceCheques*>(Application->Forms(i)), nullptr);
}

TEST_F(APInvoiceWindowsTest, PostingRefusesWhileAnEditorIsOpenThenPosts) {
  SaveInvoice(kAcme, "INV-7", 100, {100});
  SaveInvoice(kBolt, "B-1", 100, {33.33, 33.33, 33.34});
  SaveInvoice(kAcme, "C-1", -50, {-50});
  // Held by a unique pointer, because the dialog is used here without being shown and no close
  // would free it.
  std::unique_ptr<TfrmAPInvoicesPost> post(CreateForm<TfrmAPInvoicesPost>(Application));
  EXPECT_EQ(post->Caption(), "Post AP Invoices");
  EXPECT_EQ(post->lblRecordCount->Caption(), "3 invoice(s) to be posted");
  TfrmAPInvoice* editor = NewEditor();
  // The open editor makes the run refuse before it writes anything. The same dialog can try again
  // once the editor is closed.
  post->btnOKClick(post.get());
  EXPECT_EQ(post->ModalResult(), mrCancel);
  EXPECT_EQ(dialogs_.Messages().back().text,
            "A conflicting program is running...\rPlease close 'AP Invoice' form");
  editor->btnCancelClick(editor);
  uitest::ProcessEvents();
  post->btnOKClick(post.get());
  EXPECT_EQ(post->ModalResult(), mrOk);
  // The bar counts invoices, so it ends at the number that was waiting.
  EXPECT_EQ(post->ProgressBar1->Position(), 3);
  EXPECT_EQ(dialogs_.Messages().back().text, "3 invoice(s) posted.");
  TMOVARITable* balances = Open("VBalance");
  // One row per vendor, although Acme has two invoices, but one voucher for each of the three.
  EXPECT_EQ(balances->RecordCount(), 2);
  TMOVARITable* jv = Open("JV");
  EXPECT_EQ(jv->RecordCount(), 3);
  post.reset();
  std::unique_ptr<TfrmAPInvoicesPost> again(CreateForm<TfrmAPInvoicesPost>(Application));
  EXPECT_EQ(again->lblRecordCount->Caption(), "0 invoice(s) to be posted");
  again->btnOKClick(again.get());
  // With nothing to post, OK ends the dialog as if it had been cancelled, so that the caller
  // doesn't go on as after a run.
  EXPECT_EQ(again->ModalResult(), mrCancel);
}

// The lists open over what the invoice run changes show it once the run is
// done, without F5: the vendor's balance rises by the invoice and the
// invoice shows posted.
TEST_F(APInvoiceWindowsTest, PostingShowsInTheOpenListsWithoutARefresh) {
  SaveInvoice(kAcme, "INV-7", 100, {100});
  TfrmAPInvoices* list = OpenList();
  auto* vendors = CreateForm<TfrmVendors>(Application);
  vendors->Show();
  uitest::ProcessEvents();
  const int kBalance = 4, kPosted = 9;
  // The columns are given by position. No balance row exists yet, so both vendors show an empty
  // cell, which is not the same as 0.00.
  ASSERT_EQ(ShownColumn(vendors->DBGrid1, kBalance), (std::vector<std::string>{"", ""}));
  ASSERT_EQ(ShownColumn(list->DBGrid1, kPosted), (std::vector<std::string>{"No"}));

  auto posted = std::make_shared<bool>(false), vouchers = std::make_shared<bool>(false);
  shelltest::WhenModal(
      kAPInvoicesPostWindow,
      [vouchers](TForm* f) {
        // Registered inside the first handler, before OK is pressed: a successful run goes on to
        // offer the posting of the new vouchers, and that second dialog is cancelled here.
        shelltest::WhenModal(
            "frmJVsPost", [](TForm* v) { v->SetModalResult(mrCancel); }, vouchers);
        static_cast<TfrmAPInvoicesPost*>(f)->btnOKClick(f);
      },
      posted);
  // Returns only when both dialogs are done, so the two flags can be read straight after it.
  RunAPInvoicesPost(nullptr, true);
  ASSERT_TRUE(*posted);
  EXPECT_TRUE(*vouchers);
  EXPECT_EQ(dialogs_.Messages().back().text, "1 invoice(s) posted.");
  uitest::ProcessEvents();

  // Acme rises from empty to 100.00, and Bolt, which had no invoice, still shows nothing.
  EXPECT_EQ(ShownColumn(vendors->DBGrid1, kBalance), (std::vector<std::string>{"100.00", ""}));
  EXPECT_EQ(ShownColumn(list->DBGrid1, kPosted), (std::vector<std::string>{"Yes"}));
}

TEST_F(APInvoiceWindowsTest, PostingTellsWhyAnInvoiceWasLeftWaiting) {
  TMOVARITable* currency = Open("Currency");
  ASSERT_TRUE(currency->FindKey({2}));
  currency->Edit();
  // Without this account a Euro invoice can't be balanced: 60 and 40 convert to 125 against 100,
  // and the 25 has nowhere to go.
  currency->FieldByName("GainLossExchangeGLAccntID")->Clear();
  currency->Post();
  SaveInvoice(kBolt, "B-1", 100, {60, 40});  // converting leaves a difference
  SaveInvoice(kAcme, "INV-7", 100, {100});
  std::unique_ptr<TfrmAPInvoicesPost> post(CreateForm<TfrmAPInvoicesPost>(Application));
  post->btnOKClick(post.get());
  // One invoice was posted, so the dialog ends with OK although the other was refused.
  EXPECT_EQ(post->ModalResult(), mrOk);
  // The refusal, then the count of what was posted.
  const auto shown = dialogs_.Messages();
  // Needed before the index below, since size() - 2 would wrap round with fewer than two messages.
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[shown.size() - 2].text,
            "Unable to post invoice 'B-1'...\rCurrency 'Euro' has no Gain/Loss Exchange Account");
  EXPECT_EQ(shown.back().text, "1 invoice(s) posted.");
  EXPECT_EQ(Open("JV")->RecordCount(), 1);
}

TEST_F(APInvoiceWindowsTest, ExportWritesTheViewAndTheReportTotalsIt) {
  SaveInvoice(kAcme, "INV-7", -1234.5, {-1234.5});
  TfrmAPInvoices* list = OpenList();
  const std::string file = Folder("out.txt");
  // The file choice is queued first, because the command asks for it inside the call.
  dialogs_.AnswerFile(true, file);
  list->mnuExportClick(list);
  // Read as binary so that the carriage returns at the line ends are compared too.
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The age is 0, because the invoice is dated today, and the due date is 30 days later, 9 Apr.
  // The description was filled in from the vendor's default, not typed.
  EXPECT_EQ(text,
            "GLYear,Period,Date,Age,Due,Vendor no.,Name,Invoice no.,Description,Amount,Owing,"
            "Posted\r\n2026,3,3/10/2026,0,4/9/2026,\"1001\",\"Acme Supply\",\"INV-7\","
            "\"Supplies\",-1234.5,-1234.5,No\r\n");
  TrptAPInvoices report(nullptr);
  // The last argument puts Outstanding in the title; it doesn't depend on the filter text, which
  // is empty here.
  report.OpenAs("InvoiceDateInvoiceNoDESC", "", false, true);
  EXPECT_EQ(report.ReportTitle, "AP Invoices (Outstanding)");
  EXPECT_EQ(report.tblAPInv->FieldByName("VendorName")->AsString(), "Acme Supply");
}

// Commands that ask for access rights run under the main window.
class APInvoiceAccessTest : public APInvoiceWindowsTest {
 protected:
  bool WithMainWindow() const override { return true; }
};

TEST_F(APInvoiceAccessTest, TheVendorListsInvoicesCommandFiltersToTheVendor) {
  SaveInvoice(kAcme, "INV-7", 100, {100});
  SaveInvoice(kBolt, "B-1", 50, {50});
  auto* vendors = CreateForm<TfrmVendors>(Application);
  vendors->Show();
  EXPECT_TRUE(vendors->mnuInvoices->Enabled());
  // The command takes its vendor from the current row, so the list is placed on Bolt first.
  ASSERT_TRUE(vendors->tblVendor->Locate("VendorID", kBolt, {}));
  vendors->mnuInvoices->Click();
  auto* list = dynamic_cast<TfrmAPInvoices*>(Application->FindForm(kAPInvoicesWindow));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->Visible());
  EXPECT_EQ(list->tblAPInv->Filter(), "(VendorID = 10001)");
  EXPECT_EQ(list->Caption(), "AP Invoices (Filtered)");
  EXPECT_EQ(Rows(list->tblAPInv), 1);
  // The vendor condition set by the command stays when Outstanding is switched on, and the two are
  // joined.
  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->tblAPInv->Filter(), "(VendorID = 10001) AND (Owing <> 0)");
}

TEST_F(APInvoiceAccessTest, TheVendorButtonShowsTheWholeVendorListOnTheVendor) {
  // Registers the vendor list by name, so that the button finds the window opened here and doesn't
  // make a second one.
  RegisterPayablesWindows();
  auto* vendors = dynamic_cast<TfrmVendors*>(FindOrCreateWindow(kVendorsWindow));
  ASSERT_NE(vendors, nullptr);
  vendors->Show();
  // The filter shows only Bolt, so the vendor the button should go to, Acme, isn't visible. The
  // button therefore has to remove the filter before it can stand on Acme.
  vendors->ApplyFilter("VendorID = 10001");
  ASSERT_TRUE(vendors->mnuFilter->Checked());
  TfrmAPInvoice* e = NewEditor();
  e->tblAPInv->FieldByName("VendorID")->SetAsInteger(kAcme);
  uitest::Click(e->btnVendor);
  EXPECT_EQ(Application->FindForm(kVendorsWindow), vendors);
  EXPECT_FALSE(vendors->mnuFilter->Checked());
  EXPECT_FALSE(vendors->tblVendor->Filtered());
  EXPECT_EQ(vendors->tblVendor->FieldByName("VendorID")->AsInteger(), kAcme);
  EXPECT_EQ(e->tblAPInv->FieldByName("VendorID")->AsInteger(), kAcme);  // the invoice unchanged
}

TEST_F(APInvoiceWindowsTest, ClosingTheListWithInvoicesWaitingOffersTheRun) {
  SaveInvoice(kAcme, "INV-7", 100, {100});
  TfrmAPInvoices* list = OpenList();
  auto seen = std::make_shared<bool>(false);
  // Set up before Close, which opens the dialog and waits for it.
  shelltest::WhenModal(
      kAPInvoicesPostWindow,
      [](TForm* f) {
        auto* post = static_cast<TfrmAPInvoicesPost*>(f);
        EXPECT_EQ(post->lblRecordCount->Caption(), "1 invoice(s) to be posted");
        post->btnCancel->Click();
      },
      seen);
  list->Close();
  EXPECT_TRUE(*seen);
  // Cancelling the run doesn't keep the list open; it closes and the invoice just stays waiting.
  EXPECT_FALSE(list->Visible());
  TMOVARITable* jv = Open("JV");
  EXPECT_EQ(jv->RecordCount(), 0);
}

TEST_F(APInvoiceWindowsTest, TheReportListsTheViewWithItsTotals) {
  SaveInvoice(kAcme, "INV-7", 1000, {600, 400});
  SaveInvoice(kBolt, "B-1", -50, {-50});
  TrptAPInvoices report(nullptr);
  report.OpenAs("InvoiceDateInvoiceNoDESC", "Owing <> 0", true, true);
  const TPageModel model = report.Prepare();
  // The text search below looks at one page only, so everything has to fit on it. Pages are
  // counted from 1.
  ASSERT_EQ(model.PageCount(), 1);
  const TReportPage& page = model.Page(1);
  // The report shows a negative amount in brackets, -50 as (50.00), and the total is 1000 - 50 =
  // 950.
  for (const char* text :
       {"AP Invoices (Outstanding)", "Date", "Vendor no.", "Name", "Invoice no.", "Amount", "Owing",
        "Due", "Period", "Posted", "Acme Supply", "Bolt Ltd", "INV-7", "1,000.00", "(50.00)",
        "3/2026", "10 Mar 26", "Report Totals:", "950.00"})
    EXPECT_NE(page.FindText(text), nullptr) << text;

  // An empty view prints no totals.
  TrptAPInvoices empty(nullptr);
  // No invoice has this amount owing, so the view is empty while the title is still printed.
  empty.OpenAs("InvoiceDateInvoiceNoDESC", "Owing = 12345", true, false);
  const TPageModel none = empty.Prepare();
  EXPECT_NE(none.Page(1).FindText("AP Invoices"), nullptr);
  EXPECT_EQ(none.Page(1).FindText("Report Totals:"), nullptr);
}

// The list in its Outstanding view; with KT7_SCREENSHOT_DIR set the picture
// is saved there as ap-invoices.png.
TEST_F(APInvoiceWindowsTest, Screenshot) {
  SaveInvoice(kAcme, "INV-7", 1000, {600, 400});
  SaveInvoice(kBolt, "B-1", 100, {33.33, 33.33, 33.34});
  SaveInvoice(kAcme, "CR-2", -50, {-50});
  TfrmAPInvoices* list = OpenList();
  list->mnuOutstandingClick(list);
  uitest::ProcessEvents();
  EXPECT_EQ(list->Caption(), "AP Invoices (Outstanding)");
  // The picture is taken even when no directory is given, so a list that can't be drawn fails the
  // test in any case.
  const QImage image = list->Widget()->grab().toImage();
  ASSERT_FALSE(image.isNull());
  if (const char* dir = std::getenv("KT7_SCREENSHOT_DIR")) {
    EXPECT_TRUE(image.save(QString::fromLocal8Bit(dir) + "/ap-invoices.png", "PNG"));
  }
}

}  // namespace
}  // namespace kt7
