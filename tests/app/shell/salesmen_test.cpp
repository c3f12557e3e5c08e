/*
 * Checks the salesmen list, its editor and its printed report through the real forms, along with
 * the customer type list and a few other setup lists. Rows are usually placed through the
 * fixture's own table; the list then opens an editor, and the outcome is read back from the forms'
 * tables, the recorded messages or the prepared page. Message answers and handlers for modal
 * windows are set before the call that needs them, because that call does not return until the
 * window is closed. A second fixture controls which printers exist, for the tests that depend on
 * one.
 */
#include "app/shell/salesmen.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <cstdio>

#include "app/shell/customer_types.h"
#include "app/shell/dialer.h"
#include "app/shell/link_opener.h"
#include "app/shell/setup_reports.h"
#include "pdf_text.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"
#include "setup_support.h"

namespace kt7 {
namespace {

// The list forms belong to Application, so a test need not delete the list it opens.
class SalesmenTest : public shelltest::SetupListTest {
 protected:
  TfrmSalesmen* OpenList() {
    auto* list = CreateForm<TfrmSalesmen>(Application);
    list->Show();
    uitest::Activate(list);
    return list;
  }
  // This table is apart from the one inside the list and editor forms, so tests can add rows
  // without the windows and count what the windows saved.
  TMOVARITable* Salesmen() {
    TMOVARITable* t = Table("Salesman");
    t->Open();
    return t;
  }
};

TEST_F(SalesmenTest, ListFitsItsColumnsAndTwelveRowsAtEitherDensity) {
  // At 96 dpi this desktop's grid needs 4 pixels more than the rule's 426.
  for (const auto& [dpi, width] : {std::pair{96, 430}, std::pair{120, 530}}) {
    // The density is set before the list is created, so the form is built and measured at it.
    Screen()->SetPixelsPerInch(dpi);
    TfrmSalesmen* list = OpenList();
    EXPECT_EQ(list->ClientWidth(), width) << dpi;
    // Pending layout work has to run before the scroll bar's visibility means anything.
    uitest::ProcessEvents();
    EXPECT_FALSE(list->DBGrid1->View()->horizontalScrollBar()->isVisible()) << dpi;
    // Each of the twelve rows takes its own height plus one grid line.
    EXPECT_EQ(list->DBGrid1->ClientHeight(),
              12 * (list->DBGrid1->DefaultRowHeight() + list->DBGrid1->GridLineWidth()))
        << dpi;
    const int height = list->ClientHeight();
    // The size is first spoilt with 600 by 500, so the double click has to work out both the
    // fitted width and height again.
    list->SetClientSize(600, 500);
    list->Panel1DblClick(list);
    EXPECT_EQ(list->ClientWidth(), width);
    EXPECT_EQ(list->ClientHeight(), height);
    // Each pass needs a list created at its own density, so this one goes before the next is
    // opened.
    delete list;
  }
}

TEST_F(SalesmenTest, NewSalesmanWithOnlyALastNameIsNumberedAndNamedWithoutABlank) {
  TfrmSalesmen* list = OpenList();
  EXPECT_EQ(list->Caption(), "Salesmen");
  // Edit on an empty list makes a new record; Delete there asks nothing.
  list->mnuDeleteClick(list);
  EXPECT_TRUE(dialogs_.Messages().empty());
  list->mnuEditClick(list);
  auto* editor = OpenEditor<TfrmSalesman>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->tblSalesman->State(), dsInsert);
  EXPECT_EQ(editor->Caption(), "New Salesman");
  // The button follows the address: off while it is empty, on once one has been entered below.
  EXPECT_FALSE(editor->btnEmail->Enabled());
  Enter(editor->editLastName, "Smith");
  EXPECT_EQ(editor->Caption(), "Smith");
  Enter(editor->editEMail, "s@x.org");
  EXPECT_TRUE(editor->btnEmail->Enabled());
  uitest::Click(editor->btnOK);
  // No open editor means OK saved and closed it; a refused record would have kept it open.
  EXPECT_EQ(OpenEditor<TfrmSalesman>(), nullptr);
  // The text after << is evaluated only when the check fails, so the first message is not indexed
  // while the list is empty.
  EXPECT_TRUE(dialogs_.Messages().empty()) << MessageTexts()[0];
  // The first record of an empty table gets number 1, and the list stands on it after the save
  // without a search.
  EXPECT_EQ(list->tblSalesman->FieldByName("SalesmanID")->AsInteger(), 1);
  EXPECT_EQ(list->tblSalesman->FieldByName("FullName")->AsString(), "Smith");
  // The popup items follow the current record, which has an e-mail address but no phone number.
  EXPECT_TRUE(list->popEMail->Enabled());
  EXPECT_FALSE(list->popPhone->Enabled());

