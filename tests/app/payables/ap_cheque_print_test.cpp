/*
 * Prints the waiting cheques of one bank and checks both the pages and the numbers written back to
 * the cheque table. TAPChequePrinting picks the cheques and holds the next number; Lock and the
 * first number come before the report's Prepare, which lays out the forms, and End closes the
 * work. The last test goes through the dialog instead, with scripted answers to each question, and
 * shows that the numbers are kept only when the user says that the forms came out right.
 */
#include "app/payables/ap_cheque_print.h"

#include <filesystem>

#include "app/payables/ap_cheque_rules.h"
#include "payables_fixture.h"
#include "platform/report/printers.h"

namespace kt7 {
namespace {

constexpr TDateTime kMar10 = 46091;

class APChequePrintTest : public payablestest::PayablesTest {
 protected:
  // Sets up three cheques of bank 1 waiting to be printed, and two more that must be passed over.
  // Only the first vendor has a second address line, which the address test below depends on.
  void SetUp() override {
    PayablesTest::SetUp();
    AppendRow(Open("Company"), {{"FiscalYear", 2026}, {"DefaultCurrencyID", 1}});
    AppendRow(Open("Currency"), {{"CurrencyID", 1}, {"CurrencyName", "Dollars"}});
    AppendRow(Open("Bank"), {{"BankID", 1}, {"BankName", "Main"}, {"CurrencyID", 1}});
    AppendRow(Open("Bank"), {{"BankID", 2}, {"BankName", "Other"}, {"CurrencyID", 1}});
    const char* names[] = {"Acme Supply", "Bolt Ltd", "Cog Inc"};
    for (int i = 0; i < 3; ++i)
      AppendRow(Open("Vendor"), {{"VendorID", 10000 + i},
                                 {"VendorNo", std::to_string(1001 + i)},
                                 {"VendorName", names[i]},
                                 {"AddressLine1", "1 Main St"},
                                 {"AddressLine2", i == 0 ? "Suite 5" : ""},
                                 {"City", "Springfield"},
                                 {"StateProv", "ON"},
                                 {"ZipCode", "K1A 0B1"},
                                 {"CurrencyID", 1}});
    // Cheques 1..3, one per vendor; the second pays 40 invoices, so its
    // stub runs over onto a second form.
    for (int c = 0; c < 3; ++c) {
      // One invoice fits on a form's stub and 40 do not, so the second cheque takes two forms. The
      // cheque amounts are 10.07 and 400.07, whose odd cents show up as 07/100 after the words.
      const int lines = c == 1 ? 40 : 1;
      AppendRow(Open("APCheq"), {{"ChequeID", c + 1},
                                 {"VendorID", 10000 + c},
                                 {"BankID", 1},
                                 {"ChequeDate", kMar10},
                                 {"GLYear", 2026},
                                 {"GLPeriod", 3},
                                 {"ChequeAmount", Currency::FromDouble(lines * 10.0 + 0.07)},
                                 {"Posted", false},
                                 {"Void", false},
                                 {"Reconciled", false}});
      for (int l = 0; l < lines; ++l) {
        // The numbers stay apart for each cheque: 0 for the first, 100 to 139 for the second and
        // 200 for the third.
        const int invoice = c * 100 + l;
        AppendRow(Open("APInv"), {{"APInvoiceID", invoice},
                                  {"VendorID", 10000 + c},
                                  {"InvoiceNo", "I" + std::to_string(invoice)},
                                  {"InvoiceDate", kMar10 - 5}});
        AppendRow(Open("APInvChq"), {{"APInvoiceID", invoice},
                                     {"ChequeID", c + 1},
                                     {"Seq", l + 1},
                                     {"PaymentAmount", Currency::FromInt(10)}});
      }
    }
    // A void cheque and a cheque of another bank are never printed.
    AppendRow(Open("APCheq"), {{"ChequeID", 9}, {"ChequeNo", 77}, {"BankID", 1}, {"Void", true}});
    AppendRow(Open("APCheq"),
              {{"ChequeID", 10}, {"VendorID", 10000}, {"BankID", 2}, {"ChequeAmount", Currency()}});
    lookups_->tblCurrency->Open();
    lookups_->tblBank->Open();
  }
  // Gives the number of each cheque by its id, with 0 for a cheque whose number is null, so 0 in
  // the checks below means not numbered.
  std::map<int, int> Numbers() {
    std::map<int, int> result;
    TMOVARITable* t = Table("APCheq");
    t->Open();
    for (t->First(); !t->Eof(); t->Next())
      result[t->FieldByName("ChequeID")->AsInteger()] =
          t->FieldByName("ChequeNo")->IsNull() ? 0 : t->FieldByName("ChequeNo")->AsInteger();
    t->Close();
    return result;
  }
};

// Starting at 501, the cheques go out by vendor name. Bolt Ltd's cheque is 502 and its second form
// uses up 503, so Cog Inc gets 504. Were the spoiled form not counted, the stored numbers would no
// longer match the preprinted ones.
TEST_F(APChequePrintTest, FormsAreNumberedInPayeeOrderAndAContinuationUsesUpAForm) {
  TAPChequePrinting printing(1);
  EXPECT_EQ(printing.Count(), 3);
  printing.Lock({});
  printing.NextChequeNo = 501;
  TrptAPCheque report(nullptr, printing, false);
  const TPageModel model = report.Prepare();
  printing.End();
  EXPECT_EQ(Numbers(), (std::map<int, int>{{1, 501}, {2, 502}, {3, 504}, {9, 77}, {10, 0}}));
  ASSERT_EQ(model.PageCount(), 4);
  const TReportPage& first = model.Page(1);
  EXPECT_NE(first.FindText("501"), nullptr);
  EXPECT_NE(first.FindText("***Ten***07/100 Dollars"), nullptr);
  EXPECT_NE(first.FindText("10 Mar 26"), nullptr);
  EXPECT_NE(first.FindText("Acme Supply"), nullptr);
  EXPECT_NE(first.FindText("Springfield, ON     K1A 0B1"), nullptr);
  EXPECT_NE(first.FindText("I0"), nullptr);
  EXPECT_EQ(first.FindText("***** VOID *****"), nullptr);
  // The continuation form of 502: its number and the VOID markings.
  const TReportPage& continued = model.Page(3);
  EXPECT_NE(continued.FindText("502"), nullptr);
  EXPECT_EQ(continued.TextsContaining("VOID").size(), 4u);
  EXPECT_NE(model.Page(4).FindText("504"), nullptr);
  // Without a second address line the city moves up a line.
  const PageText* city_acme = first.FindText("Springfield, ON     K1A 0B1");
  const PageText* city_cog = model.Page(4).FindText("Springfield, ON     K1A 0B1");
  ASSERT_TRUE(city_acme && city_cog);
  // The gap from the name down to the city is larger for Acme Supply, whose "Suite 5" line stands
  // between them.
  EXPECT_GT(city_acme->y - first.FindText("Acme Supply")->y,
            city_cog->y - model.Page(4).FindText("Cog Inc")->y);

  // Numbered cheques are no longer waiting, so a new object for the same bank finds none.
  TAPChequePrinting again(1);
  EXPECT_EQ(again.Count(), 0);
}

TEST_F(APChequePrintTest, InCanadaTheDatePrintsAsEightDigitBoxes) {
  TAPChequePrinting printing(1);
  printing.Lock({});
  printing.NextChequeNo = 1;
  TrptAPCheque report(nullptr, printing, true);
  const TPageModel model = report.Prepare();
  printing.End();
  const TReportPage& page = model.Page(1);
  EXPECT_NE(page.FindText("DATE"), nullptr);
  EXPECT_EQ(page.FindText("10 Mar 26"), nullptr);
  // "10032026" under "D D M M Y Y Y Y", one character a box, left to right.
  const PageText* date_label = page.FindText("DATE");
  ASSERT_NE(date_label, nullptr);
  std::vector<std::pair<double, std::string>> boxes;
  // The boxes are found by position: texts at exactly the height of the DATE label and to its
  // right. The items need not be stored in reading order, hence the sort by x before the digits
  // are joined.
  for (const PageItem& item : page.items)
    if (const auto* t = std::get_if<PageText>(&item))
      if (t->y == date_label->y && t->x > date_label->x) boxes.push_back({t->x, t->text});
  std::sort(boxes.begin(), boxes.end());
  std::string digits;
  for (const auto& [x, text] : boxes) digits += text;
  EXPECT_EQ(digits, "10032026");
}

TEST_F(APChequePrintTest, TheDialogAsksAndTakesTheNumbersBackWhenTheFormsFailed) {
  // An empty list of system printers keeps the test independent of the machine it runs on; the
  // output goes to the PDF printer, into the test's own folder.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  std::filesystem::create_directories(Folder("pdf"));
  Printers().SetPdfFolder(Folder("pdf"));
  auto* dialog = CreateForm<TfrmAPChequesPrint>(Application);
  EXPECT_EQ(dialog->Caption(), "Print AP Cheques");
  EXPECT_EQ(dialog->lblRecordCount->Caption(), "3 cheque(s) to be printed");
  // The first number is asked by an input box each time, empty at first;
  // Cancel, or a number that is none, leaves the dialog open unprinted.
  dialogs_.AnswerInput(false);
  dialog->btnOKClick(dialog);
  ASSERT_EQ(dialogs_.Log().size(), 1u);
  const ScriptedDialogs::Shown asked = dialogs_.Log().back();
  EXPECT_EQ(asked.kind, ScriptedDialogs::Kind::kInput);
  EXPECT_EQ(asked.caption, "KT7");
  EXPECT_EQ(asked.text, "Please enter the number of the first cheque...");
  EXPECT_EQ(asked.value, "");
  EXPECT_EQ(dialog->ModalResult(), mrNone);
  EXPECT_EQ(dialog->FindComponent("editFirstChequeNo"), nullptr);  // no box of its own
  dialogs_.AnswerInput(true, "-1");
  EXPECT_EQ(Raised([dialog] { dialog->btnOKClick(dialog); }), "'-1' is not a valid cheque no");
  dialogs_.AnswerInput(true, "5x");
  // Text that is not a number fails in another way than a negative one, so only the presence of
  // some message is checked.
  EXPECT_NE(Raised([dialog] { dialog->btnOKClick(dialog); }), "");
  EXPECT_EQ(dialog->ModalResult(), mrNone);
  for (const auto& shown : dialogs_.Log()) EXPECT_NE(shown.kind, ScriptedDialogs::Kind::kPrint);
  {
    // A form with the cheque window's name is enough to count as a conflict. The block destroys it
    // again at its end, so the next click is not stopped by it.
    std::unique_ptr<TForm> editor(new TForm(Application));
    editor->SetName(kAPChequeWindow);
    dialog->btnOKClick(dialog);
    EXPECT_EQ(dialogs_.Messages().back().text,
              "A conflicting program is running...\rPlease close 'AP Cheque' form");
  }
  dialogs_.AnswerInput(true, "501");
  PrintRequest answer;
  answer.printer = kPdfPrinterName;
  // Two copies are asked for to bring up the notice that refuses them, which is the first of the
  // three messages answered below.
  answer.copies = 2;
  dialogs_.AnswerPrint(true, answer);
  // The answers are used up in the order in which the messages appear, so these three lines must
  // keep the dialog's own order.
  dialogs_.AnswerMessage(mrOk);  // the copies notice
  dialogs_.AnswerMessage(mrOk);  // where the cheques' file went
  dialogs_.AnswerMessage(mrNo);  // the forms did not print right
  dialog->btnOKClick(dialog);
  EXPECT_EQ(dialog->ModalResult(), mrCancel);
  std::vector<std::string> texts = MessageTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), kMultipleCopiesRefused), texts.end());
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], PdfJobMessage({Printers().LastPdfJob()}));
  EXPECT_EQ(texts.back(), kChequesPrintedQuestion);
  // Answering No takes back the numbers that this printing had given out, and the cheques wait
  // again.
  EXPECT_EQ(Numbers()[1], 0);
  EXPECT_EQ(Numbers()[3], 0);

  // Choosing the bank counts the waiting cheques afresh, and all three are back.
  dialog->cboBankClick(dialog);
  EXPECT_EQ(dialog->lblRecordCount->Caption(), "3 cheque(s) to be printed");
  dialogs_.AnswerInput(true, "501");
  dialogs_.AnswerPrint(true, answer);
  dialogs_.AnswerMessage(mrOk);
  dialogs_.AnswerMessage(mrOk);
  dialogs_.AnswerMessage(mrYes);
  dialog->btnOKClick(dialog);
  EXPECT_EQ(dialog->ModalResult(), mrOk);
  // The second printing starts from 501 again, and with Yes the numbers stay, with the same gap at
  // 503.
  EXPECT_EQ(Numbers()[1], 501);
  EXPECT_EQ(Numbers()[3], 504);
  delete dialog;
  // The printer query is shared beyond this test, so the replacement is removed again at the end.
  Printers().SetSystemPrinterQuery({});
}

}  // namespace
}  // namespace kt7
