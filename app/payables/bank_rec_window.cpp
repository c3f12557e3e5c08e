// The bank reconciliation window (see bank_rec_window.h), thin over
// bank_rec.h and the ledger's drill-down registry.
#include "app/payables/bank_rec_window.h"

#include <QTableView>
#include <QWidget>
#include <cmath>

#include "app/common/company_tables.h"
#include "app/common/drilldown.h"
#include "app/common_ui/ledger_totals_controls.h"
#include "app/payables/bank_book.h"
#include "app/payables/bank_book_window.h"
#include "app/payables/bank_rec.h"
#include "app/payables/banks.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {

// Builds the reconciliation window and keeps its figures in step with the ticks. Choosing a bank,
// showing the window or pressing F5 all lead to mnuRefreshClick, which resolves the bank to its
// ledger account, filters and opens both tables and recomputes balance_ and outstanding_. A single
// tick goes through SetReconciling on the history table; BeforeEdit remembers the old tick and
// AfterPost moves outstanding_ by the difference instead of summing again. Bulk commands run
// inside Walk, and those whose posts must not touch the total clear track_ first. The drill-down
// commands read the current history row only.
TfrmBankRec::TfrmBankRec(TComponent* owner) : TForm(owner) {
  SetName(kBankRecWindow);
  SetCaption("Bank Reconciliation");
  SetHelpContext(441);
  // The bank table feeds both the combo's list and the lookup in AccountID, so it has to be open
  // before either is used.
  if (!dmLookUps->tblBank->Active()) dmLookUps->tblBank->Open();
  tblGLHist = NewPayablesTable(this, "tblGLHist", "GLHist.DAT");
  tblGLHist->SetIndexName("TransDate");
  // The three extra fields are not read from the ledger; OnCalcFields below fills them for each
  // row.
  AddSchemaFields(tblGLHist, "GLHist",
                  {{"Periodppyyyy", 7}, {"SourceType", 6}, {"ChequeDeposit", 10}});
  if (auto* date = dynamic_cast<TDateTimeField*>(tblGLHist->FieldByName("TransDate")))
    date->DisplayFormat = "dd mmm yy";
  if (auto* amount = dynamic_cast<TFloatField*>(tblGLHist->FieldByName("Amount")))
    amount->DisplayFormat = kBankMoneyMask;
  // The text before the semicolon shows for a ticked row and the empty text after it for an
  // unticked one, so only ticks stand out.
  if (auto* tick = dynamic_cast<TBooleanField*>(tblGLHist->FieldByName("Reconciling")))
    tick->SetDisplayValues("Yes;");
  tblGLHist->OnEditError = EditError;
  // Abort throws out of the hook, so the insert or delete never starts; rows can be edited here
  // but not added or removed.
  tblGLHist->BeforeInsert = [](TDataSet*) { Abort(); };
  tblGLHist->BeforeDelete = [](TDataSet*) { Abort(); };
  // Keeps the tick as it was before the edit. AfterPost has only the new value at hand and needs
  // this one to know whether the tick changed.
  tblGLHist->BeforeEdit = [this](TDataSet* d) {
    ticked_before_ = d->FieldByName("Reconciling")->AsBoolean();
  };
  tblGLHist->AfterPost = [this](TDataSet* d) { AfterPost(d); };
  // Builds the display texts from stored fields: GLPeriod 12 and GLYear 2026 give "12/2026", and
  // Source "AP" with TransType "Chq" gives "AP Chq".
  tblGLHist->OnCalcFields = [](TDataSet* d) {
    const std::string source = d->FieldByName("Source")->AsString();
    d->FieldByName("Periodppyyyy")
        ->SetAsString(d->FieldByName("GLPeriod")->AsString() + "/" +
                      d->FieldByName("GLYear")->AsString());
    d->FieldByName("SourceType")
        ->SetAsString(source + " " + d->FieldByName("TransType")->AsString());
    d->FieldByName("ChequeDeposit")
        ->SetAsString(ChequeDepositText(source, d->FieldByName("TransDescription")->AsString()));
  };
  // Replaces only the text shown; the stored TransDescription is unchanged, and OnCalcFields above
  // still reads it through AsString. The vendor and customer tables are opened the first time a
  // description is drawn.
  tblGLHist->FieldByName("TransDescription")->OnGetText = [](TField* f, std::string& text, bool) {
    TDataSet* d = f->DataSet();
    if (!dmLookUps->tblVendor->Active()) dmLookUps->tblVendor->Open();
    if (!dmLookUps->tblCustomer->Active()) dmLookUps->tblCustomer->Open();
    text = BankHistoryDescription(*d, dmLookUps->tblVendor, dmLookUps->tblCustomer);
  };
  dsGLHist = new TDataSource(this);
  dsGLHist->SetDataSet(tblGLHist);
  tblGLActual = NewPayablesTable(this, "tblGLActual", "GLActual.DAT");
  tblGLActual->SetReadOnly(true);

  auto* menu = new TMainMenu(this);
  TMenuItem* bar = menu->Items();
  TMenuItem* file = AddMenuItem(this, bar, "mnuFile", "&File");
  TMenuItem* exit = AddMenuItem(this, file, "mnuExit", "E&xit");
  TMenuItem* records = AddMenuItem(this, bar, "mnuRecords", "&Records");
  mnuUnreconcileAll = AddMenuItem(this, records, "mnuUnreconcileAll",
                                  "&Unreconcile All Previously Reconciled Transactions");
  TMenuItem* view = AddMenuItem(this, bar, "mnuView", "&View");
  mnuSource = AddMenuItem(this, view, "mnuSource", "&Source");
  mnuJV = AddMenuItem(this, view, "mnuJV", "&JV");
  mnuRefresh = AddMenuItem(this, view, "mnuRefresh", "&Refresh");
  mnuRefresh->SetShortCut(ShortCut(VK_F5, {}));
  TMenuItem* help = AddMenuItem(this, bar, "mnuHelp", "&Help");
  TMenuItem* rec_help = AddMenuItem(this, help, "mnuBankRecHelp", "Bank Reconciliation &Help");
  SetMenu(menu);

  TPanel* top = NewToolBarPanel(this, 52);
  cboBank = new TDBLookupComboBox(this);
  cboBank->SetName("cboBank");
  cboBank->SetParent(top);
  cboBank->SetListSource(dmLookUps->dsBank);
  cboBank->SetKeyField("BankID");
  cboBank->SetListField("BankName");
  cboBank->SetBounds(6, 4, 220, 22);
  lblBalance = new TLabel(this);
  lblBalance->SetName("lblBalance");
  lblBalance->SetParent(top);
  lblBalance->SetCaption("");
  lblBalance->SetBounds(6, 30, 640, 16);

  auto* side = new TPanel(this);
  side->SetName("Panel2");
  side->SetParent(this);
  side->SetAlign(TAlign::alRight);
  side->SetWidth(100);
  auto button = [this, side](const char* name, const char* caption, int top_at) {
    auto* b = new TButton(this);
    b->SetName(name);
    b->SetParent(side);
    b->SetCaption(caption);
    b->SetBounds(8, top_at, 84, 25);
    return b;
  };
  btnSelectAll = button("btnSelectAll", "Select All", 8);
  btnSelectNone = button("btnSelectNone", "Select None", 40);
  btnReconcile = button("btnReconcile", "Reconcile", 72);
  btnClose = button("btnClose", "Close (Save)", 120);

  DBGrid1 = AddBrowseGrid(this, dsGLHist);
  const std::tuple<const char*, const char*, int> columns[] = {
      {"Reconciling", "Select", 35},
      {"TransDate", "Date", 58},
      {"Periodppyyyy", "Period", 47},
      {"SourceType", "Source", 44},
      {"ChequeDeposit", "Chq/Deposit", 75},
      {"TransDescription", "Description", 278},
      {"Amount", "Amount", 82}};
  for (const auto& [field, title, width] : columns) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
    if (std::string(field) == "Periodppyyyy") column->SetAlignment(TAlignment::taRightJustify);
  }
  UseDesktopFont();
  // The side buttons take the width their widest caption needs at this
  // desktop's font, and the side panel theirs.
  int button_width = 84;
  for (TButton* b : {btnSelectAll, btnSelectNone, btnReconcile, btnClose})
    button_width = std::max(button_width, b->Widget()->sizeHint().width());
  for (TButton* b : {btnSelectAll, btnSelectNone, btnReconcile, btnClose})
    b->SetWidth(button_width);
  // Leaves the 8 pixels to the left of the buttons on the right as well: 84 + 16 gives the design
  // width of 100.
  side->SetWidth(button_width + 16);
  FitListToGrid(this, DBGrid1);
  // This desktop's font may need more room than the design widths give:
  // the dates and amounts at their widest (the fields are not open yet to
  // say so themselves), and the widest source a bank's history holds.
  std::string source;
  for (const char* s : {"AP Chq", "AP Inv", "AR Inv", "AR Pmt", "GL JV", "GL JVR"})
    if (DBGrid1->View()->fontMetrics().horizontalAdvance(QString::fromLatin1(s)) >
        DBGrid1->View()->fontMetrics().horizontalAdvance(QString::fromStdString(source)))
      source = s;
  const int grown =
      WidenColumnsToFit(DBGrid1, {"Select", WidestShownDate(DBGrid1), "12/2026", source,
                                  "Chq/Deposit", "", FormatFloat(kBankMoneyMask, -999999999.99)});
  // The window grows by what the columns gained plus the side panel, so the panel does not take
  // its room from the grid.
  SetClientSize(ClientWidth() + grown + side->Width() + 16, 360);

  auto* popup = new TPopupMenu(this);
  TMenuItem* pop_source = AddMenuItem(this, popup->Items(), "popSource", "Source");
  TMenuItem* pop_jv = AddMenuItem(this, popup->Items(), "popJV", "JV");
  DBGrid1->SetPopupMenu(popup);

  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [](TObject*, TCloseAction& action) { action = TCloseAction::caFree; };
  exit->OnClick = [this](TObject*) { Close(); };
  btnClose->OnClick = exit->OnClick;
  rec_help->OnClick = [](TObject*) { Application->HelpContext(441); };
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  // Picking a bank takes the same path as Refresh, so the rows, the filter and the figures cannot
  // belong to different banks.
  cboBank->OnClick = mnuRefresh->OnClick;
  cboBank->OnCloseUp = mnuRefresh->OnClick;
  mnuUnreconcileAll->OnClick = [this](TObject* s) { mnuUnreconcileAllClick(s); };
  mnuSource->OnClick = [this](TObject* s) { mnuSourceClick(s); };
  pop_source->OnClick = mnuSource->OnClick;
  mnuJV->OnClick = [this](TObject* s) { mnuJVClick(s); };
  pop_jv->OnClick = mnuJV->OnClick;
  btnSelectAll->OnClick = [this](TObject* s) { btnSelectAllClick(s); };
  btnSelectNone->OnClick = [this](TObject* s) { btnSelectNoneClick(s); };
  btnReconcile->OnClick = [this](TObject* s) { btnReconcileClick(s); };
  // Only a click in the Select column changes a tick; clicks elsewhere just move the current row.
  DBGrid1->OnCellClick = [this](TObject*, TColumn* column) {
    if (column != nullptr && column->FieldName() == "Reconciling") ToggleCurrent();
  };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { GridKeyPress(s, k); };
}