  std::vector<std::string> opened;
  // The opener is shared by the whole program and the replacement refers to a local vector, so the
  // old one is put back right after the click.
  TLinkOpener saved = LinkOpener();
  LinkOpener() = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  list->popEMail->Click();
  LinkOpener() = saved;
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:s@x.org"});

  // Ids go on from the largest, gaps included.
  TMOVARITable* rows = Salesmen();
  // The table now holds 1 and 7. The next number is 7 + 1 = 8, not the free 2.
  AppendRow(rows, {{"SalesmanID", 7}, {"LastName", "Brown"}, {"FirstName", "Al"}});
  list->mnuNewClick(list);
  editor = OpenEditor<TfrmSalesman>();
  TypeInto(editor->editFirstName, "Jane");
  Enter(editor->editLastName, "Smith");
  EXPECT_EQ(editor->Caption(), "Jane Smith");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(list->tblSalesman->FieldByName("SalesmanID")->AsInteger(), 8);
}

// The stored row has only a home phone, so of the two buttons checked one is enabled and the other
// is not.
TEST_F(SalesmenTest, EnterMovesOnAndPhoneButtonsDialTheirNumber) {
  TMOVARITable* rows = Salesmen();
  AppendRow(
      rows,
      {{"SalesmanID", 1}, {"LastName", "Smith"}, {"FirstName", "Jane"}, {"HomePhone", "555-0101"}});
  TfrmSalesmen* list = OpenList();
  list->mnuEditClick(list);
  auto* editor = OpenEditor<TfrmSalesman>();
  // The editor opens with the first name selected: what is typed replaces it.
  TypeInto(editor->editFirstName, "Janex");
  uitest::PressKey(Qt::Key_Return);  // moves on instead of pressing OK
  EXPECT_TRUE(editor->editLastName->Focused());
  EXPECT_EQ(OpenEditor<TfrmSalesman>(), editor);
  EXPECT_TRUE(editor->btnHomePhone->Enabled());
  EXPECT_FALSE(editor->btnCellular->Enabled());

  std::string dialled;
  // The handler must be in place before the button is clicked, as the dialer is modal. It notes
  // what the dialer was given and cancels it. The seen flag is not kept, because an empty text in
  // the last check would already show that the dialer never came up.
  shelltest::WhenModal(
      "frmDialer",
      [&](TForm* f) {
        auto* dialer = static_cast<TfrmDialer*>(f);
        dialled = dialer->ContactName + " " + dialer->PhoneNumber;
        dialer->btnCancel->Click();
      },
      std::make_shared<bool>(false));
  // The change is not saved yet, so the dialer gets the name as edited, "Janex Smith", and not the
  // stored "Jane Smith".
  editor->btnHomePhone->Click();
  EXPECT_EQ(dialled, "Janex Smith 555-0101");
}

// The first OK fails because both names are empty. The second fails because "jane SMITH" equals
// the stored "Jane Smith" when case is ignored. Each refusal leaves the editor open on its unsaved
// new record, and the focus ends on the first name.
TEST_F(SalesmenTest, RequiredNameAndDuplicates) {
  TMOVARITable* rows = Salesmen();
  AppendRow(rows, {{"SalesmanID", 1}, {"LastName", "Smith"}, {"FirstName", "Jane"}});
  TfrmSalesmen* list = OpenList();
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmSalesman>();
  TypeInto(editor->editJobTitle, "Rep");
  uitest::Click(editor->btnOK);
  TypeInto(editor->editFirstName, "jane");
  TypeInto(editor->editLastName, "SMITH");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Field 'Salesman Name' must have a value",
                                                      "Salesman Name must be unique"}));
  EXPECT_TRUE(editor->editFirstName->Focused());
  EXPECT_EQ(OpenEditor<TfrmSalesman>(), editor);
  EXPECT_EQ(editor->tblSalesman->State(), dsInsert);
}

