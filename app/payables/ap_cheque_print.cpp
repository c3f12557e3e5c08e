// Cheque printing (see ap_cheque_print.h). The form's layout, in
// millimetres from the top left of each band (every item 4.5 mm high):
//
//   band            item               left   top    width  content
//   Header (97.1)   lblHChequeNo       179.9  13.2   19.3   number continued
//                   lblHChequeAmount1   16.9  31.0   26.5   ***** VOID *****
//                   lblHChequeDate     132.3  42.3   18.5   *** VOID ***
//                   lblHChequeAmount   164.0  42.3   26.5   ***** VOID *****
//                   lblHVendorName      18.0  47.4   79.4   ********** VOID **********
//   Master (97.1)   lblChequeNo        179.9  13.2   19.3   ChequeNo
//                   lblDate (Canada)   137.6  23.5    9.3   DATE
//                   lblDate1..8        156.1 +5.29   23.5   digits ddmmyyyy
//                   lblChequeAmount     27.5  31.0   27.3   words and currency
//                   txtChequeDate      132.3  42.3   18.5   ChequeDate (not Canada)
//                   txtChequeAmount    164.0  42.3   26.5   ChequeAmount
//                   payee lines         15.9  47.4.. 79.4   name, address, city, country
//   QRSubDetail1    invoice no.          7.9   0     23.5   InvoiceNo
//   (4.5)           invoice date        31.8   0     18.3   InvoiceDate
//                   payment             50.3   0     26.2   PaymentAmount
#include "app/payables/ap_cheque_print.h"

#include <QLocale>

#include "app/common/company_tables.h"
#include "app/common_ui/batch_posting_dialogs.h"
#include "app/payables/amount_in_words.h"
#include "app/payables/ap_cheque_rules.h"
#include "app/payables/ap_list_support.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_table.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// Prints one bank's unnumbered cheques on pre-printed forms and writes each number to APCheq as
// its form is prepared. The dialog opens a run for the chosen bank, asks for the first number and
// the printer, locks APCheq, then lets the report walk the run's query. Run and report share that
// query's current row: the band events number it through the run, and NextChequeNo carries the
// count across cheques and continuation forms. Lock must come before any numbering, because it
// opens the table the numbers go to. The user's answer afterwards decides whether the numbers
// stay, and End then releases the table.
constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";
constexpr double kItemHeight = 4.5;

// Positions are in millimetres from the band's top left. Auto-size starts off, so the box keeps
// the given width unless the caller turns it on afterwards.
TReportLabel* FormLabel(TReportBand* band, const char* name, double left, double top, double width,
                        const std::string& caption = {}, bool right = false) {
  auto* label = new TReportLabel(band);
  label->SetName(name);
  label->SetCaption(caption);
  label->SetAutoSize(false);
  label->SetWordWrap(false);
  label->SetBounds(Mm(left), Mm(top), Mm(width), Mm(kItemHeight));
  if (right) label->SetAlignment(TReportAlignment::taRightJustify);
  return label;
}

TReportDBText* FormField(TReportBand* band, TDataSet* data, const char* field, double left,
                         double top, double width, bool right = false) {
  auto* text = new TReportDBText(band);
  text->SetDataSet(data);
  text->SetDataField(field);
  text->SetAutoSize(false);
  text->SetWordWrap(false);
  text->SetBounds(Mm(left), Mm(top), Mm(width), Mm(kItemHeight));
  if (right) text->SetAlignment(TReportAlignment::taRightJustify);
  return text;
}

}  // namespace

// Qt gives the territory's English name, which the dialog compares with the exact text "Canada".
std::function<std::string()> ChequeLocaleCountry = [] {
  return QLocale::territoryToString(QLocale::system().territory()).toStdString();
};

// ---- the run

