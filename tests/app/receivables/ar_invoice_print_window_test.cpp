/*
 * Renders whole receivable invoices to pages and drives the print window from its first count to
 * the marking of the rows. The fixture seeds one time invoice whose figures add up, and each test
 * adds the others it needs. The layout tests run the print query, let the report prepare a page
 * model and search that model for texts and lines. The window test queues answers for the coming
 * dialogs before each click, then checks the modal result, the messages, the PDF files and the
 * Printed flags. The country hook and the printer settings are global, so they are put back
 * afterwards.
 */
#include "app/receivables/ar_invoice_print_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "app/receivables/ar_posting_window.h"
#include "ar_invoice_fixture.h"
#include "platform/report/printers.h"

namespace kt7::artest {
namespace {

class ARInvoicePrintWindowTest : public ARInvoiceTest {
 protected:
  void SetUp() override {
    ARInvoiceTest::SetUp();
    SetField("Company", "FiscalYear", 2024, "TaxNo", "R123");
    SetField("Company", "FiscalYear", 2024, "AddressLine1", "1 Main St");
    SetField("Company", "FiscalYear", 2024, "Phone", "555-1234");
    SetField("Customer", "CustomerID", kAcme, "City", "Springfield");
    SetField("Customer", "CustomerID", kAcme, "StateProv", "IL");
    SetField("Customer", "CustomerID", kAcme, "ZipCode", "62701");
    // A second job with a task of its own lets one invoice span two jobs, which the report
    // separates with a heading.
    AddRows("Job", {{{"JobID", 2}, {"JobName", "Logo"}, {"CustomerID", kAcme}}});
    AddRows("Task", {{{"TaskID", 1 + 10}, {"JobID", 2}, {"LineNo", 1}, {"TaskName", "Draw"}}});
    SetField("Task", "TaskID", 1, "TaskName", "Design");
    SetField("Task", "TaskID", 2, "TaskName", "Build");
    // The amount has to match the lines below: 4 x 100 + 160 + 80 is 640, 5% of it is 32.00 and 7%
    // is 44.80, together 716.80.
    AddInvoice(1, "10001", 716.80, true, 30);
    AddRows("ARInvDet", {{{"ARInvoiceID", 1},
                          {"Seq", 1},
                          {"Quantity", 4.0},
                          {"UnitPrice", Money(100)},
                          {"TaxCodes", "GP"},
                          {"JobID", 1},
                          {"TaskID", 1}},
                         {{"ARInvoiceID", 1},
                          {"Seq", 2},
                          {"Quantity", 1.0},
                          {"UnitPrice", Money(160)},
                          {"TaxCodes", "GXP"},
                          {"JobID", 1},
                          {"TaskID", 2}},
                         {{"ARInvoiceID", 1},
                          {"Seq", 3},
                          {"Quantity", 1.0},
                          {"UnitPrice", Money(80)},
                          {"TaxCodes", "GP"},
                          {"JobID", 2},
                          {"TaskID", 11}}});
    lookups_->tblItem->Open();
    // The hook reads country_ each time it is called, so a test can switch country between two
    // renderings by assigning the member.
    InvoiceLocaleCountry = [this] { return country_; };
  }
  void TearDown() override {
    // The hook captured this fixture, so it has to be replaced before the fixture is destroyed.
    InvoiceLocaleCountry = [] { return std::string("unknown"); };
    ARInvoiceTest::TearDown();
  }
  // Every invoice gets the same 2% 10 discount and taxable amounts of 640 whatever amount is
  // passed, so only invoice 1 has figures that agree with each other.
  void AddInvoice(int id, const std::string& number, double amount, bool time, int net_days,
                  bool printed = false) {
    AddRows("ARInv", {{{"ARInvoiceID", id},
                       {"CustomerID", kAcme},
                       {"InvoiceNo", number},
                       {"InvoiceDate", March(15)},
                       {"InvoiceAmount", Money(amount)},
                       {"Owing", Money(amount)},
                       {"DiscPC", 2.0},
                       {"DiscDays", 10},
                       {"NetDays", net_days},
                       {"COD", false},
                       {"Tax1ID", 1},
                       {"Tax2ID", 2},
                       {"Tax1Code", "G"},
                       {"Tax2Code", "P"},
                       {"Tax1Rate", 5.0},
                       {"Tax2Rate", 7.0},
                       {"TaxableAmtCode1", "G"},
                       {"TaxableAmount1", Money(640)},
                       {"TaxableAmtCode2", "P"},
                       {"TaxableAmount2", Money(640)},
                       {"TimeInvoice", time},
                       {"CurrencyID", kHome},
                       {"GLYear", 2024},
                       {"GLPeriod", 3},
                       {"Printed", printed},
                       {"Posted", false}}});
  }
  std::vector<std::string> PrintedFlags() {
    std::vector<std::string> flags;
    for (auto& row : Rows("ARInv")) flags.push_back(row["Printed"]);
    return flags;
  }
  // Builds the same query as the print run with the where line swapped, opens it and lets the
  // report lay it out. The query is declared before the report, so it outlives the report that
  // reads from it. The page model is returned by value and stays usable after both are gone.
  TPageModel Render(const std::string& where = "WHERE I.Printed = false") {
    TMOVARIQuery q(nullptr);
    q.SetSessionName(kCompanySessionName);
    q.SetDatabaseName(kCompanyDatabaseName);
    std::vector<std::string> sql = ARInvoicePrintSQL();
    sql[kARInvoicePrintWhereLine] = where;
    std::string text;
    for (auto& l : sql) (text += l) += "\n";
    q.SQL().SetText(text);
    q.Open();
    TrptARInvoice report(nullptr, &q, ReadInvoiceCompany());
    return report.Prepare();
  }
  std::string country_ = "Canada";
};

TEST_F(ARInvoicePrintWindowTest, ThePrintedInvoiceCarriesItsLinesTotalsAndTerms) {
  // The negative amount makes this a credit note, and zero net days gives the "Payable on Receipt"
  // terms. It has no detail lines but must still get its own page.
  AddInvoice(2, "10002", -50, false, 0);
  SetField("Company", "FiscalYear", 2024, "ARInvoiceMessage", "Thank you");
  const TPageModel model = Render();
  ASSERT_EQ(model.PageCount(), 2);
  const TReportPage& page = model.Page(1);
  // Column titles are looked up with their leading blank. "Logo" is the second job's name, and
  // "Same" fills the ship-to box because the invoice has no ship-to address.
  for (const char* text : {"Invoice",
                           " Hours/Qty",
                           " Rate/Unit Price",
                           "Website",
                           "Design",
                           "Build",
                           "Logo",
                           "GST @ 5%",
                           "32.00",
                           "PST @ 7%",
                           "44.80",
                           "640.00",
                           "716.80",
                           "Terms: 2% 10   Net 30",
                           "Springfield, IL     62701",
                           "Same",
                           " Sold to",
                           " Ship to",
                           "Thank you",
                           "Books Ltd     R123",
                           "1 Main St   Tel: 555-1234",
                           "Subtotal",
                           "Invoice Amount"})
    EXPECT_NE(page.FindText(text), nullptr) << text;
  EXPECT_NE(page.FindText("GP"), nullptr);  // "GXP" on a G/P invoice
  // The second job's heading has room above it.
  const PageText* design = page.FindText("Design");
  const PageText* build = page.FindText("Build");
  const PageText* draw = page.FindText("Draw");
  ASSERT_TRUE(design && build && draw);
  EXPECT_LT(design->y, build->y);
  // y grows down the page. Design and Build belong to the same job, while Draw starts the next
  // one, so the step down to Draw must be the larger.
  EXPECT_GT(draw->y - build->y, build->y - design->y);
  const TReportPage& credit = model.Page(2);
  EXPECT_NE(credit.FindText("Credit Note"), nullptr);
  // Invoice 2 is not a time invoice, so its quantity column has a different title from the "
  // Hours/Qty" on page 1.
  EXPECT_NE(credit.FindText(" Quantity"), nullptr);
  EXPECT_NE(credit.FindText("Terms: 2% 10   Payable on Receipt"), nullptr);

  // The same two invoices are rendered again after a change of settings only. The negative one is
  // now titled "Tax Invoice", style 1 prints " Attn of" and no " Ship to", and the emptied company
  // message is left out.
  country_ = "Australia";
  SetField("Company", "FiscalYear", 2024, "ARInvoiceStyle", 1);
  SetField("Company", "FiscalYear", 2024, "ARInvoiceMessage", "");
  const TPageModel aussie = Render();
  EXPECT_EQ(aussie.Page(2).FindText("Credit Note"), nullptr);
  EXPECT_NE(aussie.Page(2).FindText("Tax Invoice"), nullptr);
  EXPECT_NE(aussie.Page(1).FindText(" Attn of"), nullptr);
  EXPECT_EQ(aussie.Page(1).FindText(" Ship to"), nullptr);
  EXPECT_EQ(aussie.Page(1).FindText(" Warehouse"), nullptr);
  EXPECT_EQ(aussie.Page(1).FindText("Thank you"), nullptr);
}

// The lines print between column rules that meet the column titles'
// edges; a time invoice leaves out the one between item number and
// description.
TEST_F(ARInvoicePrintWindowTest, TheLinesStandBetweenColumnRules) {
  // This is not a time invoice, so its page should show the extra rule that page 1 leaves out.
  AddInvoice(2, "10002", 100, false, 30);
  AddRows("ARInvDet", {{{"ARInvoiceID", 2},
                        {"Seq", 1},
                        {"Quantity", 1.0},
                        {"UnitPrice", Money(100)},
                        {"ItemOvDesc", "Paper"},
                        {"JobID", 0}}});
  const TPageModel model = Render();
  ASSERT_EQ(model.PageCount(), 2);
  // The rules' positions (in whole millimetres from the left margin) that
  // run down the lines, between the column titles and the subtotal.
  auto rules_of = [](const TReportPage& page) {
    const PageText* title = page.FindText(" Quantity");
    if (title == nullptr) title = page.FindText(" Hours/Qty");
    const PageText* subtotal = page.FindText("Subtotal");
    std::set<long> at;
    if (title == nullptr || subtotal == nullptr) return at;
    for (const PageItem& item : page.items)
      if (const auto* l = std::get_if<PageLine>(&item); l != nullptr && l->x1 == l->x2 &&
                                                        l->y2 > l->y1 && l->y1 > title->y &&
                                                        l->y2 < subtotal->y)
        at.insert(std::lround((l->x1 - Mm(5.08)) / Mm(1) * 2));  // half millimetres
    return at;
  };
  // The two sets differ only in 117, which is the rule 58.5 mm from the margin between item number
  // and description.
  EXPECT_EQ(rules_of(model.Page(1)), (std::set<long>{0, 49, 229, 301, 327, 390}));
  EXPECT_EQ(rules_of(model.Page(2)), (std::set<long>{0, 49, 117, 229, 301, 327, 390}));
}

TEST_F(ARInvoicePrintWindowTest, TheRunPrintsCopiesAndMarksOnlyAfterYes) {
  AddInvoice(2, "10002", 100, false, 30);
  // Already printed, so the run must neither count it nor touch it; it is reprinted at the end.
  AddInvoice(3, "10003", 100, false, 30, true);
  // Answers in place of the system's own printer query, so the result does not depend on the
  // machine the test runs on.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  const std::string pdf = Folder("pdf");
  std::filesystem::create_directories(pdf);
  Printers().SetPdfFolder(pdf);
  SetField("Company", "FiscalYear", 2024, "ARInvoiceCopies", 0);
  // Counts the files in the PDF folder. Each copy is written to a file of its own, so three copies
  // count as three.
  auto count_jobs = [&] {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(pdf)) ++n;
    return n;
  };

