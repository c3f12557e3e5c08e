// The invoice editor driven through its tables and handlers as its
// controls do: numbering and defaults, lines keeping the total and taxes,
// the fourth letter, price conversion, the save checks, Cancel restoring
// the lines, posted and time invoices, the drill from the ledger.
#include "app/receivables/ar_invoice_editor.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

#include "app/common/drilldown.h"
#include "app/common_ui/item_search.h"
#include "app/receivables/ar_billing.h"
#include "app/receivables/customer_search.h"
#include "ar_invoice_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace kt7::artest {
namespace {

// The fixture sets up one warehouse, two items and two tax rates, then drives real editors against
// real tables. Tests get an editor from NewEditor, add lines with AddLine, and read results from
// the editor's own tables or, through Rows, from disk. Editors still open at the end of a test are
// deleted in TearDown, so a test may leave one open.
class ARInvoiceEditorTest : public ARInvoiceTest {
 protected:
  // The base SetUp comes first because AddRows and SetField work on what it prepares. Item 1
  // carries the letters G and P and is taxed at 7% and 8%; item 2 carries XYZ, which together with
  // a G already on the invoice makes four letters.
  void SetUp() override {
    ARInvoiceTest::SetUp();
    // The date is held at 15 March, so defaults taken from it, such as GLPeriod 3, do not depend
    // on the day the test runs.
    clock_ = std::make_unique<FixedClock>(March(15));
    AddRows("Warehse", {{{"WarehouseID", 1}, {"WarehouseName", "Main"}}});
    AddRows(
        "ItemType",
        {{{"ItemTypeID", 1}, {"TypeName", "Parts"}, {"Inventory", true}, {"CostingMethod", 1}}});
    AddRows("Item", {{{"ItemID", 1},
                      {"ItemNo", "W1"},
                      {"ItemDescription", "Widget"},
                      {"ItemTypeID", 1},
                      {"UnitPrice", Money(19.99)},
                      {"TaxCodes", "GP"},
                      {"SalesGLAccountID", 4000}},
                     {{"ItemID", 2},
                      {"ItemNo", "X1"},
                      {"ItemDescription", "Gadget"},
                      {"ItemTypeID", 1},
                      {"UnitPrice", Money(10)},
                      {"TaxCodes", "XYZ"},
                      {"SalesGLAccountID", 4000}}});
    // Taxes of 7% and 8% as in the worked example.
    SetField("Tax", "TaxID", 1, "Rate", 7.0);
    SetField("Tax", "TaxID", 2, "Rate", 8.0);
    lookups_->tblCustomer->Close();
    lookups_->tblWarehse->Close();
  }
  void TearDown() override {
    // Counting down keeps the index valid while deleted forms drop out of the application's list.
    // The editors must go before the base TearDown, since they still use what the base fixture set
    // up.
    for (int i = Application->FormCount() - 1; i >= 0; --i)
      if (dynamic_cast<TfrmARInvoice*>(Application->Forms(i))) delete Application->Forms(i);
    clock_.reset();
    ARInvoiceTest::TearDown();
  }
  // Starts an unsaved invoice for the customer kAcme. Tests that need a different first customer,
  // or an invoice from disk, call NewARInvoiceEditor themselves.
  TfrmARInvoice* NewEditor() {
    TfrmARInvoice* e = NewARInvoiceEditor();
    e->NewInvoice();
    e->tblARInv->FieldByName("CustomerID")->SetAsInteger(kAcme);
    return e;
  }
  // Enters a line in the order a user would: the item brings its price and tax letters, then the
  // quantity is set. Post is what writes the line and brings the invoice total up to date, and it
  // throws if the line is refused.
  static void AddLine(TfrmARInvoice* e, int item, double qty) {
    e->tblARInvDet->Append();
    e->ChooseItem(item);
    e->tblARInvDet->FieldByName("Quantity")->SetAsFloat(qty);
    e->tblARInvDet->Post();
  }
  std::unique_ptr<FixedClock> clock_;
};

TEST_F(ARInvoiceEditorTest, ANewInvoiceIsNumberedAndKeepsItsTotalThroughLineChanges) {
  TfrmARInvoice* e = NewEditor();
  TMOVARITable* inv = e->tblARInv;
  EXPECT_EQ(inv->FieldByName("InvoiceNo")->AsString(), "10001");
  // The identifier and the invoice number are counted separately: the first invoice has number
  // 10001 but identifier 0. Zero is therefore a valid identifier and must not be read as "no
  // invoice".
  EXPECT_EQ(inv->FieldByName("ARInvoiceID")->AsInteger(), 0);
  EXPECT_EQ(inv->FieldByName("GLPeriod")->AsInteger(), 3);
  EXPECT_EQ(inv->FieldByName("WarehouseID")->AsInteger(), 1);
  EXPECT_EQ(inv->FieldByName("Tax1Code")->AsString(), "G");
  EXPECT_EQ(inv->FieldByName("Terms")->AsString(), "Terms: 2% 10   Net 30");
  EXPECT_EQ(e->Caption(), "Invoice 10001");
  AddLine(e, 1, 3);
  // 3 x 19.99 is 59.97; 7% of that is 4.20 and 8% is 4.80, which gives 68.97.
  EXPECT_EQ(inv->FieldByName("InvoiceAmount")->AsCurrency(), Money(68.97));
  EXPECT_EQ(inv->FieldByName("Owing")->AsCurrency(), Money(68.97));
  EXPECT_EQ(e->lblTaxes->Caption(), "GST: 4.20     PST: 4.80");
  // The letters become "G": bucket P is freed, tax 2 is gone.
  e->tblARInvDet->Edit();
  e->tblARInvDet->FieldByName("TaxCodes")->SetAsString("G");
  e->tblARInvDet->Post();
  // With only tax 1 left the total is 59.97 + 4.20 = 64.17.
  EXPECT_EQ(inv->FieldByName("InvoiceAmount")->AsCurrency(), Money(64.17));
  EXPECT_EQ(inv->FieldByName("TaxableAmtCode2")->AsString(), "");
  // A fourth letter is refused before the line is written.
  e->tblARInvDet->Append();
  // The invoice already uses G, so the letters X, Y and Z of item 2 would bring it to four.
  e->ChooseItem(2);
  e->tblARInvDet->FieldByName("Quantity")->SetAsFloat(1);
  try {
    // The exception is caught by hand because its text matters too; EXPECT_THROW would check the
    // type alone.
    e->tblARInvDet->Post();
    ADD_FAILURE() << "no refusal";
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), kTooManyTaxes);
  }
  // The refused line is still being entered after the failed Post and has to be dropped before the
  // table can move to another line. The total must not have picked up any of it.
  e->tblARInvDet->Cancel();
  EXPECT_EQ(inv->FieldByName("InvoiceAmount")->AsCurrency(), Money(64.17));
  // Deleting the last line empties the total and the buckets.
  e->tblARInvDet->First();
  e->tblARInvDet->Delete();
  // An invoice without lines holds null here, not zero.
  EXPECT_TRUE(inv->FieldByName("InvoiceAmount")->IsNull());
  EXPECT_TRUE(inv->FieldByName("TaxableAmtCode1")->IsNull());
  EXPECT_EQ(e->lblTaxes->Caption(), "");
}