// AfterPost captures this window and writes its members, so it is detached before those members
// are destroyed.
TfrmBankRec::~TfrmBankRec() {
  tblGLHist->AfterPost = nullptr;
  tblGLHist->OnCalcFields = nullptr;
}

void TfrmBankRec::SetDefaultBankID() {
  SetBankID(CompanyDefaultBankID());
}

// Before the window is shown this only sets the combo; FormShow then does the loading, so the
// tables are not read twice.
void TfrmBankRec::SetBankID(const Variant& bank_id) {
  cboBank->SetKeyValue(bank_id);
  // The bank list chooses the bank after the window is shown.
  if (Visible()) mnuRefreshClick(this);
}

void TfrmBankRec::FormShow(TObject*) {
  mnuRefreshClick(this);
}

// Gives the ledger account of the chosen bank, or 0 when the lookup yields none. Without strict
// change detection the bank table is re-read first, so an account changed elsewhere is picked up.
int32_t TfrmBankRec::AccountID() {
  TMOVARITable* banks = dmLookUps->tblBank;
  if (!banks->Database()->Session()->StrictChangeDetection()) banks->Refresh();
  const Variant account = banks->Lookup("BankID", cboBank->KeyValue(), "BankGLAccountID");
  return account.IsNull() ? 0 : account.AsInteger();
}

