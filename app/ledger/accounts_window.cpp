// The chart of accounts windows (see accounts_window.h): thin over the set-up
// list pattern; the delete checks and the filter text come from accounts.h.
#include "app/ledger/accounts_window.h"

#include <memory>

#include "app/common/jv_list_rules.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/common_ui/ledger_totals_controls.h"
#include "app/ledger/accounts.h"
#include "app/ledger/ledger_history_window.h"
#include "app/ledger/ledger_totals_window.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/setup_reports.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/menus.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

// The order is fixed by the stored AccountType: an entry's place plus one is its value. The filter
// dialog and the account editor both fill their lists from here, so moving an entry would attach
// the wrong name to existing accounts.
constexpr const char* kTypeItems[] = {"Asset", "Liability", "Revenue", "Expense", "Equity"};

// Fills the calculated AccountTypeName column from the stored number; a null type is treated as 0.
// Runs as the account table's OnCalcFields handler.
void CalcTypeName(TDataSet* table) {
  const TField* type = table->FieldByName("AccountType");
  table->FieldByName("AccountTypeName")
      ->SetAsString(AccountTypeName(type->IsNull() ? 0 : type->AsInteger()));
}

// The editors' "Suspended" check box at the top of `page`.
TDBCheckBox* AddSuspendedBox(TForm* editor, TWinControl* page, TDataSource* source, int left) {
  auto* box = new TDBCheckBox(editor);
  box->SetName("chkSuspended");
  box->SetParent(page);
  box->SetCaption("Suspended");
  box->SetHint("Check here to prevent further transactions from being entered");
  box->SetDataSource(source);
  box->SetDataField("Suspended");
  box->SetBounds(left, 10, 120, 20);
  return box;
}

// What the subaccount lists do not offer yet.
void FutureVersion(const std::string& what) {
  Application->MessageBox("\"" + what + "\" may be added in a future version.", "",
                          TMsgDlgType::mtInformation, mbOK);
}

// Null when the window registered under this name is of another class; mnuFilterClick then does
// nothing.
TfrmGLAccountsFilter* FilterDialog() {
  return dynamic_cast<TfrmGLAccountsFilter*>(FindOrCreateWindow(kGLAccountsFilterWindow));
}

// The printed list: the list's filter as the query's condition, its order.
class TrptGLAccounts : public TrptSetupList {
 public:
  // `where` is the list's own filter text, put into the SQL unchanged, so GLAccountsFilterText has
  // to produce conditions that are valid in both places. An empty text leaves the WHERE line out.
  TrptGLAccounts(TComponent* owner, const std::string& where, bool by_name)
      : TrptSetupList(owner, kGLAccountsTitle,
                      {"SELECT GLAccount, AccountName, AccountType, Notes FROM GLAccnt",
                       where.empty() ? std::string() : "WHERE " + where,
                       by_name ? "ORDER BY AccountName" : "ORDER BY GLAccount"},
                      {{"Account no.", "GLAccount", 90},
                       {"Name", "AccountName", 220},
                       {"Type", "AccountType", 80},
                       {"Notes", "Notes", 300}}) {
    // The query delivers the type as a number; the name replaces it as the item prints.
    DetailItem("Type")->OnPrint = [this](TObject*, std::string& v) {
      const TField* type = Query()->FieldByName("AccountType");
      v = AccountTypeName(type->IsNull() ? 0 : type->AsInteger());
    };
  }
  std::string ClassName() const override { return "TrptGLAccounts"; }
};

}  // namespace

// ---- TfrmGLAccounts ---------------------------------------------------------------------------

