// The ledger history browser and its filter dialog (see
// ledger_history_window.h): thin over ledger_history.h and drilldown.h.
#include "app/ledger/ledger_history_window.h"

#include "app/common/company_tables.h"
#include "app/common/drilldown.h"
#include "app/common/jv_list_rules.h"
#include "app/common_ui/jv_reports.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/common_ui/ledger_totals_controls.h"
#include "app/ledger/ledger_history.h"
#include "app/ledger/ledger_history_report.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/list_export.h"
#include "app/shell/period_column.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/users.h"
#include "engine/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Browses the ledger history and narrows it by index, range, filter text and account type.
// THistoryRows holds the tables and works out the account, period and source texts of each row, so
// the window and the printed report can each have their own rows with the same view. The filter
// dialog's OK reads its boxes into a THistoryChoice, has HistoryView derive the view, and sets it
// on the browser it finds by name. OpenHistoryOnAccount presets the dialog and the browser
// together for one account. THistoryRows also remembers the range, because CopyView hands it to
// the report.
constexpr char kTitle[] = "GL History";
// The order matters: an item's index plus 1 is compared with AccountType, so "Asset" stands for
// type 1 and "Equity" for type 5.
constexpr const char* kTypeItems[] = {"Asset", "Liability", "Revenue", "Expense", "Equity"};

std::string Text(TMOVARITable* table, const char* field) {
  return table->FieldByName(field)->AsString();
}

// `field` of the row of `table` whose key is `id`; empty when none.
std::string LookUp(TMOVARITable* table, const TField* id, const char* field) {
  // A null ID is ruled out before it is used as a key. FindKey moves the table's cursor, so the
  // field has to be read straight after it.
  if (id->IsNull() || !table->FindKey({id->AsInteger()})) return {};
  return Text(table, field);
}

TfrmGLHistory* HistoryWindow() {
  return dynamic_cast<TfrmGLHistory*>(Application->FindForm(kGLHistoryWindow));
}

}  // namespace

// ---- TfrmGLHistory ----------------------------------------------------------------------------

THistoryRows::THistoryRows(TComponent* owner) {
  auto table = [owner](const std::string& name) {
    return NewCompanyTable(owner, name, kCompanySessionName, kCompanyDatabaseName);
  };
  tblGLHist = table("GLHist");
  tblGLHist->SetName("tblGLHist");
  tblGLHist->SetReadOnly(true);
  // The same index that HistoryView gives when no account is chosen.
  tblGLHist->SetIndexName(kHistoryPeriodIndex);
  // The four calculated fields are declared while the table is still closed; CalcFields fills them
  // for each row.
  AddSchemaFields(
      tblGLHist, "GLHist",
      {{"GLAccountwSubs", 28}, {"AccountNamewSubs", 89}, {"Periodppyyyy", 7}, {"SourceType", 6}});
  tblGLAccnt = table("GLAccnt");
  // The array counts from 0 and the table names from 1, so tblSub[0] is GLAcSub1.
  for (int i = 0; i < 3; ++i) tblSub[i] = table("GLAcSub" + std::to_string(i + 1));
  tblGLHist->OnCalcFields = [this](TDataSet* d) { CalcFields(d); };
}

// The tables are created for the owner component, which can outlive this object. Both handlers
// point back here, so they are taken off before the table is closed and nothing calls into an
// object that is going away.
THistoryRows::~THistoryRows() {
  tblGLHist->SetOnFilterRecord({});
  tblGLHist->OnCalcFields = nullptr;
  tblGLHist->Close();
}

// The lookup tables open first, because opening the history table can already calculate a row, and
// that searches them.
void THistoryRows::Open() {
  tblGLAccnt->Open();
  for (TMOVARITable* t : tblSub) t->Open();
  tblGLHist->Open();
}

// List 0 is the account and 1 to 3 are its subaccounts, each taken from the current history row.
// The kt7:: prefix is needed because this method hides the function of the same name.
std::string THistoryRows::LookUp(int list, const char* field) const {
  const TField* id = tblGLHist->FieldByName(list == 0 ? std::string("GLAccountID")
                                                      : "SubAccount" + std::to_string(list) + "ID");
  return kt7::LookUp(list == 0 ? tblGLAccnt : tblSub[list - 1], id, field);
}

