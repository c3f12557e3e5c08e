// The invoice list driven as a user would: its views and filter, delete
// and copy refusals, export, print list, payments pop-up and the posting
// offered on closing.
#include "app/receivables/ar_invoice_list_window.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../shell/setup_support.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/receivables/ar_invoice_list.h"
#include "app/receivables/ar_invoice_report.h"
#include "app/receivables/ar_posting_window.h"
#include "app/receivables/customer_list.h"
#include "app/receivables/receivables_filters.h"
#include "app/receivables/time_sheets.h"
#include "app/shell/list_refresh.h"
#include "app/shell/window_registry.h"
#include "ar_payment_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace kt7::artest {
namespace {

using shelltest::WhenModal;

// Drives the invoice list window through its own menu handlers and checks what a user would see:
// grid rows, captions, filter text, messages and files. Dialog answers are queued before the
// command that asks, because the handler runs to its end within the call. The helpers write rows
// through separately opened tables, as another user would, so an open list may need a refresh
// before its commands see them. Commands act on the list's current row, which GoTo sets.
class ARInvoiceListTest : public ARPaymentTestOn<shelltest::SetupListTest> {
 protected:
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    ARPaymentTestOn<shelltest::SetupListTest>::SetUp();
    RegisterARInvoiceListWindows();
    RegisterReceivablesFilters();
  }
  void TearDown() override {
    // The window class goes before the base tear-down, the reverse of the order in SetUp.
    UnregisterWindowClass(kARInvoicesWindow);
    ARPaymentTestOn<shelltest::SetupListTest>::TearDown();
  }
  // Turns the outcome of an action into text to compare. An empty result means that nothing was
  // thrown, so an expected refusal that never comes fails the comparison. EAbort has its own
  // handler ahead of the general one, so that a silent abort is told apart from an error with a
  // message. Other exception types pass through.
  static std::string ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EAbort&) {
      return "abort";
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }
  TfrmARInvoices* OpenList() {
    auto* list = dynamic_cast<TfrmARInvoices*>(FindOrCreateWindow(kARInvoicesWindow));
    list->Show();
    return list;
  }
  // Walks the list's own dataset, so the result follows its current filter and sort order. The
  // walk leaves the cursor at the end; a test that needs a certain row afterwards must call GoTo.
  std::vector<std::string> Numbers(TfrmARInvoices* list) {
    std::vector<std::string> shown;
    TDataSet* t = list->tblARInv;
    for (t->First(); !t->Eof(); t->Next()) shown.push_back(t->FieldByName("InvoiceNo")->AsString());
    return shown;
  }
  // Changes one field of a stored invoice behind the list's back. FindKey looks the id up in the
  // table's current index. A failed ASSERT leaves only this helper, not the calling test.
  void Flag(int id, const char* field, const Variant& value) {
    TMOVARITable* t = Table("ARInv");
    t->Open();
    ASSERT_TRUE(t->FindKey({id}));
    t->Edit();
    t->FieldByName(field)->SetValue(value);
    t->Post();
    t->Close();
  }
  void SetCustomerName(int id, const std::string& name) {
    TMOVARITable* t = Table("Customer");
    t->Open();
    ASSERT_TRUE(t->Locate("CustomerID", Variant(id), {}));
    t->Edit();
    t->FieldByName("CustomerName")->SetAsString(name);
    t->Post();
    t->Close();
    // The lookups module holds its own open customer table; it is refreshed so that names looked
    // up through it show the new text.
    if (lookups_->tblCustomer->Active()) lookups_->tblCustomer->Refresh();
  }
  void AddLine(int invoice, int seq) {
    TMOVARITable* t = Table("ARInvDet");
    t->Open();
    AppendRow(t, {{"ARInvoiceID", invoice}, {"Seq", seq}, {"Quantity", 1.0}});
    t->Close();
  }
  // The invoice ids of a table's rows.
  std::vector<int> Ids(const char* table) {
    std::vector<int> ids;
    TMOVARITable* t = Table(table);
    t->Open();
    for (t->First(); !t->Eof(); t->Next())
      ids.push_back(t->FieldByName("ARInvoiceID")->AsInteger());
    t->Close();
    return ids;
  }
  // The most recent invoice editor.
  static TfrmARInvoice* LastEditor() {
    TfrmARInvoice* editor = nullptr;
    // The loop does not stop at the first match, so the last editor in the application's form
    // order wins. With no editor open the result is null, which callers must check.
    for (int i = 0; i < Application->FormCount(); ++i)
      if (auto* e = dynamic_cast<TfrmARInvoice*>(Application->Forms(i))) editor = e;
    return editor;
  }
  // Selects the row the next menu command will act on, and fails when the invoice cannot be
  // located in the list.
  void GoTo(TfrmARInvoices* list, const std::string& number) {
    ASSERT_TRUE(list->tblARInv->Locate("InvoiceNo", Variant(number), {}));
  }

  // Pins today to 15 April 2024, so that ages are predictable: an invoice of 15 March is 31 days
  // old. As a member it exists before SetUp runs and until after TearDown.
  FixedClock clock_{EncodeDate(2024, 4, 15)};
};