void TfrmBankRec::mnuRefreshClick(TObject*) {
  const Variant bank = cboBank->KeyValue();
  // Null, clear and 0 all mean that no bank is chosen; the test must come before AccountID, which
  // would look the key up.
  if (bank.IsNull() || bank.IsClear() || bank.AsInteger() == 0) {
    tblGLHist->Close();
    lblBalance->SetCaption("");
    return;
  }
  HourglassCursor wait;
  // Kept in a member so that later commands rebuild their filter for the account whose rows are on
  // show.
  account_ = AccountID();
  tblGLHist->SetFilterText(BankRecHistoryFilter(account_));
  tblGLHist->SetFiltered(true);
  // Refresh needs an open table and Open a closed one; the filter is set beforehand in both cases,
  // so the rows of the previous account are not read again.
  if (tblGLHist->Active())
    tblGLHist->Refresh();
  else
    tblGLHist->Open();
  tblGLActual->SetFilterText(BankRecActualFilter(account_));
  tblGLActual->SetFiltered(true);
  if (tblGLActual->Active())
    tblGLActual->Refresh();
  else
    tblGLActual->Open();
  // Both sums read the filtered tables, so they come after both have been opened or refreshed.
  balance_ = BankRecBalance(*tblGLActual);
  outstanding_ = BankRecOutstanding(*tblGLHist);
  WriteLabel();
}