TfrmGLAccounts::TfrmGLAccounts(TComponent* owner)
    : TSetupListForm(owner, {kGLAccountsWindow, kGLAccountsTitle, 310, "GL Accounts &Help",
                             "GLAccnt.DAT", "GLAccount", "GLAccountID"}) {
  // The table and the data source belong to the base form; these members are further names for the
  // same objects.
  tblGLAccnt = Table();
  tblGLAccnt->SetName("tblGLAccnt");
  dsGLAccnt = Source();
  dsGLAccnt->SetName("dsGLAccnt");
  // AccountTypeName is not stored in the table. It is added as an extra field here and filled by
  // CalcTypeName.
  AddSchemaFields(tblGLAccnt, "GLAccnt", {{"AccountTypeName", 13}});
  AddColumn("GLAccount", "Account no.", 84);
  AddColumn("AccountName", "Name", 220);
  AddColumn("AccountTypeName", "Type", 80);
  mnuFind = InsertMenuItem(this, mnuRecords, 3, "mnuFind", "&Find...");
  mnuFind->SetShortCut(ShortCut('F', {ssCtrl}));
  mnuFilter = InsertMenuItem(this, mnuView, 0, "mnuFilter", "&Filter...");
  TMenuItem* sort = InsertMenuItem(this, mnuView, 1, "mnuSortBy", "&Sort by");
  mnuSortNumber = AddMenuItem(this, sort, "mnuSortNumber", "&Account no.");
  mnuSortName = AddMenuItem(this, sort, "mnuSortName", "&Name");
  mnuSortNumber->SetChecked(true);
  mnuTotals = InsertMenuItem(this, mnuView, 2, "mnuTotals", "&Totals");
  mnuHistory = InsertMenuItem(this, mnuView, 3, "mnuHistory", "&History");
  mnuFind->OnClick = [this](TObject*) { FindAccount(0); };
  mnuSortNumber->OnClick = [this](TObject*) { SortBy(false); };
  mnuSortName->OnClick = [this](TObject*) { SortBy(true); };
  AddPopupItem("popTotals", "Totals")->OnClick = [this](TObject* s) { mnuTotalsClick(s); };
  AddPopupItem("popHistory", "History")->OnClick = [this](TObject* s) { mnuHistoryClick(s); };
  mnuTotals->OnClick = [this](TObject* s) { mnuTotalsClick(s); };
  mnuHistory->OnClick = [this](TObject* s) { mnuHistoryClick(s); };
  // Four buttons, 52 apart, at 160, 212, 264 and 316. `left` ends at 368, and the subaccount box
  // is placed from there.
  int left = 160;
  for (TMenuItem* item : {mnuFilter, mnuFind, mnuTotals, mnuHistory}) {
    std::string caption = item->Caption();
    // The button's name and text come from the menu caption: "&Filter..." becomes "Filter" and the
    // button "btnFilter". Changing a menu caption therefore renames its button.
    std::erase(caption, '&');
    if (caption.ends_with("...")) caption.resize(caption.size() - 3);
    // The button clicks the menu item instead of copying its handler, so it also works for
    // mnuFilter, whose OnClick is assigned further down.
    AddToolButton(("btn" + caption).c_str(), caption.c_str(), left)->OnClick = [item](TObject*) {
      item->Click();
    };
    left += 52;
  }
  tblGLAcSub = new TMOVARITable(this);
  tblGLAcSub->SetName("tblGLAcSub");
  tblGLAcSub->SetSessionName(kCompanySessionName);
  tblGLAcSub->SetDatabaseName(kCompanyDatabaseName);
  // Only a starting name. cboSubaccountChange sets the table that belongs to the chosen list and
  // opens it.
  tblGLAcSub->SetTableName("GLAcSub1.DAT");
  tblGLAcSub->SetIndexName("SubAccount");
  dsGLAcSub = new TDataSource(this);
  dsGLAcSub->SetName("dsGLAcSub");
  dsGLAcSub->SetDataSet(tblGLAcSub);
  cboSubaccount = new TComboBox(this);
  cboSubaccount->SetName("cboSubaccount");
  cboSubaccount->SetParent(Panel1);
  cboSubaccount->SetStyle(TComboBoxStyle::csDropDownList);
  // The place in this list is the subaccount list's number, with 0 for the main accounts.
  // cboSubaccountChange builds the table name from it.
  cboSubaccount->SetItems({"Main", "Subaccount 1", "Subaccount 2", "Subaccount 3"});
  cboSubaccount->SetItemIndex(0);
  cboSubaccount->SetBounds(left + 4, 3, 110, 22);

  tblGLAccnt->OnCalcFields = [](TDataSet* d) { CalcTypeName(d); };
  tblGLAcSub->OnEditError = EditError;
  tblGLAcSub->OnDeleteError = EditError;
  tblGLAccnt->OnDeleteError = EditError;
  tblGLAcSub->BeforeDelete = [this](TDataSet* d) { tblGLAcSubBeforeDelete(d); };
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  cboSubaccount->OnChange = [this](TObject* s) { cboSubaccountChange(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  // New, Edit and Delete act on the list shown.
  for (TMenuItem* item : {mnuNew, popNew}) item->OnClick = [this](TObject* s) { NewClick(s); };
  for (TMenuItem* item : {mnuEdit, popEdit}) item->OnClick = [this](TObject* s) { EditClick(s); };
  for (TMenuItem* item : {mnuDelete, popDelete})
    item->OnClick = [this](TObject* s) { DeleteClick(s); };
  // These assignments copy the handlers as they are now, so they must stay below the loops that
  // set them.
  btnNew->OnClick = mnuNew->OnClick;
  btnEdit->OnClick = mnuEdit->OnClick;
  btnDelete->OnClick = mnuDelete->OnClick;
  DBGrid1->OnDblClick = mnuEdit->OnClick;
  DBGrid1->OnKeyPress = [this](TObject* s, char& key) {
    if (key == '\r') {
      key = 0;
      EditClick(s);
    } else if (static_cast<unsigned char>(key) > 27 && SubaccountList() == 0) {
      const char typed = key;
      key = 0;  // the pop-up takes the character, not the grid
      FindAccount(typed);
    }
  };
}

// `key` is the character typed in the grid, which starts the search, or 0 when the command came
// from the menu.
void TfrmGLAccounts::FindAccount(char key) {
  if (SubaccountList() != 0) {
    FutureVersion("Subaccounts Find");
    return;
  }
  // The filter text is passed only while filtering is on, because ClearFilter switches the filter
  // off but leaves its text in the table. The callback moves the list to the account found.
  FindAccountInList(this, tblGLAccnt->Filtered() ? tblGLAccnt->Filter() : std::string(), key,
                    [this](int32_t id) { return tblGLAccnt->Locate("GLAccountID", id, {}); });
}

// Sorts whichever list is shown by switching its index, then goes to the first row. PreviewReport
// reads the main table's index name to choose the printed order, so "AccountName1" must stay the
// same in both places.
void TfrmGLAccounts::SortBy(bool by_name) {
  HourglassCursor wait;
  mnuSortNumber->SetChecked(!by_name);
  mnuSortName->SetChecked(by_name);
  if (SubaccountList() == 0)
    tblGLAccnt->SetIndexName(by_name ? "AccountName1" : "GLAccount");
  else
    tblGLAcSub->SetIndexName(by_name ? "SubAccountName1" : "SubAccount");
  (SubaccountList() == 0 ? static_cast<TDataSet*>(tblGLAccnt) : tblGLAcSub)->First();
}

// Switches the one grid between the main accounts and a subaccount list. The columns are rebuilt
// because the two tables have different field names.
void TfrmGLAccounts::cboSubaccountChange(TObject*) {
  const int list = SubaccountList();
  const double scale = ProgramScreenScale();
  DBGrid1->ClearColumns();
  if (list == 0) {
    DBGrid1->SetDataSource(dsGLAccnt);
    // The constructor gives the same columns unscaled widths; here the screen scale has to be
    // applied by hand. At a scale of 1.5 the 84 becomes 126.
    AddColumn("GLAccount", "Account no.", ScaleRound(84, scale));
    AddColumn("AccountName", "Name", ScaleRound(220, scale));
    AddColumn("AccountTypeName", "Type", ScaleRound(80, scale));
  } else {
    // All three subaccount lists share this table component, so it is closed before it is pointed
    // at another file: list 2 opens GLAcSub2.DAT.
    tblGLAcSub->Close();
    tblGLAcSub->SetTableName("GLAcSub" + std::to_string(list) + ".DAT");
    tblGLAcSub->Open();
    DBGrid1->SetDataSource(dsGLAcSub);
    AddColumn("SubAccount", "Account no.", ScaleRound(84, scale));
    AddColumn("SubAccountName", "Name", ScaleRound(220, scale));
  }
  if (Visible()) DBGrid1->SetFocus();
}

// Calls the change handler itself, so that the grid follows the box. When the main list is already
// shown it returns early and leaves columns and focus as they are.
void TfrmGLAccounts::ShowMainAccounts() {
  if (SubaccountList() == 0) return;
  cboSubaccount->SetItemIndex(0);
  cboSubaccountChange(this);
}

// The main list uses the base form's handler. A subaccount gets an editor built for the list
// shown, already in insert state when it appears.
void TfrmGLAccounts::NewClick(TObject* Sender) {
  const int list = SubaccountList();
  if (list == 0) return mnuNewClick(Sender);
  TfrmGLAccountSub* editor;
  {
    HourglassCursor wait;
    editor = CreateForm<TfrmGLAccountSub>(Application, list);
    editor->SetListTable(tblGLAcSub);
    try {
      editor->Table()->Insert();
    } catch (...) {
      // If the insert fails, the editor has not been shown yet and nobody could close it, so it is
      // released before the error goes on.
      editor->Release();
      throw;
    }
  }
  editor->Show();
}

void TfrmGLAccounts::EditClick(TObject* Sender) {
  const int list = SubaccountList();
  if (list == 0) return mnuEditClick(Sender);
  // A closed table or an empty list gives Null, and Edit then turns into New.
  const Variant id =
      tblGLAcSub->Active() ? tblGLAcSub->FieldByName("SubAccountID")->Value() : Variant::Null();
  if (id.IsNull()) return NewClick(Sender);
  TfrmGLAccountSub* editor;
  {
    HourglassCursor wait;
    editor = CreateForm<TfrmGLAccountSub>(Application, list);
    editor->SetListTable(tblGLAcSub);
    // The editor has a table of its own, which is moved to the record selected in the list.
    editor->Table()->Locate("SubAccountID", id, {});
  }
  editor->Show();
}

void TfrmGLAccounts::DeleteClick(TObject* Sender) {
  if (SubaccountList() == 0) return mnuDeleteClick(Sender);
  // With no current record there is nothing to ask about or delete.
  if (!tblGLAcSub->Active() || tblGLAcSub->FieldByName("SubAccountID")->IsNull()) return;
  // The question and the reference check run inside this call, in tblGLAcSubBeforeDelete. When
  // either stops the delete, the flush below is not reached.
  tblGLAcSub->Delete();
  tblGLAcSub->FlushBuffers();
}

// Asks first and checks second, so the queries over the referring tables run only once the user
// has agreed. A reason found there is thrown as an exception, which keeps the row.
void TfrmGLAccounts::tblGLAcSubBeforeDelete(TDataSet*) {
  const std::string name = tblGLAcSub->FieldByName("SubAccount")->AsString() + ": " +
                           tblGLAcSub->FieldByName("SubAccountName")->AsString();
  if (MessageBox(ApplicationTitle(), "Delete '" + name + "'?", TMsgDlgType::mtConfirmation,
                 mbOKCancel) != mrOk)
    Abort();
  const std::string reason =
      SubAccountInUseReason(SubaccountList(), tblGLAcSub->FieldByName("SubAccountID")->AsInteger());
  if (!reason.empty()) throw Exception(RefusedDeleteMessage("Unable to delete '", name, reason));
}

// Also called by ApplyFilter to bring the title up to date, so it has to tolerate running while
// the window is already open.
void TfrmGLAccounts::FormShow(TObject* Sender) {
  // The tool bar's buttons and list box stay whole beside narrow columns.
  const int bar = cboSubaccount->Left() + cboSubaccount->Width() + 4;
  // At scale 1 the box starts at 372 and is 110 wide, so the window is at least 372 + 110 + 4 =
  // 486 wide. A wider window is left alone.
  if (ClientWidth() < bar) SetClientWidth(bar);
  TSetupListForm::FormShow(Sender);
  // The check mark on the Filter command is the record of whether a filter is on; ClearFilter and
  // ApplyFilter both keep it in step with the table.
  SetCaption(mnuFilter->Checked() ? std::string(kGLAccountsTitle) + " (Filtered)"
                                  : std::string(kGLAccountsTitle));
}

// Leaves the title as it is; the next FormShow corrects it.
void TfrmGLAccounts::ClearFilter() {
  mnuFilter->SetChecked(false);
  tblGLAccnt->SetFiltered(false);
}

// Takes the text made by GLAccountsFilterText; an empty one means show everything.
void TfrmGLAccounts::ApplyFilter(const std::string& text) {
  mnuFilter->SetChecked(!text.empty());
  if (text.empty()) {
    tblGLAccnt->SetFiltered(false);
  } else {
    // The text is set before filtering is switched on, so the list never filters by an earlier
    // text left in the table.
    tblGLAccnt->SetFilterText(text);
    tblGLAccnt->SetFiltered(true);
  }
  FormShow(this);
}

void TfrmGLAccounts::mnuFilterClick(TObject*) {
  if (SubaccountList() != 0) {
    FutureVersion("Subaccounts Filter");
    return;
  }
  TfrmGLAccountsFilter* dialog = FilterDialog();
  if (dialog == nullptr) return;
  PlaceOver(dialog, this);
  // The modal result is not needed here: the dialog's OK handler finds this window and calls
  // ApplyFilter itself.
  dialog->ShowModal();
}

void TfrmGLAccounts::mnuTotalsClick(TObject*) {
  if (SubaccountList() != 0) {
    FutureVersion("GL Totals filtered by selected subaccount");
    return;
  }
  // The identifier goes on as a Variant, so a null from an empty list is passed along;
  // mnuHistoryClick needs an integer and returns on null instead.
  OpenTotalsOnAccount(tblGLAccnt->FieldByName("GLAccountID")->Value());
}

void TfrmGLAccounts::mnuHistoryClick(TObject*) {
  if (SubaccountList() != 0) {
    FutureVersion("GL History filtered by selected subaccount");
    return;
  }
  if (tblGLAccnt->FieldByName("GLAccountID")->IsNull()) return;
  OpenHistoryOnAccount(tblGLAccnt->FieldByName("GLAccountID")->AsInteger(),
                       tblGLAccnt->FieldByName("GLAccount")->AsString());
}

TSetupEditorForm* TfrmGLAccounts::CreateEditor() {
  return CreateForm<TfrmGLAccount>(Application);
}

std::string TfrmGLAccounts::RecordName() {
  return tblGLAccnt->FieldByName("GLAccount")->AsString() + ": " +
         tblGLAccnt->FieldByName("AccountName")->AsString();
}

// Uses the default company session and database. An empty answer lets the delete go ahead.
std::string TfrmGLAccounts::DeleteRefusal() {
  return AccountInUseReason(tblGLAccnt->FieldByName("GLAccountID")->AsInteger());
}

void TfrmGLAccounts::PreviewReport() {
  if (SubaccountList() != 0) {
    FutureVersion("Subaccounts Print");
    return;
  }
  // The printed list holds the same accounts as the window. The text counts only while the filter
  // is on, since the table keeps an old one.
  const std::string where = tblGLAccnt->Filtered() ? tblGLAccnt->Filter() : std::string();
  auto report =
      std::make_unique<TrptGLAccounts>(nullptr, where, tblGLAccnt->IndexName() == "AccountName1");
  // The report has no owner component, and the pointer gives it up before the preview starts, so
  // it is not destroyed when this method returns.
  report.release()->Preview();
}

// ---- TfrmGLAccountsFilter ---------------------------------------------------------------------

TfrmGLAccountsFilter::TfrmGLAccountsFilter(TComponent* owner) : TForm(owner) {
  SetName(kGLAccountsFilterWindow);
  SetCaption("GL Accounts Filter");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  auto* label = new TLabel(this);
  label->SetParent(this);
  label->SetCaption("Type:");
  label->SetBounds(12, 16, 60, 16);
  cboType = new TComboBox(this);
  cboType->SetName("cboType");
  cboType->SetParent(this);
  cboType->SetStyle(TComboBoxStyle::csDropDownList);
  cboType->SetItems({std::begin(kTypeItems), std::end(kTypeItems)});
  cboType->SetBounds(80, 12, 140, 22);
  label->SetFocusControl(cboType);
  rgSuspended = new TRadioGroup(this);
  rgSuspended->SetName("rgSuspended");
  rgSuspended->SetParent(this);
  rgSuspended->SetCaption("Suspended");
  rgSuspended->SetItems({"Yes", "No", "All"});
  rgSuspended->SetColumns(3);
  // Starts on All, which together with no type chosen means no filter. btnResetClick goes back to
  // the same state.
  rgSuspended->SetItemIndex(2);
  rgSuspended->SetBounds(12, 44, 208, 44);
  const TDialogButtons buttons = AddDialogButtons(this, 100);
  btnOK = buttons.OK;
  btnCancel = buttons.Cancel;
  btnReset = buttons.Reset;
  SetClientSize(256, 136);
  FitCaptions(this);
  OnShow = [this](TObject* s) { FormShow(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
  cboType->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { cboTypeKeyDown(s, k, sh); };
}

// Remembers the choices at each opening, so that Cancel can undo whatever was changed since,
// including a Reset.
void TfrmGLAccountsFilter::FormShow(TObject*) {
  saved_type_ = cboType->ItemIndex();
  saved_suspended_ = rgSuspended->ItemIndex();
}

void TfrmGLAccountsFilter::btnOKClick(TObject*) {
  const int s = rgSuspended->ItemIndex();
  // The order matches the radio group's items. A place other than 0 or 1, including no selection,
  // counts as All.
  const TSuspendedChoice suspended = s == 0   ? TSuspendedChoice::Yes
                                     : s == 1 ? TSuspendedChoice::No
                                              : TSuspendedChoice::All;
  const std::string text = GLAccountsFilterText(cboType->ItemIndex(), suspended);
  // The list is looked up by its window name; if it is not open, the choice stays in the dialog
  // and no filter is applied.
  if (auto* list = dynamic_cast<TfrmGLAccounts*>(Application->FindForm(kGLAccountsWindow))) {
    HourglassCursor wait;
    list->ApplyFilter(text);
  }
  // Set last: if applying the filter throws, the dialog stays open with the choices still in it.
  SetModalResult(mrOk);
}

void TfrmGLAccountsFilter::btnCancelClick(TObject*) {
  cboType->SetItemIndex(saved_type_);
  rgSuspended->SetItemIndex(saved_suspended_);
  SetModalResult(mrCancel);
}

// Changes only the dialog's controls. The list keeps its filter until OK is pressed.
void TfrmGLAccountsFilter::btnResetClick(TObject*) {
  cboType->SetItemIndex(-1);
  rgSuspended->SetItemIndex(2);
  if (Visible()) cboType->SetFocus();
}

// The drop-down list has no entry for "no type", so the Delete key clears the choice.
void TfrmGLAccountsFilter::cboTypeKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key == VK_DELETE) cboType->SetItemIndex(-1);
}

// ---- TfrmGLAccount ----------------------------------------------------------------------------

TfrmGLAccount::TfrmGLAccount(TComponent* owner)
    : TSetupEditorForm(owner, {"Account", 310, "GLAccnt", "GLAccountID", "New Account",
                               "Account no. and Name must be unique"}) {
  tblGLAccnt = Table();
  tblGLAccnt->SetName("tblGLAccnt");
  dsGLAccnt = Source();
  dsGLAccnt->SetName("dsGLAccnt");
  AddSchemaFields(tblGLAccnt, "GLAccnt");
  SetClientSize(420, 260);
  editGLAccount = AddEdit(TabSheet1, "editGLAccount", "Account no.:", "GLAccount", 10, 90, 100);
  chkSuspended = AddSuspendedBox(this, TabSheet1, Source(), 230);
  editAccountName = AddEdit(TabSheet1, "editAccountName", "Name:", "AccountName", 36, 90, 290);
  rgAccountType = new TDBRadioGroup(this);
  rgAccountType->SetName("rgAccountType");
  rgAccountType->SetParent(TabSheet1);
  rgAccountType->SetCaption("Type");
  rgAccountType->SetItems({std::begin(kTypeItems), std::end(kTypeItems)});
  // The stored values, in the same order as the items above them: Asset is 1 and Equity is 5.
  rgAccountType->Values = {"1", "2", "3", "4", "5"};
  rgAccountType->SetColumns(3);
  rgAccountType->SetDataSource(Source());
  rgAccountType->SetDataField("AccountType");
  rgAccountType->SetBounds(6, 66, 380, 70);
  chkRetainedEarnings = new TDBCheckBox(this);
  chkRetainedEarnings->SetName("chkRetainedEarnings");
  chkRetainedEarnings->SetParent(TabSheet1);
  chkRetainedEarnings->SetCaption("Retained Earnings");
  chkRetainedEarnings->SetDataSource(Source());
  chkRetainedEarnings->SetDataField("RetainedEarnings");
  chkRetainedEarnings->SetBounds(10, 144, 180, 20);

  TabSheet2 = new TTabSheet(this);
  TabSheet2->SetName("TabSheet2");
  TabSheet2->SetCaption("Notes");
  TabSheet2->SetPageControl(PageControl1);
  memoNotes = AddNotesMemo(this, TabSheet2, Source(), &PopupMenu1, &popWordWrap);
  popWordWrap->OnClick = [this](TObject*) { ToggleWordWrap(popWordWrap, memoNotes); };
  rgAccountType->OnChange = [this](TObject* s) { rgAccountTypeChange(s); };
  // New accounts start with both flags at false instead of null.
  tblGLAccnt->OnNewRecord = [](TDataSet* d) {
    d->FieldByName("Suspended")->SetAsBoolean(false);
    d->FieldByName("RetainedEarnings")->SetAsBoolean(false);
  };
  FitCaptions(this);
}

std::string TfrmGLAccount::RecordCaption() {
  return tblGLAccnt->FieldByName("AccountName")->AsString();
}

void TfrmGLAccount::RequiredChecks() {
  if (tblGLAccnt->FieldByName("GLAccount")->AsString().empty())
    RefuseEmpty(editGLAccount, "Account no.");
  if (tblGLAccnt->FieldByName("AccountName")->AsString().empty())
    RefuseEmpty(editAccountName, "Account Name");
  const TField* type = tblGLAccnt->FieldByName("AccountType");
  // A type of 0 is refused like a missing one, since the valid types start at 1.
  if (type->IsNull() || type->AsInteger() == 0) RefuseEmpty(rgAccountType, "Account Type");
}

// Retained Earnings applies to Equity accounts (type 5) only. Changing a ticked Equity account to
// Asset disables the box and clears the stored flag.
void TfrmGLAccount::rgAccountTypeChange(TObject*) {
  const TField* type = tblGLAccnt->FieldByName("AccountType");
  const bool equity = !type->IsNull() && type->AsInteger() == 5;
  chkRetainedEarnings->SetEnabled(equity);
  // Written only when it was ticked: showing a new or unchanged record must
  // not count as a change (closing would ask to save).
  TField* retained = tblGLAccnt->FieldByName("RetainedEarnings");
  if (!equity && Editing() && retained->AsBoolean()) retained->SetAsBoolean(false);
}

// Keeps the Retained Earnings box right when a record is loaded or moved to, not only when the
// user clicks a type. A null Field is handled as if the type had changed.
void TfrmGLAccount::MemberDataChange(TField* Field) {
  if (Field == nullptr || Field->FieldName() == "AccountType") rgAccountTypeChange(this);
}

// ---- TfrmGLAccountSub -------------------------------------------------------------------------

namespace {

// A free function because the base class needs its settings before any member of the editor
// exists. The list number is clamped to 1 to 3 before it is used as an index, so 0 gives GLAcSub1
// and 5 gives GLAcSub3.
TSetupEditorForm::Settings SubaccountSettings(int list) {
  static const char* const kTables[] = {"GLAcSub1", "GLAcSub2", "GLAcSub3"};
  return {"Subaccount",
          310,
          kTables[std::clamp(list, 1, 3) - 1],
          "SubAccountID",
          "New Subaccount",
          "Subaccount no. and Name must be unique"};
}

}  // namespace

TfrmGLAccountSub::TfrmGLAccountSub(TComponent* owner, int list)
    : TSetupEditorForm(owner, SubaccountSettings(list)) {
  tblGLAcSub = Table();
  tblGLAcSub->SetName("tblGLAcSub");
  dsGLAcSub = Source();
  dsGLAcSub->SetName("dsGLAcSub");
  // One schema, that of GLAcSub1, supplies the fields for all three lists, so the three tables
  // must keep the same structure.
  AddSchemaFields(tblGLAcSub, "GLAcSub1");
  SetClientSize(360, 150);
  editSubAccount =
      AddEdit(TabSheet1, "editSubAccount", "Subaccount no.:", "SubAccount", 10, 100, 60);
  chkSuspended = AddSuspendedBox(this, TabSheet1, Source(), 200);
  editSubAccountName =
      AddEdit(TabSheet1, "editSubAccountName", "Name:", "SubAccountName", 36, 100, 120);
  tblGLAcSub->OnNewRecord = [](TDataSet* d) { d->FieldByName("Suspended")->SetAsBoolean(false); };
  FitCaptions(this);
}

std::string TfrmGLAccountSub::RecordCaption() {
  return tblGLAcSub->FieldByName("SubAccountName")->AsString();
}

// Both texts are required, as the list and the delete question identify a subaccount by its number
// and name together.
void TfrmGLAccountSub::RequiredChecks() {
  if (tblGLAcSub->FieldByName("SubAccount")->AsString().empty())
    RefuseEmpty(editSubAccount, "Subaccount no.");
  if (tblGLAcSub->FieldByName("SubAccountName")->AsString().empty())
    RefuseEmpty(editSubAccountName, "Subaccount Name");
}

// Makes both windows available by name. The filter factory must create a TfrmGLAccountsFilter,
// because FilterDialog casts the window it gets to that class.
void RegisterGLAccountsWindows() {
  RegisterWindowClass(kGLAccountsWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmGLAccounts>(owner);
  });
  RegisterWindowClass(kGLAccountsFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmGLAccountsFilter>(owner);
  });
}

}  // namespace kt7
