// The bank book window (see bank_book_window.h), thin over bank_book.h.
#include "app/payables/bank_book_window.h"

#include <QFontMetrics>
#include <QTableWidget>
#include <algorithm>
#include <cmath>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common_ui/ledger_totals_controls.h"
#include "app/payables/bank_book.h"
#include "app/payables/bank_rec_window.h"
#include "app/payables/bank_rules.h"
#include "app/payables/banks.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {

// Both tables are owned by the local component and are gone when the function returns; only the id
// leaves it.
Variant CompanyDefaultBankID() {
  TComponent scratch;
  TMOVARITable* company = NewPayablesTable(&scratch, "", "Company.DAT");
  company->SetReadOnly(true);
  company->Open();
  company->First();
  const TField* currency = company->FieldByName("DefaultCurrencyID");
  const int default_currency = currency->IsNull() ? 0 : currency->AsInteger();
  if (default_currency < 1) return Variant::Null();
  TMOVARITable* banks = NewPayablesTable(&scratch, "", "Bank.DAT");
  banks->SetReadOnly(true);
  const int id = DefaultBankID(*banks, default_currency);
  // A missing bank is returned as Null, which the bank box takes as no choice and
  // mnuRefreshClick() answers by doing nothing.
  return id == 0 ? Variant::Null() : Variant(id);
}

TfrmBankBook::TfrmBankBook(TComponent* owner) : TForm(owner) {
  SetName(kBankBookWindow);
  SetCaption("Bank Book");
  SetHelpContext(340);
  // The bank table feeds the box's list and is also where mnuRefreshClick() looks up the ledger
  // account, so it has to be open before either is used.
  if (!dmLookUps->tblBank->Active()) dmLookUps->tblBank->Open();
  qryGLHist = new TMOVARIQuery(this);
  qryGLHist->SetName("qryGLHist");
  qryGLHist->SetSessionName(kCompanySessionName);
  qryGLHist->SetDatabaseName(kCompanyDatabaseName);
  qryGLHist->SQL().SetText(kBankBookSQL);

  auto* menu = new TMainMenu(this);
  TMenuItem* bar = menu->Items();
  TMenuItem* file = AddMenuItem(this, bar, "mnuFile", "&File");
  TMenuItem* exit = AddMenuItem(this, file, "mnuExit", "E&xit");
  TMenuItem* view = AddMenuItem(this, bar, "mnuView", "&View");
  mnuRefresh = AddMenuItem(this, view, "mnuRefresh", "&Refresh");
  mnuRefresh->SetShortCut(ShortCut(VK_F5, {}));
  TMenuItem* help = AddMenuItem(this, bar, "mnuHelp", "&Help");
  TMenuItem* book_help = AddMenuItem(this, help, "mnuBankBookHelp", "Bank Book &Help");
  SetMenu(menu);

  TPanel* panel = NewToolBarPanel(this, 34);
  cboBank = new TDBLookupComboBox(this);
  cboBank->SetName("cboBank");
  cboBank->SetParent(panel);
  cboBank->SetListSource(dmLookUps->dsBank);
  cboBank->SetKeyField("BankID");
  cboBank->SetListField("BankName");
  cboBank->SetBounds(6, 6, 220, 22);

  StringGrid1 = new TStringGrid(this);
  StringGrid1->SetName("StringGrid1");
  StringGrid1->SetParent(this);
  StringGrid1->SetAlign(TAlign::alClient);
  StringGrid1->SetColCount(5);
  StringGrid1->SetRowCount(2);
  StringGrid1->SetFixedCols(0);
  StringGrid1->SetFixedRows(1);
  StringGrid1->SetOptions({goRowSelect, goColSizing});
  // Must come before the font metrics are taken below, or the columns would be measured in a
  // different font from the one they are drawn in.
  UseDesktopFont();
  const double scale = ProgramScreenScale();
  const char* titles[] = {"Date", "Chq/Deposit", "Description", "Amount", "Balance"};
  const int widths[] = {58, 75, 278, 82, 82};
  // A date, an amount and a balance show whole at this desktop's font: the
  // widest date and 999,999,999.99 either way, measured.
  const QFontMetrics metrics = StringGrid1->Table()->fontMetrics();
  auto room = [&metrics](const std::string& text) {
    return metrics.horizontalAdvance(QString::fromStdString(text)) + 8;
  };
  // Month names differ in width, so all twelve are measured. Day 28 exists in every month, and
  // with the year 88 it gives two-digit numbers throughout.
  int date_room = 0;
  for (int month = 1; month <= 12; ++month)
    date_room = std::max(date_room, room(FormatDateTime("dd mmm yy", EncodeDate(2088, month, 28))));
  // Both signs are measured because the mask writes negative amounts in parentheses, which take
  // extra room.
  const int amount_room = std::max(room(FormatFloat(kBankMoneyMask, 999999999.99)),
                                   room(FormatFloat(kBankMoneyMask, -999999999.99)));
  // The zeros leave the cheque and description columns without a measured minimum; only their
  // scaled width and their title count.
  const int needed[] = {date_room, 0, 0, amount_room, amount_room};
  int total = 0;
  // Each column takes the largest of its scaled design width, its measured need and its title. At
  // a scale of 1.5 the date column starts from 58 * 1.5 = 87 pixels and grows only if a date or
  // the title needs more.
  for (int i = 0; i < 5; ++i) {
    StringGrid1->SetCells(i, 0, titles[i]);
    // Every title shows whole too ("Chq/Deposit" is wider than its numbers).
    const int w =
        std::max({static_cast<int>(std::lround(widths[i] * scale)), needed[i], room(titles[i])});
    StringGrid1->SetColWidths(i, w);
    total += w;
  }
  StringGrid1->SetDefaultRowHeight(static_cast<int>(std::lround(17 * scale)));
  SetClientSize(total + 5 + static_cast<int>(std::lround(16 * scale)) + 4, 300);

  OnShow = [this](TObject* s) { FormShow(s); };
  exit->OnClick = [this](TObject*) { Close(); };
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  // Clicking in the box and closing its list both reload the register through the same handler as
  // the menu item.
  cboBank->OnClick = mnuRefresh->OnClick;
  cboBank->OnCloseUp = mnuRefresh->OnClick;
  book_help->OnClick = [](TObject*) { Application->HelpContext(440); };
}