// Low and high bound are equal, so the range keeps the rows whose leading index fields match. On
// the account index {7, 2024} gives account 7's rows of 2024. The values are remembered for the
// report.
void THistoryRows::SetRange(const std::vector<Variant>& range) {
  range_ = range;
  if (range.empty())
    tblGLHist->CancelRange();
  else
    tblGLHist->SetRange(range, range);
}

// The remembered range is cleared even while the table is closed, so that a later CopyView does
// not pass on an old one.
void THistoryRows::CancelRange() {
  range_.clear();
  if (tblGLHist->Active()) tblGLHist->CancelRange();
}

// Takes over the settings, not the rows or the position. The range is only stored here; whoever
// calls this has to apply it after Open.
void THistoryRows::CopyView(const THistoryRows& other) {
  tblGLHist->SetIndexName(other.tblGLHist->IndexName());
  tblGLHist->SetFilterText(other.tblGLHist->Filter());
  tblGLHist->SetFiltered(other.tblGLHist->Filtered());
  // Goes through the setter so that the row check is bound to this object and uses its own account
  // table.
  SetTypeFilter(other.type_filter_);
  range_ = other.range_;
}

TfrmGLHistory::TfrmGLHistory(TComponent* owner) : TForm(owner) {
  SetName(kGLHistoryWindow);
  SetCaption(kTitle);
  SetHelpContext(350);
  Rows = std::make_unique<THistoryRows>(this);
  tblGLHist = Rows->tblGLHist;
  dsGLHist = new TDataSource(this);
  dsGLHist->SetDataSet(tblGLHist);
  if (auto* date = dynamic_cast<TDateTimeField*>(tblGLHist->FieldByName("TransDate")))
    date->DisplayFormat = "dd mmm yy";
  // Negative amounts are shown as credits: -1250 appears as 1,250.00CR.
  if (auto* amount = dynamic_cast<TNumericField*>(tblGLHist->FieldByName("Amount")))
    amount->DisplayFormat = "#,###,##0.00#;#,###,##0.00#CR";

  MainMenu1 = new TMainMenu(this);
  TMenuItem* bar = MainMenu1->Items();
  TMenuItem* file = AddMenuItem(this, bar, "mnuFile", "&File");
  mnuPrint = AddMenuItem(this, file, "mnuPrint", "&Print...");
  TMenuItem* exportItem = AddMenuItem(this, file, "mnuExport", "&Export...");
  TMenuItem* exit = AddMenuItem(this, file, "mnuExit", "E&xit");
  TMenuItem* records = AddMenuItem(this, bar, "mnuRecords", "&Records");
  records->SetVisible(false);
  mnuFind = AddMenuItem(this, records, "mnuFind", "&Find...");
  mnuFind->SetShortCut(ShortCut('F', {ssCtrl}));
  mnuFind->SetVisible(false);
  TMenuItem* view = AddMenuItem(this, bar, "mnuView", "&View");
  mnuFilter = AddMenuItem(this, view, "mnuFilter", "&Filter...");
  exportItem->OnClick = [this](TObject* s) { mnuExportClick(s); };
  mnuSource = AddMenuItem(this, view, "mnuSource", "&Source");
  mnuJV = AddMenuItem(this, view, "mnuJV", "&JV");
  mnuRefresh = AddMenuItem(this, view, "mnuRefresh", "&Refresh");
  mnuRefresh->SetShortCut(ShortCut(VK_F5, {}));
  TMenuItem* help = AddMenuItem(this, bar, "mnuHelp", "&Help");
  mnuGLHistoryHelp = AddMenuItem(this, help, "mnuGLHistoryHelp", "GL History &Help");
  SetMenu(MainMenu1);
  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName("PopupMenu1");
  TMenuItem* pop_source = AddMenuItem(this, PopupMenu1->Items(), "popSource", "Source");
  TMenuItem* pop_jv = AddMenuItem(this, PopupMenu1->Items(), "popJV", "JV");
  Panel1 = NewToolBarPanel(this);
  btnFilter = NewToolButton(this, Panel1, "btnFilter", "Filter", 4);
  btnFind = NewToolButton(this, Panel1, "btnFind", "Find", 56);
  btnFind->SetVisible(false);  // as its menu item: hidden, does nothing

  DBGrid1 = AddBrowseGrid(this, dsGLHist);
  DBGrid1->SetPopupMenu(PopupMenu1);
  const std::tuple<const char*, const char*, int> columns[] = {
      {"Periodppyyyy", "Period", 56},
      {"TransDate", "Date", 70},
      {"JVNumber", "JV no.", 56},
      {"SourceType", "Source", 56},
      {"TransDescription", "Description", 180},
      {"Amount", "Amount", 90},
      {"GLAccountwSubs", "Account no.", 90},
      {"AccountNamewSubs", "Name", 180}};
  std::vector<int> widths;
  for (const auto& [field, title, width] : columns) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
    // Collected so that the window can be sized to fit all the columns.
    widths.push_back(width);
  }
  SetClientSize(ListClientWidth(widths, 1.0), 300);
  WidenPeriodColumn(this, DBGrid1);

  OnShow = [this](TObject* s) { FormShow(s); };
  mnuPrint->OnClick = [this](TObject* s) { mnuPrintClick(s); };
  exit->OnClick = [this](TObject*) { Close(); };
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  mnuSource->OnClick = [this](TObject* s) { mnuSourceClick(s); };
  mnuJV->OnClick = [this](TObject* s) { mnuJVClick(s); };
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  mnuGLHistoryHelp->OnClick = [this](TObject*) { Application->HelpContext(350); };
  // The button, popup and grid take over the menu items' handlers, which therefore have to be
  // assigned first.
  btnFilter->OnClick = mnuFilter->OnClick;
  pop_source->OnClick = mnuSource->OnClick;
  pop_jv->OnClick = mnuJV->OnClick;
  DBGrid1->OnDblClick = mnuSource->OnClick;
  DBGrid1->OnKeyPress = [this](TObject* s, char& key) {
    if (key == '\r') {
      // Clearing the key keeps the grid from acting on Enter as well.
      key = 0;
      mnuSourceClick(s);
    }
  };
  // Comes last, when the fields, grid and handlers that the first rows need are all in place.
  Rows->Open();
}