TEST_F(ARInvoiceListTest, OutstandingAndFilterSetCaptionAndFilterText) {
  AddInvoice(502, kAcme, "10002", -20, March(16), 0, 0, false);
  AddInvoice(503, kZeta, "10003", 50, March(17), 0, 0, false);
  // A zero balance takes 10003 out of the outstanding view. The credit of -20 on 10002 stays in,
  // because the filter tests for unequal to zero and not for greater than zero.
  Flag(503, "Owing", Money(0));
  TfrmARInvoices* list = OpenList();
  EXPECT_EQ(list->Caption(), "AR Invoices");
  EXPECT_EQ(Numbers(list), (std::vector<std::string>{"10003", "10002", "10001"}));
  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->Caption(), "AR Invoices (Outstanding)");
  EXPECT_EQ(list->tblARInv->Filter(), "Owing <> 0");
  EXPECT_EQ(Numbers(list), (std::vector<std::string>{"10002", "10001"}));  // credit stays

  auto* filter = FoundOrMade<TfrmARInvoicesFilter>(kARInvoicesFilterWindow);
  filter->SetCustomerID(kAcme);
  filter->SetChoice(TYesNoAll::kNo);
  list->mnuFilter->SetChecked(true);
  // Outstanding is already on, so two clicks switch it off and on again. The filter text is
  // thereby rebuilt with the choices now in the filter dialog, and the test ends up back in the
  // outstanding view.
  list->mnuOutstandingClick(list);
  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->Caption(), "AR Invoices (Outstanding, Filtered)");
  EXPECT_EQ(list->tblARInv->Filter(),
            "(CustomerID = " + std::to_string(kAcme) + ") AND (Posted <> true) AND (Owing <> 0)");
  // A third click drops only the Owing condition; the dialog's customer and posted conditions
  // stay.
  list->mnuOutstandingClick(list);
  EXPECT_EQ(list->Caption(), "AR Invoices (Filtered)");
  EXPECT_EQ(list->tblARInv->Filter(),
            "(CustomerID = " + std::to_string(kAcme) + ") AND (Posted <> true)");
  // The filter must survive a change of sort order. Only 10002 passes it: 10001 is posted and
  // 10003 belongs to another customer.
  list->mnuSortInvoiceno->Click();
  EXPECT_EQ(Numbers(list), (std::vector<std::string>{"10002"}));
}