TEST_F(ARInvoiceEditorTest, AnExemptCustomerDropsTax1FromTheTotalAndKeepsTheBuckets) {
  AddCustomer(10001, "1002", "Exempt Co", kHome, {{"Tax1ExemptionNo", "EX-9"}});
  TfrmARInvoice* e = NewEditor();
  AddLine(e, 1, 3);
  EXPECT_EQ(e->tblARInv->FieldByName("InvoiceAmount")->AsCurrency(), Money(68.97));
  // The change of customer alone must recompute the total, with no line touched. The exemption
  // number removes tax 1, so 59.97 + 4.80 = 64.77 remains.
  e->tblARInv->FieldByName("CustomerID")->SetAsInteger(10001);
  EXPECT_TRUE(e->tblARInv->FieldByName("Tax1ID")->IsNull());
  EXPECT_EQ(e->tblARInv->FieldByName("InvoiceAmount")->AsCurrency(), Money(64.77));
  EXPECT_EQ(e->tblARInv->FieldByName("Owing")->AsCurrency(), Money(64.77));
  // The bucket keeps its letter although the tax is no longer charged. That is what lets the full
  // total come back when a taxed customer is chosen again.
  EXPECT_EQ(e->tblARInv->FieldByName("TaxableAmtCode1")->AsString(), "G");
  EXPECT_EQ(e->lblTaxes->Caption(), "PST: 4.80");
  // A suspended customer is refused.
  SetField("Customer", "CustomerID", 10001, "Suspended", true);
  // Going back to kAcme makes the next assignment a real change to the customer who is now
  // suspended.
  e->tblARInv->FieldByName("CustomerID")->SetAsInteger(kAcme);
  try {
    e->tblARInv->FieldByName("CustomerID")->SetAsInteger(10001);
    ADD_FAILURE() << "suspended customer taken";
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), "Customer '1002: Exempt Co' has been suspended");
  }
  // The refusal leaves kAcme's figures in place, with both taxes counted again: 59.97 + 4.20 +
  // 4.80.
  EXPECT_EQ(e->tblARInv->FieldByName("InvoiceAmount")->AsCurrency(), Money(68.97));
}