  auto* dialog = CreateForm<TfrmARInvoicesPrint>(Application);
  dialog->FormShow(dialog);
  EXPECT_EQ(dialog->lblRecordCount->Caption(), "2 invoice(s) to be printed");
  {
    // A form carrying the editor's window name with a suffix is enough to count as an open editor.
    // It is destroyed at the end of the block, which clears the conflict for the next click.
    std::unique_ptr<TForm> editor(new TForm(Application));
    editor->SetName(std::string(kARInvoiceWindow) + "_1");
    dialog->btnOKClick(dialog);
    EXPECT_EQ(dialog->ModalResult(), mrCancel);
    EXPECT_EQ(dialogs_.Messages().back().text,
              "A conflicting program is running...\rPlease close 'AR Invoice' form");
  }
  PrintRequest answer;
  // false means that the print dialog is cancelled. The window then neither closes nor prints, so
  // the user can try again.
  dialogs_.AnswerPrint(false, answer);
  dialog->btnOKClick(dialog);
  EXPECT_EQ(dialog->ModalResult(), mrNone);  // the window stays open
  EXPECT_EQ(count_jobs(), 0);

  answer.printer = kPdfPrinterName;
  answer.copies = 3;
  answer.collate = true;
  // Answers are queued before the click in the order the dialogs appear: the print dialog, the
  // message naming the files, then the question whether the invoices printed.
  dialogs_.AnswerPrint(true, answer);
  dialogs_.AnswerMessage(mrOk);  // where the copies went
  dialogs_.AnswerMessage(mrNo);
  // Clears the messages of earlier clicks, so that the exact count of two below covers this run
  // alone.
  dialogs_.ClearLog();
  dialog->btnOKClick(dialog);
  EXPECT_EQ(dialog->ModalResult(), mrCancel);
  EXPECT_EQ(count_jobs(), 3);
  {
    // One message names the three copies' files, before the question.
    const std::vector<ScriptedDialogs::Shown> shown = dialogs_.Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text.rfind("The report was printed to 3 files:", 0), 0u) << shown[0].text;
    for (const auto& job : std::filesystem::directory_iterator(pdf))
      EXPECT_NE(shown[0].text.find(job.path().string()), std::string::npos) << job.path();
    EXPECT_EQ(shown[1].text, kDidInvoicesPrint);
  }
  // The files exist by now, but the question was answered No, so both invoices stay unprinted and
  // will be picked up by the next run.
  EXPECT_EQ(PrintedFlags(), (std::vector<std::string>{"False", "False", "True"}));