TEST_F(ARInvoiceListTest, DeleteAsksRefusesTimeAndPostedAndTakesAPrintedOneWithItsLines) {
  AddInvoice(502, kAcme, "10002", 100, March(16), 0, 0, false);
  AddLine(502, 1);
  AddLine(502, 2);
  // A line of the other invoice, there to show that a delete takes only the lines of its own
  // invoice.
  AddLine(kInvoice10001, 1);
  TfrmARInvoices* list = OpenList();
  GoTo(list, "10001");
  dialogs_.AnswerMessage(mrOk);
  // The question comes first and the refusal after the user has agreed. The refusal is thrown and
  // not shown as a message here, so the last logged message is still the question.
  EXPECT_EQ(ErrorOf([&] { list->mnuDeleteClick(list); }),
            "Unable to delete invoice '10001'...\rIt has already been posted");
  EXPECT_EQ(MessageTexts().back(), "Delete invoice '10001'?");
  GoTo(list, "10002");
  dialogs_.AnswerMessage(mrCancel);
  list->mnuDeleteClick(list);
  // Cancel leaves both invoices in the table.
  EXPECT_EQ(Ids("ARInv").size(), 2u);
  Flag(502, "TimeInvoice", true);
  // The flag was written through another table, so the list has to read its rows again before its
  // command can see it. The row is then located anew instead of relying on where the refresh
  // leaves the cursor.
  list->tblARInv->Refresh();
  GoTo(list, "10002");
  dialogs_.AnswerMessage(mrOk);
  EXPECT_EQ(ErrorOf([&] { list->mnuDeleteClick(list); }),
            "Unable to delete invoice '10002'...\rInvoices AutoCreated from time sheets cannot be "
            "deleted");
  // Copying is refused outright: no answer is queued for it, unlike the delete above.
  EXPECT_EQ(ErrorOf([&] { list->mnuCopyClick(list); }),
            "Unable to copy invoice '10002'...\rInvoices AutoCreated from time sheets cannot be "
            "copied");
  Flag(502, "TimeInvoice", false);
  list->tblARInv->Refresh();
  GoTo(list, "10002");
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  EXPECT_EQ(Ids("ARInv"), std::vector<int>{kInvoice10001});
  // Both lines of 502 went with their invoice, and the line of 10001 is untouched.
  EXPECT_EQ(Ids("ARInvDet"), std::vector<int>{kInvoice10001});
}

TEST_F(ARInvoiceListTest, ExportPrintListAndPayments) {
  // The quotes inside the name exercise the escaping in the export, where each one must come out
  // doubled.
  SetCustomerName(kAcme, "Acme \"West\" Ltd");
  Flag(kInvoice10001, "GLYear", 2024);
  Flag(kInvoice10001, "GLPeriod", 3);
  Flag(kInvoice10001, "Posted", false);
  TfrmARInvoices* list = OpenList();
  list->mnuOutstandingClick(list);
  // The format settings are global to the process, so they are saved here and put back right after
  // the export; the later checks and tests then see the usual date format.
  TFormatSettings saved = FormatSettings;
  FormatSettings.ShortDateFormat = "dd/mm/yyyy";
  // The name is given without an extension; the export adds .xls, as the file opened below shows.
  const std::string file = Folder("out");
  dialogs_.AnswerFile(true, file);
  list->mnuExportClick(list);
  FormatSettings = saved;
  std::ifstream in(file + ".xls", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The fields are separated by tabs and the lines end in CR LF. Customer number, name and invoice
  // number are quoted, while the empty description is left bare. Amounts lose their trailing zero,
  // so 716.80 becomes 716.8. The age of 31 is the days from 15 March to the fixed date of 15
  // April.
  EXPECT_EQ(bytes.str(),
            "GLYear\tPeriod\tDate\tAge\tCustomer no.\tName\tInvoice no.\tDescription\tAmount\t"
            "Owing\tPrinted\tPosted\r\n"
            "2024\t3\t15/03/2024\t31\t\"1001\"\t\"Acme \"\"West\"\" Ltd\"\t\"10001\"\t\t716.8\t"
            "716.8\tYes\tNo\r\n");

  // A target that cannot be replaced stays as it was, and no part file is left.
  const std::string blocked = Folder("blocked.xls");
  // A directory that is not empty cannot be replaced by a file of the same name. This makes the
  // export fail without relying on file permissions, which a privileged user would bypass.
  std::filesystem::create_directories(blocked + "/inside");
  dialogs_.AnswerFile(true, blocked);
  EXPECT_NE(ErrorOf([&] { list->mnuExportClick(list); }), "");
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
  EXPECT_FALSE(std::filesystem::exists(blocked + ".tmp"));

  TrptARInvoices report(nullptr);
  // The report is handed the list's index, filter and outstanding state, so that it prints the
  // rows and the title the user has on screen.
  report.OpenAs(list->tblARInv->IndexName(), list->tblARInv->Filter(), list->tblARInv->Filtered(),
                list->mnuOutstanding->Checked());
  const TPageModel model = report.Prepare();
  const TReportPage& page = model.Page(1);
  EXPECT_NE(page.FindText("AR Invoices (Outstanding)"), nullptr);
  EXPECT_NE(page.FindText("Report Totals:"), nullptr);
  EXPECT_EQ(page.TextsContaining("716.80").size(), 4u);  // the row's two and the two sums

  list->mnuPaymentsClick(list);
  EXPECT_EQ(MessageTexts().back(), "No payments exist for invoice '10001'.");
  // Before this payment is written the command only shows a message; afterwards the same command
  // opens the pop-up.
  AddPayment(1, kAcme, kMainBank, "123", 100, March(20), {{kInvoice10001, 1, 100}});
  list->mnuPaymentsClick(list);
  TForm* popup = Application->FindForm(kARInvoicePaymentsWindow);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->Caption(), "Payment(s) for invoice 10001");
  // A second call does not reuse the open pop-up but makes another, whose name gets the suffix _1.
  list->mnuPaymentsClick(list);
  EXPECT_NE(Application->FindForm(std::string(kARInvoicePaymentsWindow) + "_1"), nullptr);
}