TfrmGLHistory::~TfrmGLHistory() = default;

// Runs for each row and makes up to eight searches, two per account or subaccount. Only the lookup
// tables' cursors move, not the history table's. An empty or unknown subaccount passes on an empty
// text, so the arrays always have three entries.
void THistoryRows::CalcFields(TDataSet* d) {
  const TField* account = d->FieldByName("GLAccountID");
  std::string subs[3], names[3];
  for (int i = 0; i < 3; ++i) {
    const TField* id = d->FieldByName("SubAccount" + std::to_string(i + 1) + "ID");
    subs[i] = kt7::LookUp(tblSub[i], id, "SubAccount");
    names[i] = kt7::LookUp(tblSub[i], id, "SubAccountName");
  }
  d->FieldByName("GLAccountwSubs")
      ->SetAsString(GLAccountWithSubs(kt7::LookUp(tblGLAccnt, account, "GLAccount"), subs));
  d->FieldByName("AccountNamewSubs")
      ->SetAsString(AccountNameWithSubs(kt7::LookUp(tblGLAccnt, account, "AccountName"), names));
  d->FieldByName("Periodppyyyy")
      ->SetAsString(d->FieldByName("GLPeriod")->AsString() + "/" +
                    d->FieldByName("GLYear")->AsString());
  d->FieldByName("SourceType")
      ->SetAsString(d->FieldByName("Source")->AsString() + " " +
                    d->FieldByName("TransType")->AsString());
}