  // The table held by another user: refused, nothing printed.
  TMOVARITable* other = Table("ARInv");
  other->Open();
  // The run holds two invoices and therefore needs the whole table, which this lock denies it. The
  // file count staying at 3 shows that the refusal comes before any printing.
  other->LockTable();
  answer.copies = 1;
  dialogs_.AnswerPrint(true, answer);
  dialog->btnOKClick(dialog);
  EXPECT_EQ(dialog->ModalResult(), mrCancel);
  EXPECT_EQ(dialogs_.Messages().back().text,
            "Unable to lock Invoices table... this table is being updated by another job.");
  EXPECT_EQ(count_jobs(), 3);
  other->UnlockTable();
  other->Close();
  // With the table free again the same run goes through, and this time Yes marks both invoices and
  // closes the window with mrOk.
  dialogs_.AnswerPrint(true, answer);
  dialogs_.AnswerMessage(mrOk);
  dialogs_.AnswerMessage(mrYes);
  dialog->btnOKClick(dialog);
  EXPECT_EQ(dialog->ModalResult(), mrOk);
  EXPECT_EQ(dialogs_.Messages().back().text, kDidInvoicesPrint);
  EXPECT_EQ(PrintedFlags(), (std::vector<std::string>{"True", "True", "True"}));
  delete dialog;

  // A reprint changes nothing and ends with Cancel.
  dialog = CreateForm<TfrmARInvoicesPrint>(Application);
  // The where line replaces the unprinted selection, so the printed invoice 3 can be chosen. It is
  // set before FormShow, as the window takes stock of its run there.
  dialog->SetWhereLine(SingleInvoicePrintWhere(3));
  dialog->SetCaption(PrintInvoiceCaption("10003", true));
  dialog->FormShow(dialog);
  dialogs_.AnswerPrint(true, answer);
  dialogs_.AnswerMessage(mrOk);
  dialogs_.ClearLog();
  dialog->btnOKClick(dialog);
  EXPECT_EQ(dialog->ModalResult(), mrCancel);
  // One message means that the question about marking was not asked, as the invoice is already
  // marked. With a single copy the text also speaks of one file.
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text.rfind("The report was printed to the file\r\r" + pdf, 0),
            0u);
  EXPECT_EQ(PrintedFlags(), (std::vector<std::string>{"True", "True", "True"}));
  delete dialog;
  // The printer registry outlives this test, so the replaced query is taken out again for later
  // ones.
  Printers().SetSystemPrinterQuery({});
}

}  // namespace
}  // namespace kt7::artest