// Without a default printer every print command of the list says so, as a
// user triggers it from the menu or the grid's pop-up; none opens a window
// or returns silently.
TEST_F(ARInvoiceListTest, EveryPrintCommandNamesTheMissingPrinter) {
  TfrmARInvoices* list = OpenList();
  GoTo(list, "10001");
  // An empty system printer list together with the disabled PDF printer leaves no default printer
  // at all. Either one alone could still offer a printer.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  Printers().SetPdfPrinterEnabled(false);
  // Print Selected and Print All Unprinted first: they were the silent ones.
  for (const char* name : {"mnuPrintInvoice", "mnuPrintInvoices", "popPrint", "mnuPrint"}) {
    SCOPED_TRACE(name);
    auto* item = dynamic_cast<TMenuItem*>(list->FindComponent(name));
    ASSERT_NE(item, nullptr);
    // Clearing the log in each pass lets the comparison below prove that this command gave exactly
    // one message.
    dialogs_.ClearLog();
    const int forms = Application->FormCount();
    // Triggering the menu item's action takes the path of a real click, so the wiring from item to
    // handler is tested along with the handler.
    item->Action()->trigger();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kNoDefaultPrinterMessage});
    EXPECT_EQ(Application->FormCount(), forms);
  }
  // The printer registry is shared beyond this test, so both settings are put back for the tests
  // that follow.
  Printers().SetPdfPrinterEnabled(true);
  Printers().SetSystemPrinterQuery({});
}

TEST_F(ARInvoiceListTest, FindSearchesTheListAsShownAndNamesWhatIsMissing) {
  AddInvoice(502, kAcme, "10002", 100, March(16), 0, 0, false);
  Flag(kInvoice10001, "Owing", Money(0));
  // The list is opened before the dialog is used, because a successful search moves this list's
  // current row.
  TfrmARInvoices* list = OpenList();
  auto* find = CreateForm<TfrmARInvoicesFind>(Application);
  // Setting the text stands in for typing, so the key-up handler is called by hand to have the
  // customer number looked up. Key 0 stands for no particular key.
  auto type_customer = [find](const char* text) {
    find->editCustomer->SetText(text);
    uint16_t key = 0;
    find->editCustomerKeyUp(find->editCustomer, key, {});
  };
  find->editInvoice->SetText("10001");
  find->btnOKClick(find);
  EXPECT_EQ(list->tblARInv->FieldByName("InvoiceNo")->AsString(), "10001");
  list->mnuOutstandingClick(list);  // fully paid: out of view
  EXPECT_EQ(ErrorOf([&] { find->btnOKClick(find); }), "Invoice '10001' not found");
  find->editInvoice->SetText("10009");
  // With a customer given as well, the message names the customer along with the missing invoice
  // number.
  type_customer("1001");
  EXPECT_EQ(ErrorOf([&] { find->btnOKClick(find); }), "Invoice '10009' not found for 'Acme'");
  // An empty invoice number turns the search into one for any invoice of the customer, and Zeta
  // has none.
  find->editInvoice->SetText("");
  type_customer("2001");
  EXPECT_EQ(ErrorOf([&] { find->btnOKClick(find); }), "No invoices found for 'Zeta'");
  type_customer("999");
  EXPECT_EQ(ErrorOf([&] { find->btnOKClick(find); }), "Customer no. '999' not found");
  // Outstanding is still on and 10001 is paid, so the search by customer alone lands on 10002.
  type_customer("1001");
  find->btnOKClick(find);
  EXPECT_EQ(find->ModalResult(), mrOk);
  EXPECT_EQ(list->tblARInv->FieldByName("InvoiceNo")->AsString(), "10002");
  // The dialog was made with the application as its owner, so it would otherwise outlive this
  // test.
  delete find;
}