void TfrmGLHistory::mnuPrintClick(TObject*) {
  CheckDefaultPrinter();
  // Declared outside the block so that the hourglass is gone before the preview opens. Until
  // release the pointer still owns the report.
  std::unique_ptr<TrptGLHistory> report;
  {
    HourglassCursor wait;
    // The report copies the view and opens its own tables, so printing does not move the browser's
    // current row.
    report = std::make_unique<TrptGLHistory>(nullptr, *Rows);
  }
  report.release()->Preview();  // the preview frees it
}

void TfrmGLHistory::mnuExportClick(TObject*) {
  // The file is chosen first, because the separator depends on its name. An empty name ends the
  // export.
  const std::string file = ChooseExportFile("GLHistory");
  if (file.empty()) return;
  HourglassCursor wait;
  TListExportWriter w(ExportSeparator(file));
  // The titles have to stay in step with the values written below: eight for the account and
  // subaccounts, then seven fields of the row.
  w.Header({"GLAccount", "Sub1", "Sub2", "Sub3", "AccountName", "Sub1Name", "Sub2Name", "Sub3Name",
            "GLYear", "Period", "Source", "JV no.", "Date", "Amount", "Description"});
  TDataSet* d = tblGLHist;
  ExportRows(*d, [&] {
    // Rows->LookUp reads the current history row, which ExportRows moves on. Account and
    // subaccounts are written separately here, not joined as in the grid.
    w.Text(Rows->LookUp(0, "GLAccount"));
    for (int list = 1; list <= 3; ++list) w.Text(Rows->LookUp(list, "SubAccount"));
    w.Text(Rows->LookUp(0, "AccountName"));
    for (int list = 1; list <= 3; ++list) w.Text(Rows->LookUp(list, "SubAccountName"));
    for (const char* f : {"GLYear", "GLPeriod", "SourceType", "JVNumber", "TransDate", "Amount",
                          "TransDescription"})
      w.Field(d->FieldByName(f));
    w.EndLine();
  });
  w.SaveToFile(file);
}

// The row check asks for a type on every row, so known types are remembered and a repeated account
// costs no further search. 0 means that the account was not found.
int THistoryRows::AccountType(int32_t account_id) {
  if (auto it = types_.find(account_id); it != types_.end()) return it->second;
  if (!tblGLAccnt->FindKey({account_id})) return 0;  // looked up again next time
  const int type = tblGLAccnt->FieldByName("AccountType")->AsInteger();
  types_.emplace(account_id, type);
  return type;
}

// 0 removes the row check; 1 to 5 let through accounts of that type. The check only runs while the
// table's Filtered is on, which HistoryView sees to whenever a type is chosen.
void THistoryRows::SetTypeFilter(int account_type) {
  type_filter_ = account_type;
  if (account_type == 0) {
    tblGLHist->SetOnFilterRecord({});
    return;
  }
  tblGLHist->SetOnFilterRecord([this](TDataSet* d, bool& accept) {
    const TField* id = d->FieldByName("GLAccountID");
    // For a row without an account, accept keeps the value it came in with.
    if (id->IsNull()) return;
    const int type = AccountType(id->AsInteger());
    // A row whose account left the chart has no type to compare and passes.
    accept = type == 0 || type == type_filter_;
  });
}

// Also called directly when the view changes in an open window, since OnShow does not fire then.
// The caption goes by the menu tick, so set the tick first.
void TfrmGLHistory::FormShow(TObject*) {
  if (tblGLHist->Active()) tblGLHist->First();
  SetCaption(mnuFilter->Checked() ? std::string(kTitle) + " (Filtered)" : std::string(kTitle));
}