TEST_F(ARInvoiceEditorTest, SavesAfterItsChecksAndANumberInUseIsRefused) {
  TfrmARInvoice* e = NewEditor();
  try {
    // A refused save raises and leaves the editor open with its data, so the same editor is
    // corrected and saved again below.
    e->btnOKClick(nullptr);
    ADD_FAILURE() << "saved without lines";
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), "Items have not been entered");
  }
  AddLine(e, 1, 3);
  e->tblARInv->FieldByName("WarehouseID")->Clear();
  try {
    e->btnOKClick(nullptr);
    ADD_FAILURE() << "saved without a warehouse";
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), "Field 'Warehouse' must have a value");
  }
  e->tblARInv->FieldByName("WarehouseID")->SetAsInteger(1);
  e->btnOKClick(nullptr);
  auto saved = Rows("ARInv");
  ASSERT_EQ(saved.size(), 1u);
  // Rows gives values as text, so amounts and booleans are compared as strings here.
  EXPECT_EQ(saved[0]["InvoiceAmount"], "68.97");
  EXPECT_EQ(saved[0]["Printed"], "False");
  // A second invoice given the same number.
  TfrmARInvoice* second = NewEditor();
  AddLine(second, 1, 1);
  // The proposed number is overwritten with the one the first invoice was saved under, so the
  // clash shows up at the save.
  second->tblARInv->FieldByName("InvoiceNo")->SetAsString("10001");
  try {
    second->btnOKClick(nullptr);
    ADD_FAILURE() << "duplicate saved";
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), "Invoice no. must be unique");
  }
  // The period rule runs before the other checks.
  second->tblARInv->FieldByName("InvoiceNo")->SetAsString("10002");
  second->tblARInv->FieldByName("GLYear")->SetAsInteger(2023);
  try {
    second->btnOKClick(nullptr);
    ADD_FAILURE() << "saved before the fiscal year";
  } catch (const Exception& ex) {
    // The \r is the line break inside the message text and is part of the comparison.
    EXPECT_EQ(ex.Message(),
              "GL Period is prior to current fiscal year \ras defined by \"Your Company\"");
  }
}

TEST_F(ARInvoiceEditorTest, CancelPutsBackTheLinesTheInvoiceHad) {
  TfrmARInvoice* e = NewEditor();
  AddLine(e, 1, 1);
  e->btnOKClick(nullptr);
  TfrmARInvoice* again = NewARInvoiceEditor();
  ASSERT_TRUE(again->OpenInvoice(0));
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // allows a suffix after the form's name.
  EXPECT_EQ(again->Name().rfind("frmARInvoice", 0), 0u);
  AddLine(again, 1, 2);
  AddLine(again, 1, 5);
  // Lines reach the disk as soon as they are posted, before the invoice itself is saved: one saved
  // line plus two new ones. Cancel therefore has to undo work already written, not just drop what
  // is on the form.
  EXPECT_EQ(Rows("ARInvDet").size(), 3u);
  again->btnCancelClick(nullptr);
  auto lines = Rows("ARInvDet");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["Quantity"], "1");
  // The stored total is again that of the single line: 19.99 + 1.40 + 1.60 = 22.99.
  EXPECT_EQ(Rows("ARInv")[0]["InvoiceAmount"], "22.99");
  // Cancel of a new invoice leaves no lines behind.
  TfrmARInvoice* fresh = NewEditor();
  AddLine(fresh, 1, 4);
  fresh->btnCancelClick(nullptr);
  // The one line left belongs to the first invoice; the line of the cancelled new invoice had been
  // written and was removed again.
  EXPECT_EQ(Rows("ARInvDet").size(), 1u);
  EXPECT_EQ(Rows("ARInv").size(), 1u);
}