TEST_F(SalesmenTest, ClosingAsksOnlyAfterTyping) {
  TMOVARITable* rows = Salesmen();
  AppendRow(rows, {{"SalesmanID", 1}, {"LastName", "Smith"}, {"FirstName", "Jane"}});
  TfrmSalesmen* list = OpenList();

  // Edit, untouched: closes without a question.
  list->mnuEditClick(list);
  auto* editor = OpenEditor<TfrmSalesman>();
  EXPECT_EQ(editor->Caption(), "Jane Smith");
  editor->Close();
  // Events are processed before the editor is looked up, so that a close which finishes later is
  // counted too.
  uitest::ProcessEvents();
  EXPECT_EQ(OpenEditor<TfrmSalesman>(), nullptr);
  EXPECT_TRUE(dialogs_.Messages().empty());

  // One key typed back still asks; Cancel keeps the change, No drops it.
  list->mnuEditClick(list);
  editor = OpenEditor<TfrmSalesman>();
  // The text ends as it began, so the question depends on typing having happened and not on a
  // comparison of values.
  TypeInto(editor->editJobTitle, "x");
  uitest::PressKey(Qt::Key_Backspace);
  dialogs_.AnswerMessage(mrCancel);
  editor->Close();
  ASSERT_EQ(MessageTexts(), std::vector<std::string>{"Do you want to save changes?"});
  // Cancel stops the close itself: the same editor is still there, and its record is still being
  // edited.
  EXPECT_EQ(OpenEditor<TfrmSalesman>(), editor);
  EXPECT_EQ(editor->tblSalesman->State(), dsEdit);
  dialogs_.AnswerMessage(mrNo);
  editor->Close();
  uitest::ProcessEvents();
  EXPECT_EQ(OpenEditor<TfrmSalesman>(), nullptr);

  // A new record with nothing typed is dropped silently.
  dialogs_.ClearLog();
  list->mnuNewClick(list);
  OpenEditor<TfrmSalesman>()->Close();
  uitest::ProcessEvents();
  EXPECT_TRUE(dialogs_.Messages().empty());
  // Only Jane Smith's row is left; the untouched new record was never stored.
  EXPECT_EQ(rows->RecordCount(), 1);

  // Yes saves.
  list->mnuNewClick(list);
  editor = OpenEditor<TfrmSalesman>();
  TypeInto(editor->editLastName, "Brown");
  dialogs_.AnswerMessage(mrYes);
  editor->Close();
  uitest::ProcessEvents();
  // The editor saved through another table, so this one is read again before counting Smith and
  // Brown.
  rows->Refresh();
  EXPECT_EQ(rows->RecordCount(), 2);
}

// Salesman 1 is used by a customer and salesman 2 by none, so the same command is refused for the
// first and succeeds for the second.
TEST_F(SalesmenTest, DeleteAsksAndRefusesASalesmanOfACustomer) {
  TMOVARITable* rows = Salesmen();
  AppendRow(rows, {{"SalesmanID", 1}, {"LastName", "Smith"}, {"FirstName", "Jane"}});
  AppendRow(rows, {{"SalesmanID", 2}, {"LastName", "Brown"}, {"FirstName", ""}});
  TMOVARITable* customers = Table("Customer");
  customers->Open();
  AppendRow(customers, {{"SalesmanID", 1}});
  TfrmSalesmen* list = OpenList();
  // Delete works on the list's current record, so the list is moved to the wanted row first.
  ASSERT_TRUE(list->tblSalesman->Locate("SalesmanID", 1, {}));
  dialogs_.AnswerMessage(mrCancel);
  EXPECT_THROW(list->mnuDeleteClick(list), EAbort);  // the silent abort
  dialogs_.AnswerMessage(mrOk);
  EXPECT_THROW(list->mnuDeleteClick(list), Exception);
  // Both attempts asked first. The refusal comes after the confirmation and as an exception, so it
  // is not among the messages.
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"Delete 'Jane Smith'?", "Delete 'Jane Smith'?"}));
  // EXPECT_THROW does not hand over the exception, so the delete is repeated here to read its
  // text.
  try {
    dialogs_.AnswerMessage(mrOk);
    list->mnuDeleteClick(list);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to delete 'Jane Smith'...\rCustomer(s) exist for this salesman");
  }
  ASSERT_TRUE(list->tblSalesman->Locate("SalesmanID", 2, {}));
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  rows->Refresh();
  EXPECT_EQ(rows->RecordCount(), 1);
}