TAPChequePrinting::TAPChequePrinting(int32_t bank_id, const std::string& session_name,
                                     const std::string& database_name)
    : owner_(std::make_unique<TComponent>()) {
  query_ = new TMOVARIQuery(owner_.get());
  query_->SetName("qryAPCheq");
  query_->SetSessionName(session_name);
  query_->SetDatabaseName(database_name);
  // The inner join drops cheques that have no vendor row. ResetNumbers walks this same open result
  // again after the print, so it relies on rows staying in it once they have a number.
  query_->SQL().SetText(
      "SELECT C.*, V.VendorNo, V.VendorName, V.AddressLine1, V.AddressLine2, V.City, "
      "V.StateProv, V.ZipCode, V.Country, V.CurrencyID FROM APCheq C \n"
      "INNER JOIN Vendor V ON C.VendorID = V.VendorID\n"
      "WHERE (C.ChequeNo IS NULL) AND (BankID=:SelectedBankID)\n"
      "ORDER BY V.VendorName, V.VendorNo\n");
  query_->ParamByName("SelectedBankID")->SetAsInteger(bank_id);
  query_->Open();
  for (query_->First(); !query_->Eof(); query_->Next()) ++count_;
  query_->First();
  // Only created here; Lock opens it. Numbers are written through this table, found by ChequeID,
  // and not through the joined query.
  cheques_ = NewCompanyTable(owner_.get(), "APCheq", session_name, database_name);
}

TAPChequePrinting::~TAPChequePrinting() {
  End();
}

void TAPChequePrinting::Lock(const TLockRetryQuestion& retry) {
  // The table is opened for the lock. If the lock is finally refused it is closed again and
  // locked_ stays false, so End finds nothing to release.
  cheques_->Open();
  try {
    LockTableWithRetry(*cheques_, kAPCheqPrintLockRefused, retry);
  } catch (...) {
    cheques_->Close();
    throw;
  }
  locked_ = true;
}

void TAPChequePrinting::NumberCurrent() {
  // The query's current row names the cheque, so the report must stand on the cheque being
  // printed. A missing row throws before a number is used.
  if (!cheques_->FindKey({query_->FieldByName("ChequeID")->Value()}))
    throw Exception("Cheque not found");
  cheques_->Edit();
  cheques_->FieldByName("ChequeNo")->SetAsInteger(NextChequeNo);
  cheques_->Post();
  // Counted up only after the post succeeded: with 1001 next, the cheque gets 1001 and 1002 is
  // next, while a failed post leaves 1001 unused.
  ++NextChequeNo;
}

// Walks the whole query, so it also works after a print that stopped halfway: cheques not reached
// are simply cleared again. A row no longer found is passed over but still counted, so progress
// ends at Count().
void TAPChequePrinting::ResetNumbers(const std::function<void(int done)>& progress) {
  int done = 0;
  for (query_->First(); !query_->Eof(); query_->Next()) {
    if (cheques_->FindKey({query_->FieldByName("ChequeID")->Value()})) {
      cheques_->Edit();
      cheques_->FieldByName("ChequeNo")->Clear();
      cheques_->Post();
    }
    if (progress) progress(++done);
  }
}

// Does nothing when the table is closed, which makes a second call harmless after a normal end. A
// half-made edit is cancelled first, and the flush comes before the unlock so that the numbers are
// written out before another job can take the table.
void TAPChequePrinting::End() noexcept {
  try {
    if (cheques_->Active()) {
      if (cheques_->State() != dsBrowse) cheques_->Cancel();
      cheques_->FlushBuffers();
      if (locked_) cheques_->UnlockTable();
      cheques_->Close();
    }
  } catch (...) {
    // what was numbered stays numbered; the print's own error is the one to show
  }
  locked_ = false;
}

// ---- the form