void TfrmBankBook::SetDefaultBankID() {
  SetBankID(CompanyDefaultBankID());
}

void TfrmBankBook::SetBankID(const Variant& bank_id) {
  // Before the window is shown only the key is stored, and FormShow() does the loading, so the
  // query does not run twice on opening.
  cboBank->SetKeyValue(bank_id);
  // The bank list chooses the bank after the window is shown.
  if (Visible()) mnuRefreshClick(this);
}

void TfrmBankBook::FormShow(TObject*) {
  // The height is set on the first show only, so a size the user gives the window later survives
  // hiding and showing. With rows of 17 pixels it is 34 for the tool bar + 13 * 17 + 8 = 263.
  if (!shown_before_) {
    shown_before_ = true;
    SetClientSize(ClientWidth(), 34 + StringGrid1->DefaultRowHeight() * 13 + 8);
  }
  mnuRefreshClick(this);
}

void TfrmBankBook::mnuRefreshClick(TObject*) {
  const Variant bank = cboBank->KeyValue();
  // Without a bank the grid keeps what it shows.
  if (bank.IsNull() || bank.IsClear() || bank.AsInteger() == 0) return;
  HourglassCursor wait;
  // The query is closed before its parameter changes, and the Open() below runs it for the new
  // account.
  qryGLHist->Close();
  // A bank that is not found or has no ledger account is queried as account 0.
  const Variant account = dmLookUps->tblBank->Lookup("BankID", bank, "BankGLAccountID");
  qryGLHist->ParamByName("SelectedGLAccountID")
      ->SetAsInteger(account.IsNull() ? 0 : account.AsInteger());
  qryGLHist->Open();
  if (!dmLookUps->tblVendor->Active()) dmLookUps->tblVendor->Open();
  if (!dmLookUps->tblCustomer->Active()) dmLookUps->tblCustomer->Open();
  const std::vector<TBankBookLine> lines =
      BankBookLines(*qryGLHist, dmLookUps->tblVendor, dmLookUps->tblCustomer);
  // There is always one row below the titles, even without history: 0 lines give 2 rows, 3 lines
  // give 4.
  StringGrid1->SetRowCount(static_cast<int>(std::max<size_t>(lines.size(), 1)) + 1);
  // Clears the first row for the case of no lines, when the loop below writes nothing and the
  // previous bank's text would remain.
  for (int c = 0; c < 5; ++c) StringGrid1->SetCells(c, 1, "");
  for (size_t i = 0; i < lines.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    const TBankBookLine& l = lines[i];
    StringGrid1->SetCells(0, row, l.Date);
    StringGrid1->SetCells(1, row, l.ChequeDeposit);
    StringGrid1->SetCells(2, row, l.Description);
    StringGrid1->SetCells(3, row, l.Amount);
    StringGrid1->SetCells(4, row, l.Balance);
  }
  // Selects the last row, which is the newest entry because the query sorts by date.
  StringGrid1->SetRow(StringGrid1->RowCount() - 1);
}

void RegisterBankWindows() {
  RegisterWindowClass(kBankBookWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmBankBook>(owner); });
  RegisterWindowClass(kBankRecWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmBankRec>(owner); });
}

}  // namespace kt7