void TfrmBankRec::WriteLabel() {
  lblBalance->SetCaption(BankRecLabel(balance_, outstanding_));
}

// Adjusts the outstanding total after a post. Ticking takes the amount off and unticking puts it
// back: with 500 outstanding, ticking a row of 120 leaves 380, and unticking it returns to 500. A
// negative amount works the other way round.
void TfrmBankRec::AfterPost(TDataSet* d) {
  if (!track_) return;
  const bool ticked = d->FieldByName("Reconciling")->AsBoolean();
  // A post that left the tick as it was must not count the amount a second time.
  if (ticked == ticked_before_) return;
  const TField* amount = d->FieldByName("Amount");
  // A row without an amount counts as zero.
  const Currency a = amount->IsNull() ? Currency() : amount->AsCurrency();
  outstanding_ += ticked ? -a : a;
  WriteLabel();
}

void TfrmBankRec::ToggleCurrent() {
  if (!tblGLHist->Active() || tblGLHist->IsEmpty()) return;
  SetReconciling(*tblGLHist, !tblGLHist->FieldByName("Reconciling")->AsBoolean());
}

void TfrmBankRec::GridKeyPress(TObject*, char& Key) {
  // Enter moves down a row and back to the Select column, which is column 0, so a statement can be
  // worked through with "y" and Enter. Clearing Key keeps the grid from handling the stroke as
  // well.
  if (Key == '\r') {
    Key = 0;
    if (tblGLHist->Active()) tblGLHist->Next();
    DBGrid1->SetSelectedIndex(0);
    return;
  }
  const TColumn* column =
      DBGrid1->SelectedIndex() >= 0 ? DBGrid1->Columns(DBGrid1->SelectedIndex()) : nullptr;
  if (column == nullptr || column->FieldName() != "Reconciling") return;
  if (!tblGLHist->Active() || tblGLHist->IsEmpty()) return;
  const bool ticked = tblGLHist->FieldByName("Reconciling")->AsBoolean();
  // Acts only when the tick would change; a "y" on a ticked row posts nothing and the key is
  // passed on.
  if ((Key == 'y' || Key == 'Y') && !ticked) {
    Key = 0;
    SetReconciling(*tblGLHist, true);
  } else if ((Key == 'n' || Key == 'N') && ticked) {
    Key = 0;
    SetReconciling(*tblGLHist, false);
  }
}