TrptAPCheque::TrptAPCheque(TComponent* owner, TAPChequePrinting& printing, bool canada)
    : TReport(owner), printing_(printing), canada_(canada) {
  ReportTitle = "AP Cheque";
  Page.PaperSize = TPaperSize::Letter;
  // Letter is 279.4 mm tall, so these margins leave 251.46 mm. A 97.1 mm cheque band leaves 154.36
  // mm for the stub, which is room for 34 lines of 4.5 mm.
  Page.TopMargin = Mm(12.7);
  Page.BottomMargin = Mm(15.24);
  Page.LeftMargin = Page.RightMargin = Mm(3.048);
  TMOVARIQuery* q = printing.Cheques();
  SetDataSet(q);
  // Master's BeforePrint looks up the currency's name here, so the table has to be open before
  // printing.
  if (!dmLookUps->tblCurrency->Active()) dmLookUps->tblCurrency->Open();
  if (auto* date = dynamic_cast<TDateTimeField*>(q->FindField("ChequeDate")))
    date->DisplayFormat = "dd mmm yy";
  // In Canada the mask is cleared. Elsewhere 1234.5 prints as 1,234.50, and a negative amount
  // stands in parentheses.
  if (auto* amount = dynamic_cast<TFloatField*>(q->FindField("ChequeAmount")))
    amount->DisplayFormat = canada ? "" : kAmountMask;
  dsAPCheq = new TDataSource(this);
  dsAPCheq->SetDataSet(q);
  tblAPInv = NewPayablesTable(this, "tblAPInv", "APInv.DAT");
  tblAPInv->SetReadOnly(true);
  tblAPInv->Open();
  tblAPInvChq = NewPayablesTable(this, "tblAPInvChq", "APInvChq.DAT");
  tblAPInvChq->SetReadOnly(true);
  // The table's own fields are added first, then two lookup fields that fetch the invoice's number
  // and date from tblAPInv by APInvoiceID. All of them are set up before the table opens.
  AddSchemaFields(tblAPInvChq, "APInvChq");
  AddLookupField(tblAPInvChq, "InvoiceNo", ftString, 10, tblAPInv, "APInvoiceID", "InvoiceNo");
  AddLookupField(tblAPInvChq, "InvoiceDate", ftDate, 0, tblAPInv, "APInvoiceID", "InvoiceDate");
  if (auto* date = dynamic_cast<TDateTimeField*>(tblAPInvChq->FieldByName("InvoiceDate")))
    date->DisplayFormat = "dd mmm yy";
  if (auto* amount = dynamic_cast<TFloatField*>(tblAPInvChq->FieldByName("PaymentAmount")))
    amount->DisplayFormat = kAmountMask;
  tblAPInvChq->SetIndexName("ChequeIDSeq");
  // Ties the lines to the query's current cheque: when the report moves to the next cheque, the
  // table narrows to the lines with that ChequeID.
  tblAPInvChq->SetMasterSource(dsAPCheq);
  tblAPInvChq->SetMasterFields("ChequeID");
  tblAPInvChq->Open();

  Header = new TReportBand(this, TBandType::rbPageHeader);
  Header->SetName("Header");
  Header->SetHeight(Mm(97.1));
  // Left empty here; Master fills it for each cheque, so a continuation form shows the number of
  // the cheque it continues.
  lblHChequeNo = FormLabel(Header, "lblHChequeNo", 179.9, 13.2, 19.3, "", true);
  FormLabel(Header, "lblHChequeAmount1", 16.9, 31.0, 26.5, "***** VOID *****", true);
  FormLabel(Header, "lblHChequeDate", 132.3, 42.3, 18.5, "*** VOID ***");
  FormLabel(Header, "lblHChequeAmount", 164.0, 42.3, 26.5, "***** VOID *****", true);
  FormLabel(Header, "lblHVendorName", 18.0, 47.4, 79.4, "********** VOID **********");
  // A continuation form prints only when the stub ran over: it uses up a
  // form, whose number is then skipped.
  Header->BeforePrint = [this](TReportBand*, bool& print) {
    // lines_ is above zero only if stub lines came out since the last cheque or continuation
    // began. Take cheque 1001 with 40 lines: 1002 is next, its second form skips that, and the
    // following cheque gets 1003.
    print = lines_ > 0;
    if (print) printing_.SkipForm();
    // Counting starts afresh on this form, so another continuation needs further lines to have
    // printed here.
    lines_ = 0;
  };

  Master = new TReportBand(this, TBandType::rbDetail);
  Master->SetName("Master");
  Master->SetHeight(Mm(97.1));
  lblChequeNo = FormLabel(Master, "lblChequeNo", 179.9, 13.2, 19.3, "", true);
  // The caption prints whole at any font: free paper lies up to the digits.
  TReportLabel* date_caption = FormLabel(Master, "lblDate", 137.6, 23.5, 9.3, "DATE");
  date_caption->SetAutoSize(true);
  date_caption->SetEnabled(canada);
  static const char* const kDateLetters[] = {"D", "D", "M", "M", "Y", "Y", "Y", "Y"};
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i + 1);
    // The digits stand 5.29 mm apart, from 156.1 mm for the first to 193.13 mm for the eighth,
    // each above its format letter.
    lblDate[i] = FormLabel(Master, ("lblDate" + n).c_str(), 156.1 + 5.29 * i, 23.5, 2.1);
    lblDate[i]->SetEnabled(canada);
    // One character each: sized to it, so no font clips it.
    lblDate[i]->SetAutoSize(true);
    TReportLabel* letter = FormLabel(Master, ("lblDateFormat" + n).c_str(), 156.1 + 5.29 * i, 28.0,
                                     3.2, kDateLetters[i]);
    letter->SetAutoSize(true);
    letter->SetEnabled(canada);
  }
  lblChequeAmount = FormLabel(Master, "lblChequeAmount", 27.5, 31.0, 27.3);
  // The words can be far longer than the 27.3 mm given, so the label grows with its text.
  lblChequeAmount->SetAutoSize(true);
  // Enabled exactly when the digit boxes are not, so a cheque shows its date in one form only.
  FormField(Master, q, "ChequeDate", 132.3, 42.3, 18.5)->SetEnabled(!canada);
  FormField(Master, q, "ChequeAmount", 164.0, 42.3, 26.5, true);
  FormField(Master, q, "VendorName", 15.9, 47.4, 79.4);
  FormField(Master, q, "AddressLine1", 15.9, 51.9, 79.4);
  FormField(Master, q, "AddressLine2", 15.9, 56.4, 21.2);
  // A label and not a data field, because its text is joined from three fields. Like the country
  // below, it moves up when the second address line is empty.
  TReportLabel* city = FormLabel(Master, "txtCityStateZip", 15.9, 60.9, 79.4);
  TReportDBText* country = FormField(Master, q, "Country", 15.9, 65.4, 79.4);
  Master->BeforePrint = [this, q, city, country](TReportBand*, bool&) {
    // Must come before NewPage: the new page's Header reads lines_, and a count left from the
    // previous cheque would print a VOID form and use up a number.
    lines_ = 0;
    // Every cheque begins its own form.
    if (begun_ > 0) NewPage();
    // Zero for the first cheque, which therefore starts on the page already open instead of
    // leaving a blank form.
    ++begun_;
    // Read before NumberCurrent, which moves NextChequeNo on; read afterwards, the form would show
    // the next cheque's number.
    const int number = printing_.NextChequeNo;
    printing_.NumberCurrent();
    lblChequeNo->SetCaption(std::to_string(number));
    lblHChequeNo->SetCaption(std::to_string(number));
    const TField* amount = q->FieldByName("ChequeAmount");
    const Variant currency = dmLookUps->tblCurrency->Lookup(
        "CurrencyID", q->FieldByName("CurrencyID")->Value(), "CurrencyName");
    // An empty amount is worded as zero.
    lblChequeAmount->SetCaption(
        AmountInWords(100, amount->IsNull() ? Currency() : amount->AsCurrency()) + " " +
        VarToStr(currency));
    city->SetCaption(ChequeCityLine(q->FieldByName("City")->AsString(),
                                    q->FieldByName("StateProv")->AsString(),
                                    q->FieldByName("ZipCode")->AsString()));
    // Without a second address line the city takes its place at 56.4 mm and the country follows at
    // 60.9 mm. Both tops are set for every cheque, since the same items are reused and would keep
    // the last cheque's position.
    const bool short_address = q->FieldByName("AddressLine2")->AsString().empty();
    city->SetTop(Mm(short_address ? 56.4 : 60.9));
    country->SetTop(Mm(short_address ? 60.9 : 65.4));
    if (canada_) {
      const TField* date = q->FieldByName("ChequeDate");
      // Always eight characters, as the loop below needs: 5 March 2024 gives 05032024, one digit
      // per label, and a missing date gives eight blanks.
      const std::string digits =
          date->IsNull() ? std::string(8, ' ') : FormatDateTime("ddmmyyyy", date->AsDateTime());
      for (int i = 0; i < 8; ++i) lblDate[i]->SetCaption(std::string(1, digits[i]));
    }
  };

  QRSubDetail1 = new TReportSubDetail(this);
  QRSubDetail1->SetName("QRSubDetail1");
  QRSubDetail1->SetDataSet(tblAPInvChq);
  QRSubDetail1->SetHeight(Mm(kItemHeight));
  FormField(QRSubDetail1, tblAPInvChq, "InvoiceNo", 7.9, 0, 23.5);
  FormField(QRSubDetail1, tblAPInvChq, "InvoiceDate", 31.8, 0, 18.3);
  FormField(QRSubDetail1, tblAPInvChq, "PaymentAmount", 50.3, 0, 26.2, true);
  QRSubDetail1->AfterPrint = [this](TReportBand*, bool printed) {
    // Feeds Header's test for a stub that ran over; a line that was not printed does not count.
    if (printed) ++lines_;
  };
}