TEST_F(ARInvoiceListTest, CopyAsksAboutAChangedDefaultPriceAndKeepsTheOldOnNo) {
  AddWidget();
  // The line is priced at 10 while the item's default is 12, the price at which the next test is
  // asked nothing. The difference brings up the question, and No keeps the 10.
  AddItemLine(kInvoice10001, 1, 10, "Blue");
  Flag(kInvoice10001, "Description", "March work");
  TfrmARInvoices* list = OpenList();
  GoTo(list, "10001");
  dialogs_.AnswerMessage(mrNo);
  list->mnuCopyClick(list);
  EXPECT_EQ(MessageTexts().back(),
            "'Widget' default price is not same as original invoice price.\rUse default price?");
  TfrmARInvoice* editor = LastEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Caption(), "New (copied) Invoice");
  EXPECT_EQ(editor->tblARInv->FieldByName("Description")->AsString(), "March work");
  editor->tblARInvDet->First();
  ASSERT_FALSE(editor->tblARInvDet->Eof());
  EXPECT_EQ(editor->tblARInvDet->FieldByName("UnitPrice")->AsCurrency(), Money(10));
  EXPECT_EQ(editor->tblARInvDet->FieldByName("ItemOvDesc")->AsString(), "Blue");
  // The copied line must carry the id of the new invoice, or it would belong to the original.
  EXPECT_NE(editor->tblARInvDet->FieldByName("ARInvoiceID")->AsInteger(), kInvoice10001);
  delete editor;
}

TEST_F(ARInvoiceListTest, CopyTakesTheInvoiceAndItsLinesAsAnotherUserLeftThem) {
  AddWidget();
  AddItemLine(kInvoice10001, 1, 12, "Blue");
  TfrmARInvoices* list = OpenList();
  GoTo(list, "10001");
  // No answer is queued: the line already has the default price, so a question here would be an
  // error.
  list->mnuCopyClick(list);  // the default price: nothing asked
  EXPECT_TRUE(MessageTexts().empty());
  TfrmARInvoice* first = LastEditor();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tblARInvDet->RecordCount(), 1);
  delete first;

  // Meanwhile someone else describes the invoice and adds a line to it.
  Flag(kInvoice10001, "Description", "Changed elsewhere");
  AddItemLine(kInvoice10001, 5, 12, "Red");
  // The list is not refreshed in between, so the copy has to read the invoice and its lines from
  // the tables again. Both changes would be missed if it used what the list or the first copy had
  // read.
  list->mnuCopyClick(list);
  TfrmARInvoice* second = LastEditor();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->tblARInv->FieldByName("Description")->AsString(), "Changed elsewhere");
  std::vector<std::string> copied;
  for (second->tblARInvDet->First(); !second->tblARInvDet->Eof(); second->tblARInvDet->Next())
    copied.push_back(second->tblARInvDet->FieldByName("ItemOvDesc")->AsString());
  EXPECT_EQ(copied, (std::vector<std::string>{"Blue", "Red"}));
  delete second;
}