TEST_F(ARInvoiceEditorTest, ForeignPricesAreConvertedWhenTheUserAgrees) {
  AddCustomer(10001, "1002", "Euro Co", kForeign);
  SetField("Currency", "CurrencyID", kForeign, "ExchangeRate", 1.25);
  SetField("Item", "ItemID", 2, "TaxCodes", "G");
  TfrmARInvoice* e = NewARInvoiceEditor();
  e->NewInvoice();
  e->tblARInv->FieldByName("CustomerID")->SetAsInteger(10001);
  // The answer has to be lined up before ChooseItem, because the question is asked and answered
  // inside that call.
  dialogs_.AnswerMessage(mrYes);
  e->tblARInvDet->Append();
  e->ChooseItem(2);
  EXPECT_EQ(MessageTexts().back(),
            "Convert 'Gadget' default unit price to customer currency?\r(Exchange rate is 1.25)");
  // The price is divided by the rate: 10 / 1.25 = 8.
  EXPECT_EQ(e->tblARInvDet->FieldByName("UnitPrice")->AsCurrency(), Money(8));
  dialogs_.AnswerMessage(mrNo);
  e->ChooseItem(2);
  // Choosing the item again starts from its own price, so answering No gives 10 and not the 8 left
  // by the first choice.
  EXPECT_EQ(e->tblARInvDet->FieldByName("UnitPrice")->AsCurrency(), Money(10));
  EXPECT_EQ(e->tblARInvDet->FieldByName("TaxCodes")->AsString(), "G");
}

TEST_F(ARInvoiceEditorTest, PostedAndTimeInvoicesRefuseChangesAndTheLedgerDrillsIn) {
  {
    TARBillingRun run;
    run.Lock({});
    TARBillingSelection s;
    s.CutOffDate = s.InvoiceDate = March(15);
    s.GLYear = 2024;
    s.GLPeriod = 3;
    // Billing depends on the steps in this order: Lock, Select, then Bill. The rest of the test
    // needs the invoice they produce, so a wrong count stops it here.
    ASSERT_EQ(run.Select(s), 2);
    run.Bill();
  }
  TfrmARInvoice* e = NewARInvoiceEditor();
  ASSERT_TRUE(e->OpenInvoice(0));
  // The billed time comes to 640: 7% is 44.80 and 8% is 51.20.
  EXPECT_EQ(e->lblTaxes->Caption(), "GST: 44.80     PST: 51.20");
  EXPECT_TRUE(e->editCustomerNo->ReadOnly());
  try {
    e->tblARInvDet->First();
    e->tblARInvDet->Edit();
    ADD_FAILURE() << "time line changed";
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), kTimeLineNoEdit);
  }
  EXPECT_THROW(e->tblARInvDet->Delete(), Exception);
  // This editor is finished with before the Posted flag is changed directly in the table, so the
  // drill below has to open the invoice afresh.
  e->btnCancelClick(nullptr);
  SetField("ARInv", "ARInvoiceID", 0, "Posted", true);
  // Registers the opener for source "AR" and type "Inv", which OpenSourceDocument looks up from
  // the row's Source and TransType.
  RegisterARInvoiceWindows();
  TDrillRow row;
  row.Source = "AR";
  row.TransType = "Inv";
  row.JVNumber = 1001;
  row.ARInvoiceID = 0;
  // An empty result means the document was opened; otherwise the result holds a text, as for the
  // unknown invoice 99 below.
  EXPECT_EQ(OpenSourceDocument(row), "");
  auto* shown = OpenEditor<TfrmARInvoice>();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->lblPosted->Visible());
  // EAbort is the silent exception, so the reason is looked for in the message box and not in the
  // exception.
  EXPECT_THROW(shown->tblARInv->Edit(), EAbort);
  EXPECT_EQ(MessageTexts().back(), kPostedInvoiceNoChange);
  row.ARInvoiceID = 99;
  EXPECT_NE(OpenSourceDocument(row), "");
  // The registration would outlast this test, so an empty opener is put in its place.
  RegisterDocumentOpener("AR", "Inv", {});
}