// ---- the dialog

TfrmAPChequesPrint::TfrmAPChequesPrint(TComponent* owner) : TForm(owner) {
  SetUpDialog(this, kAPChequesPrintWindow, "Print AP Cheques", 300, 124);
  UseDesktopFont();
  if (!dmLookUps->tblCurrency->Active()) dmLookUps->tblCurrency->Open();
  if (!dmLookUps->tblBank->Active()) dmLookUps->tblBank->Open();
  dmLookUps->tblBank->Refresh();
  NewLabel(this, "lblBank", "Bank:", 12, 14, 60, 16);
  cboBank = new TComboBox(this);
  cboBank->SetName("cboBank");
  cboBank->SetParent(this);
  cboBank->SetStyle(TComboBoxStyle::csDropDownList);
  cboBank->SetBounds(80, 10, 208, 22);
  lblRecordCount = NewLabel(this, "lblRecordCount", "", 12, 42, 276, 16);
  std::tie(ProgressBar1, btnOK, btnCancel) =
      NewProgressRow(this, {.left = 12, .top = 68, .width = 276, .height = 14, .buttons_top = 92});
  btnCancel->SetModalResult(mrCancel);
  FitCaptions(this);

  // The banks in name order; the first of the company's currency chosen.
  std::vector<std::string> names;
  int chosen = 0;
  TMOVARITable* banks = dmLookUps->tblBank;
  // Names and ids are collected in step, so an index in the combo box is also the index in
  // bank_ids_.
  for (banks->First(); !banks->Eof(); banks->Next()) {
    names.push_back(banks->FieldByName("BankName")->AsString());
    bank_ids_.push_back(banks->FieldByName("BankID")->AsInteger());
  }
  TMOVARITable* company = NewPayablesTable(this, "", "Company.DAT");
  company->SetReadOnly(true);
  company->Open();
  company->First();
  const TField* currency = company->FieldByName("DefaultCurrencyID");
  // Without a default currency this is 0, the search is skipped and the first bank stays chosen.
  const int default_currency = currency->IsNull() ? 0 : currency->AsInteger();
  if (default_currency >= 1) {
    int i = 0;
    // Walks the banks in the same order as the loop above, which is what makes i a valid combo
    // index. The first match wins.
    for (banks->First(); !banks->Eof(); banks->Next(), ++i) {
      const TField* c = banks->FieldByName("CurrencyID");
      if (!c->IsNull() && c->AsInteger() == default_currency) {
        chosen = i;
        break;
      }
    }
  }
  company->Close();
  cboBank->SetItems(names);
  if (!names.empty()) cboBank->SetItemIndex(chosen);
  // Attached after the list is filled, so filling it cannot reach cboBankClick; the first bank is
  // opened explicitly below.
  cboBank->OnChange = [this](TObject* s) { cboBankClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  OpenBank();
}

TfrmAPChequesPrint::~TfrmAPChequesPrint() = default;

void TfrmAPChequesPrint::OpenBank() {
  const int index = cboBank->ItemIndex();
  // No choice, or an index outside the list, is opened as bank 0.
  const int32_t bank = index >= 0 && index < static_cast<int>(bank_ids_.size())
                           ? bank_ids_[static_cast<size_t>(index)]
                           : 0;
  // Replacing the run destroys the previous one, whose destructor calls End.
  printing_ = std::make_unique<TAPChequePrinting>(bank);
  lblRecordCount->SetCaption(std::to_string(printing_->Count()) + " cheque(s) to be printed");
}

void TfrmAPChequesPrint::cboBankClick(TObject*) {
  HourglassCursor wait;
  OpenBank();
}

void TfrmAPChequesPrint::btnOKClick(TObject*) {
  // Keeps the dialog open by default: cancelling the number or printer question, or an invalid
  // entry, leaves the user here to try again.
  SetModalResult(mrNone);
  // With no banks at all there is nothing to choose, so that case falls through to the empty count
  // below.
  if (!bank_ids_.empty() && cboBank->ItemIndex() < 0) {
    FocusControl(cboBank);
    throw Exception("Choose an item from the list");
  }
  if (printing_->Count() == 0) {
    SetModalResult(mrCancel);
    return;
  }
  if (RefuseWhileEditorOpen(kAPChequeWindow, "AP Cheque")) {
    SetModalResult(mrCancel);
    return;
  }
  // The number of the first form in the printer, asked each time.
  InputRequest first{.caption = ApplicationTitle(),
                     .prompt = "Please enter the number of the first cheque...",
                     .value = ""};
  if (!Dialogs().InputQuery(first)) return;
  // Throws on a bad number while nothing is locked or written yet.
  printing_->NextChequeNo = ReadFirstChequeNo(first.value);

  PrintRequest request;
  request.printers = Printers().Names();
  request.printer = Printers().DefaultPrinter();
  if (!Dialogs().Print(request)) return;
  // Only a notice: the print goes on with Copies set to 1, since each form bears its own number.
  if (request.copies > 1)
    Application->MessageBox(kMultipleCopiesRefused, "", TMsgDlgType::mtInformation, mbOK);

  try {
    // Taken after all the questions above, so APCheq is not locked while those dialogs wait for an
    // answer.
    printing_->Lock(RetryCancelQuestion());
  } catch (const std::exception& e) {
    SetModalResult(mrCancel);
    Application->HandleException(e);
    return;
  }
  // Set before printing, so a failed print still ends as OK unless the user asks for the numbers
  // back.
  SetModalResult(mrOk);
  try {
    {
      HourglassCursor wait;
      // The bar moves only while numbers are being taken back, one step per cheque.
      ProgressBar1->SetMax(printing_->Count());
      TrptAPCheque report(nullptr, *printing_, ChequeLocaleCountry() == "Canada");
      report.PrinterSettings.PrinterName = request.printer;
      report.PrinterSettings.Copies = 1;
      report.Print();
    }
    lblRecordCount->SetCaption("");
  } catch (const std::exception& e) {
    // The numbers given so far are still asked about below.
    Application->HandleException(e);
  }
  try {
    // APCheq stays locked while this question is open, so the numbers can still be taken back
    // under the same lock. Any answer but Yes resets them.
    if (Application->MessageBox(kChequesPrintedQuestion, "", TMsgDlgType::mtConfirmation,
                                mbYesNo) != mrYes) {
      SetModalResult(mrCancel);
      lblRecordCount->SetCaption("Resetting cheque(s)");
      ProgressBar1->SetPosition(0);
      printing_->ResetNumbers([this](int done) { ProgressBar1->SetPosition(done); });
    }
  } catch (...) {
    // Releases the lock before the error goes on; otherwise it would last until the run is
    // replaced or the dialog is destroyed.
    printing_->End();
    throw;
  }
  printing_->End();
}

}  // namespace kt7