TEST_F(ARInvoiceListTest, TimeSheetsDrillShowsTheTimeBilledOnATimeInvoice) {
  RegisterTimeSheetWindows();
  // The apostrophe in the number checks the quoting of the filter text, where it must appear
  // doubled.
  AddInvoice(502, kAcme, "10'2", 100, March(16), 0, 0, false);
  Flag(502, "TimeInvoice", true);
  TMOVARITable* time = Table("TimeSht");
  time->Open();
  // One entry is billed on the time invoice, one on another invoice and one not at all; only the
  // first may show.
  for (auto [id, invoice] : {std::pair{1, Variant("10'2")}, std::pair{2, Variant("10001")},
                             std::pair{3, Variant::Null()}})
    AppendRow(time, {{"TimeSheetID", id},
                     {"EmployeeID", 7},
                     {"CustomerID", kAcme},
                     {"JobID", 1},
                     {"TaskID", 1},
                     {"WorkDate", March(id)},
                     {"Hours", 1.0},
                     {"InvoiceNo", invoice}});
  time->Close();
  // A choice left in the time sheet filter dialog does not narrow the drill.
  auto* filter = dynamic_cast<TfrmTimeSheetsFilter*>(FindOrCreateWindow(kTimeSheetsFilterWindow));
  ASSERT_NE(filter, nullptr);
  // The entries are all Acme's, so this leftover choice would empty the list if the drill kept it.
  filter->SetCustomerID(kZeta);

  TfrmARInvoices* list = OpenList();
  GoTo(list, "10001");
  // Invoice 10001 is not a time invoice, so both the menu item and its pop-up twin are disabled.
  EXPECT_FALSE(list->mnuTimeSheets->Enabled());
  EXPECT_FALSE(list->popTimeSheets->Enabled());
  GoTo(list, "10'2");
  ASSERT_TRUE(list->mnuTimeSheets->Enabled());
  ASSERT_TRUE(list->popTimeSheets->Enabled());
  list->popTimeSheets->Click();
  auto* sheets = dynamic_cast<TfrmTimeSheets*>(Application->FindForm(kTimeSheetsWindow));
  ASSERT_NE(sheets, nullptr);
  EXPECT_TRUE(sheets->Visible());
  EXPECT_EQ(sheets->Caption(), "Time Sheets (Filtered)");
  EXPECT_FALSE(sheets->mnuOutstanding->Checked());
  EXPECT_EQ(sheets->tblTimeSht->Filter(), "(InvoiceNo = '10''2')");
  std::vector<int> shown;
  for (sheets->tblTimeSht->First(); !sheets->tblTimeSht->Eof(); sheets->tblTimeSht->Next())
    shown.push_back(sheets->tblTimeSht->FieldByName("TimeSheetID")->AsInteger());
  EXPECT_EQ(shown, std::vector<int>{1});
  // The drill also resets the dialog, clearing the customer and filling in the invoice number, so
  // that it agrees with what the list shows.
  EXPECT_EQ(filter->GetCustomerID(), 0);
  EXPECT_EQ(filter->editInvoiceNo->Text(), "10'2");

  // A minimised time sheet list comes back for the next drill.
  sheets->SetWindowState(TWindowState::wsMinimized);
  list->mnuTimeSheets->Click();
  EXPECT_EQ(sheets->WindowState(), TWindowState::wsNormal);
  EXPECT_TRUE(sheets->Visible());
  // The windows are deleted before their classes are unregistered.
  delete sheets;
  delete filter;
  UnregisterWindowClass(kTimeSheetsWindow);
  UnregisterWindowClass(kTimeSheetsFilterWindow);
}