// Does not clear track_ itself: a caller whose posts should leave outstanding_ alone does so
// beforehand. Both ways out set it to true again, so callers need not restore it. Controls and
// tracking come back before the flush, so they are restored even if flushing throws.
template <class F>
void TfrmBankRec::Walk(F walk) {
  HourglassCursor wait;
  tblGLHist->DisableControls();
  try {
    walk();
  } catch (...) {
    tblGLHist->EnableControls();
    track_ = true;
    tblGLHist->FlushBuffers();
    throw;
  }
  tblGLHist->EnableControls();
  track_ = true;
  tblGLHist->FlushBuffers();
}

// Leaves track_ on, so the posted rows pass through AfterPost and the total follows. With 70
// outstanding and unticked rows of 100 and -30, it goes to -30 and then to 0.
void TfrmBankRec::btnSelectAllClick(TObject*) {
  if (!tblGLHist->Active()) return;
  Walk([this] { SelectAllRows(*tblGLHist, true); });
  if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
}

void TfrmBankRec::btnSelectNoneClick(TObject*) {
  if (!tblGLHist->Active()) return;
  Walk([this] { SelectAllRows(*tblGLHist, false); });
  if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
}

void TfrmBankRec::btnReconcileClick(TObject*) {
  if (!tblGLHist->Active()) return;
  // Amounts ticked here were already taken off by AfterPost, so the posts made while reconciling
  // must not move the total again.
  track_ = false;
  Walk([this] { ReconcileTicked(*tblGLHist); });
  if (cboBank->CanFocus()) cboBank->SetFocus();
}

void TfrmBankRec::mnuUnreconcileAllClick(TObject*) {
  if (!tblGLHist->Active()) return;
  if (MessageDlg(kUnreconcileAllPrompt, TMsgDlgType::mtConfirmation, mbYesNo) != mrYes) return;
  track_ = false;
  try {
    Walk([this] {
      // The filter is switched inside Walk, while the controls are disabled, so the grid does not
      // follow the rows being worked through.
      tblGLHist->SetFilterText(BankRecHistoryFilter(account_, true));
      tblGLHist->Refresh();
      UnreconcileAll(*tblGLHist);
    });
  } catch (...) {
    // The normal filter is put back on failure too, or the window would go on listing the rows of
    // the walk.
    tblGLHist->SetFilterText(BankRecHistoryFilter(account_));
    tblGLHist->Refresh();
    throw;
  }
  tblGLHist->SetFilterText(BankRecHistoryFilter(account_));
  tblGLHist->Refresh();
}

void TfrmBankRec::mnuSourceClick(TObject* Sender) {
  if (!tblGLHist->Active() || tblGLHist->IsEmpty()) return;
  const TDrillRow row = DrillRowOf(*tblGLHist);
  // A row without a voucher number has nothing to open, so the command does nothing.
  if (row.JVNumber == 0) return;
  // For a general ledger row the voucher is itself the source, so it takes the JV path.
  if (row.Source == "GL") {
    mnuJVClick(Sender);
    return;
  }
  std::string message;
  {
    // The inner block ends the hourglass before the message box waits for the user.
    HourglassCursor wait;
    message = OpenSourceDocument(row);
  }
  if (!message.empty()) Application->MessageBox(message, "", TMsgDlgType::mtInformation, mbOK);
}

void TfrmBankRec::mnuJVClick(TObject*) {
  if (!tblGLHist->Active() || tblGLHist->IsEmpty()) return;
  const TDrillRow row = DrillRowOf(*tblGLHist);
  if (row.JVNumber == 0) return;
  std::string message;
  {
    HourglassCursor wait;
    message = OpenRowVoucher(row);
  }
  // The returned message only signals failure here; the text shown is made from the voucher
  // number.
  if (!message.empty())
    Application->MessageBox(BankRecJVNotFound(row.JVNumber), ApplicationTitle(),
                            TMsgDlgType::mtWarning, mbOK);
}

}  // namespace kt7