TEST_F(ARInvoiceEditorTest, LinesRefuseMissingAndSuspendedItems) {
  TfrmARInvoice* e = NewEditor();
  e->tblARInvDet->Append();
  // Gives the text of the refusal, or an empty string when the item is taken. The last return
  // names std::string so that both returns deduce the same type.
  auto raised = [&](int item) {
    try {
      e->ChooseItem(item);
    } catch (const Exception& ex) {
      return ex.Message();
    }
    return std::string();
  };
  EXPECT_EQ(raised(77), "Item not found...\rPress Esc or enter a different item no");
  SetField("Item", "ItemID", 2, "Suspended", true);
  e->tblARInvDet->Cancel();
  delete e;
  e = NewEditor();
  e->tblARInvDet->Append();
  EXPECT_EQ(raised(2), "Item has been suspended");
  // The wording depends on the selected grid column. From column 2 the message names the item, and
  // the selection is moved back to column 1, where the item number is typed.
  e->DBGrid1->SetSelectedIndex(2);
  EXPECT_EQ(raised(2), "Item 'X1: Gadget' has been suspended");
  EXPECT_EQ(e->DBGrid1->SelectedIndex(), 1);
  // A line without an item is not written.
  e->tblARInvDet->FieldByName("Quantity")->SetAsFloat(1);
  // The quantity has been filled in, so it is the missing item that makes Post refuse the line.
  try {
    e->tblARInvDet->Post();
    ADD_FAILURE() << "line without item written";
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), kLineItemRequired);
  }
}

TEST_F(ARInvoiceEditorTest, PageDownGoesToTheGridThenAppendsAndDeleteClearsTheWarehouse) {
  TfrmARInvoice* e = NewEditor();
  AddLine(e, 1, 1);
  e->Show();
  // The key presses below go to whichever control has the focus, so the form must be shown and
  // active first.
  uitest::Activate(e);
  e->editDescription->SetFocus();
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_PageDown);
  EXPECT_TRUE(e->DBGrid1->Focused());
  // The same key now acts differently because the grid has the focus: it starts a new line.
  uitest::PressKey(Qt::Key_PageDown);
  EXPECT_EQ(e->tblARInvDet->State(), dsInsert);
  // The empty line is dropped before the focus leaves the grid, so that it is not still waiting to
  // be written.
  e->tblARInvDet->Cancel();
  e->cboWarehouse->SetFocus();
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_Delete);
  EXPECT_TRUE(e->tblARInv->FieldByName("WarehouseID")->IsNull());
}

TEST_F(ARInvoiceEditorTest, TheCustomerAndItemSearchesFillTheInvoice) {
  AddCustomer(10001, "1002", "Bolt", kHome);
  TfrmARInvoice* e = NewARInvoiceEditor();
  e->NewInvoice();
  auto customer = std::make_shared<bool>(false);
  // The search is modal and holds up the call that opens it, so what to do in it is arranged
  // beforehand. The shared flag shows afterwards that the window really appeared.
  shelltest::WhenModal(
      kCustomerSearchWindow,
      [](TForm* f) {
        auto* search = static_cast<TfrmCustomerSearch*>(f);
        search->SetCustomer(10001);
        search->SetModalResult(mrOk);
      },
      customer);
  // The handler takes the key by reference, so it needs a variable and not a literal.
  char key = '1';
  e->editCustomerNoKeyPress(nullptr, key);
  EXPECT_TRUE(*customer);
  EXPECT_EQ(e->tblARInv->FieldByName("CustomerID")->AsInteger(), 10001);
  EXPECT_EQ(e->editCustomerNo->Text(), "1002");
  auto item = std::make_shared<bool>(false);
  shelltest::WhenModal(
      kItemSearchWindow,
      [](TForm* f) {
        auto* search = static_cast<TfrmItemSearch*>(f);
        search->LocateItem(1);
        search->SetModalResult(mrOk);
      },
      item);
  e->DBGrid1->SetSelectedIndex(1);
  char typed = 'W';
  // The test appends no line itself; the key typed in the grid's item column must lead to a line
  // filled from the item chosen.
  e->DBGrid1KeyPress(nullptr, typed);
  EXPECT_TRUE(*item);
  EXPECT_EQ(e->tblARInvDet->FieldByName("ItemID")->AsInteger(), 1);
  EXPECT_EQ(e->tblARInvDet->FieldByName("UnitPrice")->AsCurrency(), Money(19.99));
  EXPECT_EQ(e->tblARInvDet->FieldByName("TaxCodes")->AsString(), "GP");
}