TEST_F(ARInvoiceListTest, PaymentsPopUpOpensUnderTheSelectedRowAndStaysOnTheScreen) {
  AddInvoice(502, kAcme, "10002", 100, March(16), 0, 0, false);
  AddInvoice(503, kAcme, "10003", 100, March(17), 0, 0, false);
  AddPayment(1, kAcme, kMainBank, "123", 100, March(20), {{kInvoice10001, 1, 100}});
  TfrmARInvoices* list = OpenList();
  GoTo(list, "10001");  // newest first: the third row
  // The title counts as row 0, so the third invoice is row 3. By date the order is 10003, 10002,
  // 10001.
  ASSERT_EQ(list->DBGrid1->Row(), 3);
  list->mnuPayments->Click();
  auto* popup =
      dynamic_cast<TfrmARInvoicePayments*>(Application->FindForm(kARInvoicePaymentsWindow));
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->Visible());
  TDBGrid* grid = list->DBGrid1;
  const int row_height = grid->DefaultRowHeight() + grid->GridLineWidth();
  // The list opened with eleven rows in its grid, the title row among them.
  EXPECT_NEAR(grid->ClientHeight(), 11 * row_height, row_height / 2);
  // The list's height less its client height gives the depth of the frame above the client area.
  // The panel and four grid rows follow, the title and three invoices, less 2 pixels.
  EXPECT_EQ(popup->Top(), list->Top() + list->Height() - list->ClientHeight() +
                              list->Panel1->Height() + row_height * 4 - 2);
  // The pop-up starts after the first three columns, plus 9 pixels.
  EXPECT_EQ(popup->Left(), list->Left() + grid->Columns(0)->Width() + grid->Columns(1)->Width() +
                               grid->Columns(2)->Width() + 9);
  // On the screen that is at the foot of the selected row.
  QHeaderView* rows = grid->View()->verticalHeader();
  // The view's header does not count the title row and starts at zero, so the third invoice is
  // section 2. Its position plus its size is its lower edge, mapped to screen coordinates to
  // compare with the pop-up's top.
  const int row_bottom =
      grid->View()
          ->viewport()
          ->mapToGlobal(QPoint(0, rows->sectionViewportPosition(2) + rows->sectionSize(2)))
          .y();
  EXPECT_NEAR(popup->Top(), row_bottom, row_height / 2);
  // Its grid holds the title row and two payments.
  EXPECT_EQ(popup->DBGrid1->VisibleRowCount(), 2);

  // From a list at the screen's corner the pop-up is pulled back onto it.
  list->SetBounds(Screen()->Width() - 60, Screen()->Height() - 60, list->Width(), list->Height());
  list->mnuPayments->Click();
  // The first pop-up is still open, so this one has the suffixed name.
  TForm* second = Application->FindForm(std::string(kARInvoicePaymentsWindow) + "_1");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Left() + second->Width(), Screen()->Width());
  EXPECT_EQ(second->Top() + second->Height(), Screen()->Height());
  second->Close();
  popup->Close();
}

TEST_F(ARInvoiceListTest, ClosingOffersPostingOnlyWhenPrintedInvoicesWait) {
  TfrmARInvoices* list = OpenList();
  // The flag is shared with the modal hook and tells whether the posting window came up. The hook
  // is set before the first close, so a flag that is still false proves that nothing was offered.
  auto shown = std::make_shared<bool>(false);
  WhenModal(
      kARInvoicesPostWindow, [](TForm* f) { f->SetModalResult(mrCancel); }, shown);
  list->Close();
  EXPECT_FALSE(*shown);  // 10001 is posted already
  // This invoice is unposted, so the same hook, still waiting, must now fire. It answers Cancel,
  // so the window is left without starting a run.
  AddInvoice(502, kAcme, "10002", 100, March(16), 0, 0, false);
  list = OpenList();
  list->Close();
  EXPECT_TRUE(*shown);
}