void TfrmGLHistory::mnuFilterClick(TObject*) {
  auto* dialog = dynamic_cast<TfrmGLHistoryFilter*>(FindOrCreateWindow(kGLHistoryFilterWindow));
  if (dialog == nullptr) return;
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

void TfrmGLHistory::mnuSourceClick(TObject*) {
  if (!tblGLHist->Active() || tblGLHist->IsEmpty()) return;
  // Declared outside the block so that the hourglass ends before a message box appears. An empty
  // message means there is nothing to tell the user.
  std::string message;
  {
    HourglassCursor wait;
    message = OpenSourceDocument(DrillRowOf(*tblGLHist));
  }
  if (!message.empty()) Application->MessageBox(message, "", TMsgDlgType::mtInformation, mbOK);
}

void TfrmGLHistory::mnuJVClick(TObject*) {
  if (!tblGLHist->Active() || tblGLHist->IsEmpty()) return;
  std::string message;
  {
    HourglassCursor wait;
    message = OpenRowVoucher(DrillRowOf(*tblGLHist));
  }
  if (!message.empty()) Application->MessageBox(message, "", TMsgDlgType::mtInformation, mbOK);
}

void TfrmGLHistory::mnuRefreshClick(TObject*) {
  HourglassCursor wait;
  // The accounts are refreshed first, because refreshing the history recalculates the account
  // numbers and names from them.
  Rows->tblGLAccnt->Refresh();
  tblGLHist->Refresh();
}

// ---- TfrmGLHistoryFilter ----------------------------------------------------------------------

TfrmGLHistoryFilter::TfrmGLHistoryFilter(TComponent* owner) : TForm(owner) {
  SetName(kGLHistoryFilterWindow);
  SetCaption("GL History Filter");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  // The running top edge that the helpers below share. A combo or an edit with its All box moves
  // it down by 30; a label alone does not, which is why the account row does so itself.
  int top = 12;
  auto label = [&](const char* caption) {
    auto* l = new TLabel(this);
    l->SetParent(this);
    l->SetCaption(caption);
    l->SetBounds(12, top + 4, 80, 16);
    return l;
  };
  auto combo = [&](const char* name, const char* caption, std::vector<std::string> items) {
    TLabel* l = label(caption);
    auto* c = new TComboBox(this);
    c->SetName(name);
    c->SetParent(this);
    c->SetStyle(TComboBoxStyle::csDropDownList);
    c->SetItems(items);
    c->SetBounds(100, top, 150, 22);
    l->SetFocusControl(c);
    top += 30;
    return c;
  };
  auto edit_all = [&](const char* name, const char* caption, TCheckBox** all) {
    TLabel* l = label(caption);
    auto* e = new TEdit(this);
    e->SetName(name);
    e->SetParent(this);
    e->SetBounds(100, top, 70, 22);
    e->SetText("<All>");
    l->SetFocusControl(e);
    *all = new TCheckBox(this);
    (*all)->SetParent(this);
    (*all)->SetCaption("All");
    (*all)->SetChecked(true);
    (*all)->SetBounds(196, top + 2, 60, 20);
    top += 30;
    return e;
  };
  cboType = combo("cboType", "Type:", {std::begin(kTypeItems), std::end(kTypeItems)});
  TLabel* account = label("Account no.:");
  editAccount = new TEdit(this);
  editAccount->SetName("editAccount");
  editAccount->SetParent(this);
  editAccount->SetBounds(100, top, 100, 22);
  account->SetFocusControl(editAccount);
  top += 30;
  editYear = edit_all("editYear", "Year:", &chkAllYears);
  // The limits match those of ReadYearBox, and the period's those of ReadPeriodBox. The arrows do
  // not check typed text, so OK reads the boxes through those functions.
  UpDownYear = AddUpDown(this, editYear, "UpDownYear", 0, 2050, 1997);
  editPeriod = edit_all("editPeriod", "Period:", &chkAllPeriods);
  UpDownPeriod = AddUpDown(this, editPeriod, "UpDownPeriod", 1, 12, 1);
  cboSource = combo("cboSource", "Source:", {std::begin(kJVSourceItems), std::end(kJVSourceItems)});
  const TDialogButtons buttons = AddDialogButtons(this, top + 6);
  btnOK = buttons.OK;
  btnCancel = buttons.Cancel;
  btnReset = buttons.Reset;
  SetClientSize(262, top + 42);
  FitCaptions(this);

  OnShow = [this](TObject* s) { FormShow(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
  BindAllBox(this, editYear, UpDownYear, chkAllYears, {YearWhenNotAll, FilterFiscalYear, {}});
  BindAllBox(this, editPeriod, UpDownPeriod, chkAllPeriods,
             {[] { return std::string("1"); }, [] { return 1; }, {}});
  // Type and account exclude each other: choosing a type clears the account here, and
  // CheckAccountNumber clears the type. The index test keeps an emptied type box from wiping the
  // account.
  cboType->OnChange = [this](TObject*) {
    if (cboType->ItemIndex() >= 0) {
      SetAccount(0);
      editAccount->SetText("");
    }
  };
}

// Notes the state that Cancel restores. The values are assigned by position, so their order has to
// follow the fields of saved_.
void TfrmGLHistoryFilter::FormShow(TObject*) {
  saved_ = {cboType->ItemIndex(),   cboSource->ItemIndex(),  account_id_,
            editAccount->Text(),    editYear->Text(),        editPeriod->Text(),
            chkAllYears->Checked(), chkAllPeriods->Checked()};
}

void TfrmGLHistoryFilter::SetAccount(int32_t account_id) {
  account_id_ = account_id;
}

// Turns the typed number into the account's ID. An unknown number sets the ID to 0, so no earlier
// account stays behind, and then raises with the box focused.
void TfrmGLHistoryFilter::CheckAccountNumber() {
  const std::string number = editAccount->Text();
  TComponent owner;
  // A table of its own, because the search is by number and the browser's lookups need theirs
  // indexed by ID. The local owner frees it on return and when the exception is thrown.
  TMOVARITable* accounts =
      NewCompanyTable(&owner, "GLAccnt", kCompanySessionName, kCompanyDatabaseName);
  accounts->SetIndexName("GLAccount");
  accounts->Open();
  if (!accounts->FindKey({number})) {
    SetAccount(0);
    if (Visible()) editAccount->SetFocus();
    throw Exception(AccountNumberNotFound(number));
  }
  SetAccount(accounts->FieldByName("GLAccountID")->AsInteger());
  cboType->SetItemIndex(-1);
}

void TfrmGLHistoryFilter::btnOKClick(TObject*) {
  // Comes before the choices are read, since finding an account clears the type box.
  if (editAccount->Text().empty())
    SetAccount(0);
  else
    CheckAccountNumber();
  // Pressing Enter fires OK without moving the focus, so the exit step of the box being edited is
  // run by hand.
  for (TEdit* box : {editYear, editPeriod})
    if (box->Focused()) box->OnExit(box);
  THistoryChoice choice;
  choice.TypeItem = cboType->ItemIndex();
  choice.AccountID = account_id_;
  choice.SourceItem = cboSource->ItemIndex();
  auto read = [this](TEdit* edit, TCheckBox* all, int (*reader)(std::string_view)) {
    std::optional<int> value;
    // A ticked All box gives no value, and the text of the edit is not looked at.
    if (all->Checked()) return value;
    try {
      value = reader(edit->Text());
    } catch (...) {
      if (Visible()) edit->SetFocus();
      throw;
    }
    return value;
  };
  choice.Year = read(editYear, chkAllYears, ReadYearBox);
  choice.Period = read(editPeriod, chkAllPeriods, ReadPeriodBox);
  // All boxes have been read by now, so a wrong number raises before anything in the browser has
  // changed.
  const THistoryView view = HistoryView(choice);

  TfrmGLHistory* history = HistoryWindow();
  if (history != nullptr) {
    HourglassCursor wait;
    TMOVARITable* t = history->tblGLHist;
    // With no type chosen, -1 becomes 0, which switches the type check off; item 0, "Asset",
    // becomes 1.
    history->SetTypeFilter(choice.TypeItem + 1);
    history->mnuFilter->SetChecked(view.FilterItem);
    // The order counts: the old range belongs to the old index, so it goes first, then the index
    // changes, and only then is the new range set, whose values are matched to that index's
    // fields.
    history->Rows->CancelRange();
    t->SetIndexName(view.IndexName);
    if (!view.Range.empty()) history->Rows->SetRange(view.Range);
    t->SetFilterText(view.FilterText);
    t->SetFiltered(view.Filtered);
    if (t->Active())
      t->Refresh();
    else
      t->Open();
    // Moves to the first row and updates the caption from the tick set above.
    history->FormShow(history);
  }
  SetModalResult(mrOk);
}

void TfrmGLHistoryFilter::btnCancelClick(TObject*) {
  cboType->SetItemIndex(saved_.type);
  cboSource->SetItemIndex(saved_.source);
  // Comes after the type, so the saved account stands even if setting the type runs its change
  // handler, which clears the account.
  SetAccount(saved_.account);
  editAccount->SetText(saved_.number);
  chkAllYears->SetChecked(saved_.all_years);
  chkAllPeriods->SetChecked(saved_.all_periods);
  // The edits follow the check boxes so that the saved texts are what remains in the end.
  editYear->SetText(saved_.year);
  editPeriod->SetText(saved_.period);
  SetModalResult(mrCancel);
}

// Resets the dialog only; the browser keeps its view until OK.
void TfrmGLHistoryFilter::btnResetClick(TObject*) {
  cboType->SetItemIndex(-1);
  cboSource->SetItemIndex(-1);
  SetAccount(0);
  editAccount->SetText("");
  chkAllYears->SetChecked(true);
  chkAllPeriods->SetChecked(true);
  editYear->SetText("<All>");
  editPeriod->SetText("<All>");
  if (Visible()) editAccount->SetFocus();
}

// Shows the history of one account, and of one year if given. Returns false when access is refused
// or a window cannot be had, and true once the browser is shown.
bool OpenHistoryOnAccount(int32_t account_id, const std::string& account_no,
                          std::optional<int> year) {
  // Asked before a window is made, so a refusal leaves everything as it was.
  if (!CheckUserAccess("GLHistory", kTitle)) return false;
  TfrmGLHistory* history;
  TfrmGLHistoryFilter* filter;
  {
    HourglassCursor wait;
    history = dynamic_cast<TfrmGLHistory*>(FindOrCreateWindow(kGLHistoryWindow));
    filter = dynamic_cast<TfrmGLHistoryFilter*>(FindOrCreateWindow(kGLHistoryFilterWindow));
    if (history == nullptr || filter == nullptr) return false;
    try {
      filter->btnResetClick(nullptr);
    } catch (...) {
      // the preset below still applies
    }
    // The dialog gets the same account and year as the browser, so opening it later shows the view
    // in force and OK repeats it.
    filter->SetAccount(account_id);
    filter->editAccount->SetText(account_no);
    if (year) {
      filter->chkAllYears->SetChecked(false);
      filter->UpDownYear->SetPosition(*year);
      filter->editYear->SetText(std::to_string(*year));
    }
    TMOVARITable* t = history->tblGLHist;
    history->SetTypeFilter(0);
    history->mnuFilter->SetChecked(true);
    // The account and year are selected by the range alone, so a text filter left from before must
    // not narrow them further.
    t->SetFiltered(false);
    history->Rows->CancelRange();
    t->SetIndexName(kHistoryAccountIndex);
    // Account 7 with 2024 gives {7, 2024}; without a year it is {7}, which covers all years. The
    // account index has to be set before the range is applied.
    std::vector<Variant> range{account_id};
    if (year) range.push_back(*year);
    history->Rows->SetRange(range);
    t->Refresh();
  }
  if (history->WindowState() == TWindowState::wsMinimized)
    history->SetWindowState(TWindowState::wsNormal);
  // Show fires OnShow only for a hidden window, so one that is already visible gets its first row
  // and caption here.
  if (history->Visible()) history->FormShow(history);
  history->Show();
  return true;
}

// Both names have to be registered before a command asks for them, since the browser and its
// filter dialog are found or made by name.
void RegisterGLHistoryWindows() {
  RegisterWindowClass(kGLHistoryWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmGLHistory>(owner); });
  RegisterWindowClass(kGLHistoryFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmGLHistoryFilter>(owner);
  });
}

}  // namespace kt7