// A key typed in the customer number box opens the customer search just
// below the box, pulled back onto the screen near its bottom right corner.
TEST_F(ARInvoiceEditorTest, TheCustomerSearchOpensJustBelowTheNumberBoxAndStaysOnTheScreen) {
  TfrmARInvoice* e = NewEditor();
  e->Show();
  uitest::Activate(e);
  TControl* box = e->editCustomerNo;
  for (const bool corner : {false, true}) {
    SCOPED_TRACE(corner ? "near the screen's bottom right corner" : "clear of the screen's edges");
    if (corner)
      e->SetBounds(Screen()->Width() - 200, Screen()->Height() - 60, e->Width(), e->Height());
    else
      e->SetBounds(40, 30, e->Width(), e->Height());
    uitest::ProcessEvents();
    auto seen = std::make_shared<bool>(false);
    QRect shown;
    // The callback only records where the window stands and cancels it, so the customer is
    // unchanged for the second pass. Capturing shown by reference works because the callback runs
    // before the key handler below returns.
    shelltest::WhenModal(
        kCustomerSearchWindow,
        [&shown](TForm* f) {
          shown = QRect(f->Left(), f->Top(), f->Width(), f->Height());
          f->SetModalResult(mrCancel);
        },
        seen);
    char key = '1';
    e->editCustomerNoKeyPress(nullptr, key);
    ASSERT_TRUE(*seen);
    const QPoint in_client = box->Widget()->mapTo(e->ClientArea(), QPoint(0, 0));
    // Height less ClientHeight is what the caption and frame take up. With the form at (40, 30),
    // 30 pixels of frame, and a box at (100, 50) that is 20 high, the window belongs at x = 40 +
    // 100 + 4 = 144 and y = 30 + 30 + 50 + 20 - 3 = 127.
    QPoint expected(e->Left() + in_client.x() + 4,
                    e->Top() + e->Height() - e->ClientHeight() + in_client.y() + box->Height() - 3);
    // Near the corner the window would run off the screen, so its right and bottom edges end up on
    // the screen's edges.
    if (corner)
      expected = QPoint(Screen()->Width() - shown.width(), Screen()->Height() - shown.height());
    EXPECT_EQ(shown.topLeft(), expected);
  }
  e->btnCancelClick(e);
  uitest::ProcessEvents();
}

// A customer number ended by Tab or Enter typed at full speed takes exactly
// that customer (Tab then leaves the box); a number naming no customer is
// refused with the box's message.
TEST_F(ARInvoiceEditorTest, ACustomerNumberTypedAtFullSpeedIsTakenOrRefused) {
  AddCustomer(10001, "1002", "Bolt", kHome);
  const struct {
    const char* typed;
    int customer;  // 0: refused
  } cases[] = {{"1002\t", 10001}, {"1002\r", 10001}, {"1009\t", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The message log is emptied for each case, since the whole list of messages is compared
    // below.
    dialogs_.ClearLog();
    TfrmARInvoice* e = NewEditor();
    e->Show();
    uitest::Activate(e);
    e->FocusControl(e->editCustomerNo);
    uitest::ProcessEvents();
    uitest::TypeAtFullSpeed(e->editCustomerNo->Widget(), QString::fromLatin1(c.typed));
    // A number typed out in full must leave no search window open behind it.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    if (c.customer != 0) {
      EXPECT_EQ(e->tblARInv->FieldByName("CustomerID")->AsInteger(), c.customer);
      EXPECT_EQ(texts, std::vector<std::string>{});
      // The customer numbers are four digits long, so typed[4] is the key that ends them. The
      // focus is checked only after Tab.
      if (c.typed[4] == '\t') {
        EXPECT_FALSE(e->editCustomerNo->Focused());
      }
    } else {
      // The refused number leaves the customer that NewEditor had set.
      EXPECT_EQ(e->tblARInv->FieldByName("CustomerID")->AsInteger(), kAcme);
      EXPECT_EQ(texts, std::vector<std::string>{"Customer not found"});
    }
    e->btnCancelClick(e);
    uitest::ProcessEvents();
  }
}