// Goes through the same steps as for salesmen: a missing name, a duplicate that differs only in
// case, numbering from the largest id, and a refused delete.
TEST_F(SalesmenTest, CustomerTypesFollowThePattern) {
  TMOVARITable* types = Table("CusType");
  types->Open();
  AppendRow(types, {{"CustomerTypeID", 4}, {"TypeName", "Retail"}});
  TMOVARITable* customers = Table("Customer");
  customers->Open();
  AppendRow(customers, {{"CustomerTypeID", 4}});
  auto* list = CreateForm<TfrmCusTypes>(Application);
  list->Show();
  EXPECT_EQ(list->Caption(), "Customer Types");
  EXPECT_EQ(list->mnuListHelp->Caption(), "Customer Types &Help");
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmCusType>();
  EXPECT_EQ(editor->Caption(), "New Customer Type");
  uitest::Click(editor->btnOK);
  TypeInto(editor->editTypeName, "retail");
  uitest::Click(editor->btnOK);
  // The name is set in the record directly, not typed, and the third OK accepts it.
  editor->tblCusType->FieldByName("TypeName")->SetAsString("Trade");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Field 'Type Name' must have a value",
                                                      "Type Name must be unique"}));
  // The largest id was 4, so the new type gets 5, and the list stands on it. The list has to be
  // moved back to 4 for the delete below.
  EXPECT_EQ(list->tblCusType->FieldByName("CustomerTypeID")->AsInteger(), 5);
  ASSERT_TRUE(list->tblCusType->Locate("CustomerTypeID", 4, {}));
  dialogs_.AnswerMessage(mrOk);
  try {
    list->mnuDeleteClick(list);
    // Reached only if the delete raised nothing, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Unable to delete 'Retail'...\rCustomer(s) exist for this customer type");
  }
}

// All texts of a page, in drawing order.
std::vector<std::string> PageTexts(const TReportPage& page) {
  std::vector<std::string> texts;
  for (const PageText* text : page.Texts()) texts.push_back(text->text);
  return texts;
}

TEST_F(SalesmenTest, EveryPrintedListHasItsTitleAndColumns) {
  TMOVARITable* taxes = Table("Tax");
  taxes->Open();
  // Only the tax table gets a row here, so only that case expects values; the rate 7.0 is printed
  // as "7". The other cases look for the title and headings alone.
  AppendRow(taxes, {{"TaxID", 1}, {"TaxName", "GST"}, {"Rate", 7.0}, {"TaxCode", "G"}});
  // Taking the base class by rvalue reference accepts each temporary report without slicing it.
  // The page model is returned by value and outlives the report.
  const auto pages = [](TrptSetupList&& report) { return report.Prepare(); };
  const struct {
    TPageModel model;
    std::vector<std::string> texts;
  } cases[] = {
      {pages(TrptCusTypes(nullptr)), {"Customer Types", "Name"}},
      {pages(TrptTaxes(nullptr)), {"Taxes", "Name", "Rate", "Code", "Description", "GST", "7"}},
      {pages(TrptCurrencies(nullptr)), {"Currencies", "Name", "Exchange Rate"}},
  };
  for (const auto& c : cases) {
    // The page count is asserted first because page 1 is read straight after.
    ASSERT_EQ(c.model.PageCount(), 1);
    for (const std::string& t : c.texts)
      EXPECT_NE(c.model.Page(1).FindText(t), nullptr) << c.texts[0] << ": " << t;
    EXPECT_NE(c.model.Page(1).FindText("Page 1"), nullptr) << c.texts[0];
  }
}