// A run or editor names the tables it changed; every open list over one of
// them reads its rows again and keeps its current row, the others are left
// as they are, and so is a list whose table is being edited.
TEST_F(ARInvoiceListTest, OpenListsOverAChangedTableReadTheirRowsAgain) {
  RegisterTimeSheetWindows();
  RegisterCustomerWindows();
  AddInvoice(502, kAcme, "10002", 100, March(16));
  TfrmARInvoices* invoices = OpenList();
  // Gives a known start with Outstanding off, whatever state the list opened in.
  if (invoices->mnuOutstanding->Checked()) invoices->mnuOutstandingClick(invoices);
  auto* sheets = dynamic_cast<TfrmTimeSheets*>(FindOrCreateWindow(kTimeSheetsWindow));
  ASSERT_NE(sheets, nullptr);
  sheets->Show();
  auto* customers = dynamic_cast<TfrmCustomers*>(FindOrCreateWindow(kCustomersWindow));
  ASSERT_NE(customers, nullptr);
  customers->Show();
  ASSERT_TRUE(customers->tblCustomer->Locate("CustomerID", Variant(kAcme), {}));
  // What a grid shows, cell by cell: what the user sees of a list.
  auto shown = [](TDBGrid* grid) {
    std::vector<std::string> cells;
    QAbstractItemModel* model = grid->View()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      for (int column = 0; column < model->columnCount(); ++column)
        cells.push_back(model->data(model->index(row, column)).toString().toStdString());
    return cells;
  };
  ASSERT_EQ(customers->tblCustomer->FieldByName("Balance")->AsCurrency(), Money(716.80));

  // The tables named as changed, and for each of the three lists whether it must read its rows
  // again.
  struct Case {
    std::vector<std::string> changed;
    bool invoices, sheets, customers;
  };
  const Case cases[] = {
      {{"ARInv"}, true, false, false},
      {{"timesht.dat"}, false, true, false},  // the file's name, in any case
      {{"CBalance"}, false, false, true},     // the customers' balance column
      {{"JV", "ARInvDet"}, false, false, false},
      {{"ARINV", "TimeSht", "CBalance"}, true, true, true},
  };
  int next = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed.front());
    GoTo(invoices, "10001");
    const auto invoices_before = shown(invoices->DBGrid1);
    const auto sheets_before = shown(sheets->DBGrid1);
    const auto customers_before = shown(customers->DBGrid1);
    // Rows written behind the lists' backs, as a run writes them.
    ++next;
    // All three tables are changed in every case, whichever are named. A list that reads again
    // without being named would therefore show a difference and be caught.
    AddInvoice(next, kAcme, std::to_string(next), 10, March(20));
    TMOVARITable* time = Table("TimeSht");
    time->Open();
    AppendRow(time, {{"TimeSheetID", next},
                     {"EmployeeID", 7},
                     {"CustomerID", kAcme},
                     {"JobID", 1},
                     {"TaskID", 1},
                     {"WorkDate", March(1)},
                     {"Hours", 1.0}});
    time->Close();
    TMOVARITable* owed = Table("CBalance");
    owed->Open();
    ASSERT_TRUE(owed->Locate("CustomerID", Variant(kAcme), {}));
    owed->Edit();
    owed->FieldByName("Balance")->SetAsCurrency(Money(next));
    owed->Post();
    owed->Close();
    NotifyTablesChanged(c.changed);
    // Reading again must not move the cursor: the invoice and customer selected before are still
    // current.
    EXPECT_EQ(invoices->tblARInv->FieldByName("InvoiceNo")->AsString(), "10001");
    EXPECT_EQ(customers->tblCustomer->FieldByName("CustomerID")->AsInteger(), kAcme);
    // An unchanged grid is expected exactly when the list was not to read again, hence the
    // negation.
    EXPECT_EQ(shown(invoices->DBGrid1) == invoices_before, !c.invoices);
    EXPECT_EQ(shown(sheets->DBGrid1) == sheets_before, !c.sheets);
    EXPECT_EQ(shown(customers->DBGrid1) == customers_before, !c.customers);
    // Catch the lists up for the next case.
    NotifyTablesChanged({"ARInv", "TimeSht", "CBalance"});
  }

  // A list whose table is being edited keeps what is typed there.
  GoTo(invoices, "10001");
  const auto invoices_before = shown(invoices->DBGrid1);
  AddInvoice(700, kAcme, "700", 10, March(20));
  invoices->tblARInv->Edit();
  invoices->tblARInv->FieldByName("Printed")->SetAsBoolean(false);
  NotifyTablesChanged({"ARInv"});
  EXPECT_EQ(invoices->tblARInv->State(), dsEdit);
  EXPECT_FALSE(invoices->tblARInv->FieldByName("Printed")->AsBoolean());
  // Only the number of cells is compared, because the typed change may alter the Printed cell. An
  // equal count shows that the row of invoice 700 was not read in.
  EXPECT_EQ(shown(invoices->DBGrid1).size(), invoices_before.size());
  // Ends the edit without storing it, so that the table is not left in edit state when the test
  // ends.
  invoices->tblARInv->Cancel();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  delete customers;
  delete sheets;
  UnregisterWindowClass(kCustomersWindow);
  UnregisterWindowClass(kTimeSheetsWindow);
  UnregisterWindowClass(kTimeSheetsFilterWindow);
}

}  // namespace
}  // namespace kt7::artest