// A new invoice opens with the focus in its number box, the proposed
// number selected: a number typed there replaces it, not joins it. The
// same holds for an invoice reopened to be changed.
TEST_F(ARInvoiceEditorTest, TheNumberBoxOpensWithItsNumberSelected) {
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "new");
    TfrmARInvoice* e = NewARInvoiceEditor();
    if (reopened) {
      TfrmARInvoice* first = NewEditor();
      AddLine(first, 1, 1);
      // The identifier is read before the save, while the first editor still holds the invoice.
      const int32_t id = first->tblARInv->FieldByName("ARInvoiceID")->AsInteger();
      first->btnOKClick(first);
      uitest::ProcessEvents();
      ASSERT_TRUE(e->OpenInvoice(id));
    } else {
      e->NewInvoice();
    }
    const std::string proposed = e->editInvoiceNo->Text();
    ASSERT_FALSE(proposed.empty());
    e->Show();
    uitest::Activate(e);
    uitest::ProcessEvents();
    ASSERT_TRUE(e->editInvoiceNo->Focused());
    uitest::TypeAtFullSpeed(e->editInvoiceNo->Widget(), "100");
    // With 10001 proposed, a box that did not select its text would end up holding both numbers
    // run together.
    EXPECT_EQ(e->editInvoiceNo->Text(), "100") << "proposed " << proposed;
    e->btnCancelClick(e);
    uitest::ProcessEvents();
  }
}

// Enter moves on as Tab does; from the customer box holding a number it
// goes to the invoice date, also when it was typed behind the Enter that
// chose the customer in the search. In the grid Enter stays in the grid.
TEST_F(ARInvoiceEditorTest, EnterMovesToTheNextControlAndFromTheCustomerToTheDate) {
  AddCustomer(10001, "1002", "Bolt", kHome);
  TfrmARInvoice* e = NewEditor();
  AddLine(e, 1, 1);
  e->Show();
  uitest::Activate(e);
  // The casts give the list one element type. Tab is pressed first to find out where it leads, and
  // Enter from the same control must then reach the same place, so the tab order is not written
  // into the test.
  for (TWinControl* from : {static_cast<TWinControl*>(e->editInvoiceNo),
                            static_cast<TWinControl*>(e->editDescription)}) {
    SCOPED_TRACE(from->Name());
    e->FocusControl(from);
    uitest::ProcessEvents();
    uitest::PressKey(Qt::Key_Tab);
    TWinControl* tabbed = e->ActiveControl();
    EXPECT_NE(tabbed, from);
    e->FocusControl(from);
    uitest::ProcessEvents();
    uitest::TypeAtFullSpeed(from->Widget(), QStringLiteral("\r"));
    EXPECT_EQ(e->ActiveControl(), tabbed);
  }
  // In the first case the box already holds kAcme's number and Enter just moves on. In the second,
  // the first Enter takes customer 1002 and the one typed right behind it must still reach the
  // date.
  for (const char* typed : {"\r", "1002\r\r"}) {
    SCOPED_TRACE(typed);
    e->FocusControl(e->editCustomerNo);
    uitest::ProcessEvents();
    uitest::TypeAtFullSpeed(e->editCustomerNo->Widget(), QString::fromLatin1(typed));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(e->ActiveControl(), e->editInvoiceDate);
  }
  EXPECT_EQ(e->tblARInv->FieldByName("CustomerID")->AsInteger(), 10001);
  EXPECT_EQ(e->editCustomerNo->Text(), "1002");
  e->FocusControl(e->DBGrid1);
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_Return);
  // The focus may be on the grid itself or on a widget inside it, such as a cell being edited.
  EXPECT_TRUE(e->DBGrid1->Focused() ||
              e->DBGrid1->Widget()->isAncestorOf(QApplication::focusWidget()));
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(dialogs_.Messages().empty()) << dialogs_.Messages().front().text;
  e->btnCancelClick(e);
  uitest::ProcessEvents();
}

TEST_F(ARInvoiceEditorTest, ClosingAChangedInvoiceAsksAndNoPutsItBack) {
  TfrmARInvoice* e = NewEditor();
  AddLine(e, 1, 1);
  e->Show();
  // Cancel as the answer stops the closing, so the same editor can be closed again with a
  // different answer.
  dialogs_.AnswerMessage(mrCancel);
  e->Close();
  EXPECT_EQ(MessageTexts().back(), "Do you want to save changes?");
  EXPECT_TRUE(e->Visible());
  dialogs_.AnswerMessage(mrNo);
  e->Close();
  // The line was on disk before the question came up, so answering No has to delete it as well as
  // leave the invoice unsaved.
  EXPECT_TRUE(Rows("ARInvDet").empty());
  EXPECT_TRUE(Rows("ARInv").empty());
}