TEST_F(SalesmenTest, PrintedListIsOrderedByLastAndFirstName) {
  TMOVARITable* rows = Salesmen();
  // Smith has the lower id and is added first, so neither order could put Brown ahead; only
  // sorting by name does.
  AppendRow(rows, {{"SalesmanID", 1}, {"LastName", "smith"}, {"FirstName", "Jane"}});
  AppendRow(rows, {{"SalesmanID", 2},
                   {"LastName", "Brown"},
                   {"FirstName", ""},
                   {"JobTitle", "Rep"},
                   {"BusinessPhone", "555-1234"},
                   {"BusinessPhoneExt", "12"}});
  TrptSalesmen report(nullptr);
  const TPageModel model = report.Prepare();
  ASSERT_EQ(model.PageCount(), 1);
  const std::vector<std::string> texts = PageTexts(model.Page(1));
  const std::vector<std::string> want = {"Salesmen", "Name",  "Job Title", "Phone",    "Ext.",
                                         "Notes",    "Brown", "Rep",       "555-1234", "12"};
  // Each text is looked for on its own, so this loop says nothing about order; the comparison of
  // positions below does.
  for (const std::string& t : want)
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
  const auto brown = std::find(texts.begin(), texts.end(), "Brown");
  const auto smith = std::find(texts.begin(), texts.end(), "Jane smith");
  // A missing name would give the end position, which comes after Brown and would let the order
  // check pass.
  ASSERT_NE(smith, texts.end());
  EXPECT_LT(brown, smith);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Page 1"), texts.end());
  // The time of printing changes with every run, so only the start of the text is compared.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.rfind("Printed at ", 0) == 0; }));
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

class SalesmenPrintTest : public shelltest::SetupListTest {
 protected:
  void SetUp() override {
    SetupListTest::SetUp();
    // An empty system list makes the tests independent of the printers on the machine, leaving the
    // PDF printer as the one that can be switched on or off.
    Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
    Printers().SetPdfFolder(Folder("pdf"));
  }
  void TearDown() override {
    // Printers() is shared between tests, so the PDF printer that a test switched off is enabled
    // again here.
    Printers().SetPdfPrinterEnabled(true);
    Printers().SetPdfFolder({});
    SetupListTest::TearDown();
  }
};

TEST_F(SalesmenPrintTest, WithoutAPrinterTheMessageAndNoReport) {
  Printers().SetPdfPrinterEnabled(false);
  auto* list = CreateForm<TfrmSalesmen>(Application);
  // Counted after the list is created, so an unchanged number at the end means that no preview
  // window was left behind.
  const int forms = Application->FormCount();
  try {
    list->mnuPrintClick(list);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "You do not have a default printer defined.\r\rTo preview or print reports a "
              "printer must be defined, though not necessarily attached.");
  }
  EXPECT_EQ(Application->FormCount(), forms);
}

TEST_F(SalesmenPrintTest, PrintedOnThePdfPrinterWithThePinnedClock) {
  TMOVARITable* rows = Table("Salesman");
  rows->Open();
  AppendRow(rows,
            {{"SalesmanID", 1}, {"LastName", "Smith"}, {"FirstName", ""}, {"JobTitle", "Rep"}});
  // The clock is fixed before Prepare, which puts the time of printing into the page.
  FixedClock clock(EncodeDate(2026, 12, 13) + EncodeTime(9, 30, 0, 0));
  TrptSalesmen report(nullptr);
  const TPageModel model = report.Prepare();
  const auto printed = model.Page(1).TextsContaining("Printed at ");
  ASSERT_EQ(printed.size(), 1u);
  // Only the year and "9:30" are looked for, so the check does not depend on the full date format.
  EXPECT_NE(printed[0]->text.find("2026"), std::string::npos) << printed[0]->text;
  EXPECT_NE(printed[0]->text.find("9:30"), std::string::npos) << printed[0]->text;

  // With no system printers the job goes to the PDF printer, and its text is then read back to
  // show that the prepared page reached the output.
  report.Print();
  const std::string text = testsupport::PdfText(Printers().LastPdfJob());
  for (const char* part : {"Salesmen", "Job Title", "Smith", "Rep", "Page 1", "Printed at"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

}  // namespace
}  // namespace kt7