TEST_F(ARInvoiceEditorTest, ATimeInvoiceTakesNewItemLinesAndThenAWarehouse) {
  {
    TARBillingRun run;
    run.Lock({});
    TARBillingSelection s;
    s.CutOffDate = s.InvoiceDate = March(15);
    s.GLYear = 2024;
    s.GLPeriod = 3;
    ASSERT_EQ(run.Select(s), 2);
    run.Bill();
  }
  TfrmARInvoice* e = NewARInvoiceEditor();
  ASSERT_TRUE(e->OpenInvoice(0));
  // The handler is called directly, so the column title can be checked without showing the window.
  e->FormShow(nullptr);
  EXPECT_EQ(e->DBGrid1->Columns(0)->TitleCaption(), "Hours/Qty");
  AddLine(e, 1, 1);  // 19.99, letters GP
  EXPECT_EQ(e->tblARInv->FieldByName("WarehouseID")->AsInteger(), 1);
  // The new line joins the billed time before tax: 640 + 19.99 = 659.99, and both rates apply to
  // that sum.
  EXPECT_EQ(e->tblARInv->FieldByName("InvoiceAmount")->AsCurrency(),
            Money(640 + 19.99) + PercentOf(Money(659.99), 7) + PercentOf(Money(659.99), 8));
  auto lines = Rows("ARInvDet");
  ASSERT_EQ(lines.size(), 3u);
  // Numbering carries on after the two billed time lines.
  EXPECT_EQ(lines[2]["Seq"], "3");
  e->mnuDeleteClick(nullptr);  // the new line is current
  EXPECT_EQ(Rows("ARInvDet").size(), 2u);
  // Unlike the time lines, the added item line can be deleted, and the total returns to 640 +
  // 44.80 + 51.20 = 736.
  EXPECT_EQ(e->tblARInv->FieldByName("InvoiceAmount")->AsCurrency(), Money(736));
  e->btnOKClick(nullptr);
  EXPECT_EQ(Rows("ARInv")[0]["InvoiceAmount"], "736");
}

TEST_F(ARInvoiceEditorTest, CancelOfACopiedInvoiceRemovesTheCopiedLines) {
  TfrmARInvoice* e = NewEditor();
  const int id = e->tblARInv->FieldByName("ARInvoiceID")->AsInteger();
  // The line is put straight into the table under the unsaved invoice's identifier, as copied
  // lines would be, so the editor has not seen it being entered.
  AddRows("ARInvDet", {{{"ARInvoiceID", id},
                        {"Seq", 1},
                        {"ItemID", 1},
                        {"Quantity", 1.0},
                        {"UnitPrice", Money(5)},
                        {"TaxCodes", "G"}}});
  // This tells the editor that lines already on disk belong to its new invoice, and Cancel must
  // then remove them too.
  e->MarkLinesCopied(2);
  e->btnCancelClick(nullptr);
  EXPECT_TRUE(Rows("ARInvDet").empty());
}

// GoogleTest skips tests with the DISABLED_ prefix unless told to run them. This one also needs
// KT7_SCREENSHOT to name the image file to write.
TEST_F(ARInvoiceEditorTest, DISABLED_Screenshot) {
  const char* path = std::getenv("KT7_SCREENSHOT");
  ASSERT_NE(path, nullptr);
  TfrmARInvoice* e = NewEditor();
  AddLine(e, 1, 3);
  e->tblARInvDet->Append();
  e->ChooseItem(1);
  e->tblARInvDet->FieldByName("Quantity")->SetAsFloat(2);
  e->tblARInvDet->FieldByName("ItemOvDesc")->SetAsString("Widget, blue");
  e->tblARInvDet->Post();
  e->tblARInv->FieldByName("Description")->SetAsString("Spring order");
  e->tblARInv->FieldByName("PurchaseOrderNo")->SetAsString("PO-77");
  e->btnOKClick(nullptr);
  // The saved invoice is opened in a second editor, so the picture shows what was stored and not
  // what was typed.
  TfrmARInvoice* shown = NewARInvoiceEditor();
  ASSERT_TRUE(shown->OpenInvoice(0));
  shown->Show();
  uitest::ProcessEvents();
  // Qt picks the image format from the ending of the path, and save returns false if it cannot
  // write the file, which fails the test.
  ASSERT_TRUE(shown->Widget()->grab().toImage().save(path));
}

}  // namespace
}  // namespace kt7::artest
