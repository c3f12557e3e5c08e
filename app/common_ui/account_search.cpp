// The account and subaccount search pop-ups (see account_search.h).
#include "app/common_ui/account_search.h"

#include <QApplication>
#include <cctype>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common/jv_list_rules.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/named_window.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"
#include "platform/ui/application.h"

namespace kt7 {

// Builds two modal pick lists, one over accounts and one over subaccounts, with search boxes above
// a grid. A key press goes through SearchKey to LocatePartial, which moves the table's cursor, and
// the grid follows through the data source. Callers position a list with its Locate method, show
// it and read the choice with a Selected method. The forms are reused, so FormShow clears the
// boxes and replays the key that opened the window. The subaccount form also has a check box that
// tells "no subaccount" from the current row.
std::function<void()> SearchBeep = [] { QApplication::beep(); };

namespace {

// The modal result is what closes the window on a click. Without a tab stop, Tab passes over the
// buttons.
TButton* AddButton(TForm* form, const char* caption, TModalResult result, int left, int top) {
  auto* button = new TButton(form);
  button->SetParent(form);
  button->SetCaption(caption);
  button->SetModalResult(result);
  button->SetTabStop(false);
  button->SetBounds(left, top, 75, 25);
  return button;
}

// Makes the grid a plain pick list: whole rows, no titles, no editing. The selection stays visible
// without focus because the user types in a box while watching the row move.
TDBGrid* AddGrid(TForm* form, TDataSource* source) {
  auto* grid = new TDBGrid(form);
  grid->SetParent(form);
  TDBGridOptions options = grid->Options();
  options.Include(dgRowSelect).Include(dgAlwaysShowSelection);
  options.Exclude(dgEditing).Exclude(dgTitles).Exclude(dgIndicator);
  grid->SetOptions(options);
  grid->SetDataSource(source);
  return grid;
}

void AddGridColumn(TDBGrid* grid, const char* field, int width) {
  TColumn* column = grid->AddColumn();
  column->SetFieldName(field);
  column->SetWidth(width);
}

// Locates the box's text followed by `key` as a partial key on `field`,
// switching to `index` first.
bool LocatePartial(TMOVARITable* table, const char* index, const char* field, TEdit* box, char key,
                   bool ignore_case) {
  // The index also sets the order of the rows shown, so the list is sorted by the field being
  // searched.
  if (table->IndexName() != index) table->SetIndexName(index);
  // OnKeyPress runs before the box takes the character, so it is added here: "12" in the box and a
  // typed 3 search for "123".
  const std::string text = box->Text() + key;
  TLocateOptions options;
  options.Include(TLocateOption::loPartialKey);
  if (ignore_case) options.Include(TLocateOption::loCaseInsensitive);
  return table->Locate(field, Variant(text), options);
}

// Upper-case letters reach the box as their unshifted key: lower case.
char ReplayedChar(char key) {
  // The cast matters because tolower is undefined for negative char values.
  return static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
}

// The first row after a locate that found nothing. A failed locate of a row
// that the filter hides leaves the filtered cursor without rows until the
// filter is applied again.
void FirstAfterFailedLocate(TMOVARITable* table) {
  // Only a filter that was on is switched off and on again; an unfiltered table must not gain one
  // here.
  if (table->Filtered()) {
    table->SetFiltered(false);
    table->SetFiltered(true);
  }
  table->First();
}

// Setting the text leaves the caret to be placed by hand; at the end, the next typed character
// follows this one.
void AppendToBox(TEdit* box, char key) {
  box->SetText(box->Text() + key);
  box->SetSelStart(static_cast<int>(box->Text().size()));
}

}  // namespace

// ---- accounts

TfrmGLAccountSearch::TfrmGLAccountSearch(TComponent* owner) : TForm(owner) {
  SetName("frmGLAccountSearch");
  SetCaption("GL Account");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  tblGLAccnt = NewCompanyTable(this, "GLAccnt", kCompanySessionName, kCompanyDatabaseName);
  tblGLAccnt->SetName("tblGLAccnt");
  tblGLAccnt->SetReadOnly(true);
  tblGLAccnt->SetIndexName("GLAccount");
  // AccountTypeName is an extra field of 13 characters that is not stored in the table; the
  // handler below fills it for each row.
  AddSchemaFields(tblGLAccnt, "GLAccnt", {{"AccountTypeName", 13}});
  tblGLAccnt->OnCalcFields = [](TDataSet* d) {
    TField* type = d->FieldByName("AccountType");
    d->FieldByName("AccountTypeName")
        ->SetAsString(AccountTypeName(type->IsNull() ? 0 : type->AsInteger()));
  };
  dsGLAccnt = new TDataSource(this);
  dsGLAccnt->SetDataSet(tblGLAccnt);

  const double f = ProgramScreenScale();
  const int w_number = static_cast<int>(64 * f), w_name = static_cast<int>(227 * f),
            w_type = static_cast<int>(60 * f);
  editAccount = new TEdit(this);
  editAccount->SetParent(this);
  editAccount->SetBounds(2, 2, w_number, 22);
  editName = new TEdit(this);
  editName->SetParent(this);
  editName->SetBounds(4 + w_number, 2, w_name, 22);
  cboType = new TComboBox(this);
  cboType->SetParent(this);
  cboType->SetStyle(TComboBoxStyle::csDropDownList);
  // The order is part of the logic: cboTypeChange passes the item's position plus one as the
  // account type, so moving an item would filter on the wrong type.
  cboType->SetItems({"Asset", "Liability", "Revenue", "Expense", "Equity"});
  cboType->SetBounds(6 + w_number + w_name, 2, static_cast<int>(79 * f), 22);
  DBGrid1 = AddGrid(this, dsGLAccnt);
  AddGridColumn(DBGrid1, "GLAccount", w_number);
  AddGridColumn(DBGrid1, "AccountName", w_name);
  AddGridColumn(DBGrid1, "AccountTypeName", w_type);
  // At scale 1 this is 3 + 16 + 4 + 64 + 227 + 60 = 374. Each part is cut to whole pixels
  // separately, so at 1.25 it comes to 465.
  const int width = 3 + static_cast<int>(16 * f + 0.5) + 4 + w_number + w_name + w_type;
  const int grid_height = 10 * DBGrid1->DefaultRowHeight() + 13;
  DBGrid1->SetBounds(0, 26, width, grid_height);
  // Placed from the right edge: the buttons are 75 wide, which leaves 5 pixels between them and 5
  // after Cancel.
  btnOK = AddButton(this, "&OK", mrOk, width - 160, 30 + grid_height);
  btnOK->SetDefault(true);
  btnCancel = AddButton(this, "&Cancel", mrCancel, width - 80, 30 + grid_height);
  btnCancel->SetCancel(true);
  SetClientSize(width, 60 + grid_height);
  FitCaptions(this);

  // Control characters such as Backspace skip the search and reach the box. Setting the key to 0
  // drops a character that matched nothing.
  editAccount->OnKeyPress = [this](TObject*, char& key) {
    if (key >= ' ' && !SearchKey(editAccount, key)) key = 0;
  };
  editName->OnKeyPress = [this](TObject*, char& key) {
    if (key >= ' ' && !SearchKey(editName, key)) key = 0;
  };
  // The boxes search different fields, so entering one empties the other and the text on show
  // belongs to the search in use.
  editAccount->OnEnter = [this](TObject*) { editName->SetText(""); };
  editName->OnEnter = [this](TObject*) { editAccount->SetText(""); };
  cboType->OnEnter = [this](TObject*) {
    editAccount->SetText("");
    editName->SetText("");
  };
  // Up and Down leave the box and move one row in the same stroke. The key is then zeroed so it is
  // not handled a second time.
  auto to_grid = [this](TObject*, TKey& key, TShiftState) {
    if (key != VK_UP && key != VK_DOWN) return;
    FocusControl(DBGrid1);
    tblGLAccnt->MoveBy(key == VK_UP ? -1 : 1);
    key = 0;
  };
  editAccount->OnKeyDown = to_grid;
  editName->OnKeyDown = to_grid;
  cboType->OnChange = [this](TObject* s) { cboTypeChange(s); };
  // Delete is the way back to "no type" in a list that cannot be typed into. The change routine is
  // called directly to apply the cleared choice.
  cboType->OnKeyDown = [this](TObject* s, TKey& key, TShiftState) {
    if (key != VK_DELETE) return;
    cboType->SetItemIndex(-1);
    cboTypeChange(s);
  };
  DBGrid1->OnCellClick = [this](TObject*, TColumn*) { SetModalResult(mrOk); };
  OnShow = [this](TObject* s) { FormShow(s); };
  // Opened last, once the fields, index and calculation handler are in place.
  tblGLAccnt->Open();
}

TfrmGLAccountSearch::~TfrmGLAccountSearch() {
  // The form owns the table, which is destroyed after this body; the handler is detached first so
  // that it is not called during teardown.
  tblGLAccnt->OnCalcFields = nullptr;
}

void TfrmGLAccountSearch::LocateAccount(int32_t account_id) {
  if (account_id == 0 || !tblGLAccnt->Locate("GLAccountID", Variant(account_id), {}))
    FirstAfterFailedLocate(tblGLAccnt);
}

// Gives 0 when there is no account, the same value LocateAccount accepts for "none".
int32_t TfrmGLAccountSearch::SelectedAccountID() {
  TField* id = tblGLAccnt->FieldByName("GLAccountID");
  return id->IsNull() ? 0 : id->AsInteger();
}

void TfrmGLAccountSearch::LocateAccountNo(const std::string& number) {
  if (number.empty() || !tblGLAccnt->Locate("GLAccount", Variant(number), {}))
    FirstAfterFailedLocate(tblGLAccnt);
}

std::string TfrmGLAccountSearch::SelectedAccountNo() {
  return tblGLAccnt->FieldByName("GLAccount")->AsString();
}

void TfrmGLAccountSearch::FormShow(TObject*) {
  cboType->SetItemIndex(-1);
  // The current index picks the starting box. After a name search the table is still on the name
  // index, so the window opens in the name box unless the caller resets it.
  TEdit* box = tblGLAccnt->IndexName() != "GLAccount" ? editName : editAccount;
  FocusControl(box);
  // Must come before the replay, because SearchKey searches for the box's text plus the key: a
  // leftover "12" and an opening 5 would look for "125".
  editAccount->SetText("");
  editName->SetText("");
  // Leaves out 0 and the control codes up to Escape, 27. The unsigned cast keeps characters above
  // 127 from counting as negative.
  if (static_cast<unsigned char>(OpeningKey) > 27) Replay(box, OpeningKey);
}

// The opening key never arrives as a key press in this box, so both halves are done here: the
// search, then adding the character if it matched.
void TfrmGLAccountSearch::Replay(TEdit* box, char key) {
  const char c = ReplayedChar(key);
  if (SearchKey(box, c)) AppendToBox(box, c);
}

bool TfrmGLAccountSearch::SearchKey(TEdit* box, char key) {
  const bool found = box == editAccount
                         ? LocatePartial(tblGLAccnt, "GLAccount", "GLAccount", box, key, false)
                         : LocatePartial(tblGLAccnt, "AccountName1", "AccountName", box, key, true);
  if (!found) SearchBeep();
  return found;
}

void TfrmGLAccountSearch::cboTypeChange(TObject*) {
  // With nothing chosen the item index is -1, which gives type 0; "Liability" at index 1 gives 2.
  // The caller's ListFilter is passed along so that choosing a type does not lose it.
  const std::string filter = AccountTypeFilter(ListFilter, cboType->ItemIndex() + 1);
  if (filter.empty()) {
    tblGLAccnt->SetFiltered(false);
    return;
  }
  tblGLAccnt->SetFilterText(filter);
  tblGLAccnt->SetFiltered(true);
}

// ---- subaccounts

TfrmGLAccountSubSearch::TfrmGLAccountSubSearch(TComponent* owner) : TForm(owner) {
  SetName("frmGLAccountSubSearch");
  SetCaption("GL Subaccount");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  // The three tables are only prepared here; UseList opens each one when it is first needed.
  for (int i = 0; i < 3; ++i) {
    const std::string name = "GLAcSub" + std::to_string(i + 1);
    tblGLAcSub[i] = NewCompanyTable(this, name, kCompanySessionName, kCompanyDatabaseName);
    tblGLAcSub[i]->SetName("tbl" + name);
    tblGLAcSub[i]->SetReadOnly(true);
    tblGLAcSub[i]->SetIndexName("SubAccount");
  }
  dsGLAcSub = new TDataSource(this);
  dsGLAcSub->SetDataSet(tblGLAcSub[0]);

  const double f = ProgramScreenScale();
  const int w_number = static_cast<int>(36 * f), w_name = static_cast<int>(78 * f);
  editSubAccount = new TEdit(this);
  editSubAccount->SetParent(this);
  editSubAccount->SetBounds(2, 2, w_number, 22);
  editName = new TEdit(this);
  editName->SetParent(this);
  editName->SetBounds(4 + w_number, 2, w_name, 22);
  chkSubUsed = new TCheckBox(this);
  chkSubUsed->SetParent(this);
  chkSubUsed->SetHint("Checked = subaccount used. Unchecked = no subaccount.");
  chkSubUsed->SetShowHint(true);
  chkSubUsed->SetBounds(8 + w_number + w_name, 4, 16, 16);
  DBGrid1 = AddGrid(this, dsGLAcSub);
  AddGridColumn(DBGrid1, "SubAccount", w_number);
  AddGridColumn(DBGrid1, "SubAccountName", w_name);
  const int width = 2 + static_cast<int>(16 * f + 0.5) + 4 + w_number + w_name;
  const int grid_height = 10 * DBGrid1->DefaultRowHeight() + 13;
  // At scale 1 the columns need 2 + 16 + 4 + 36 + 78 = 136, so the minimum of 164 applies; Cancel
  // ends at 82 + 75 = 157. At 1.25 the columns need 168 and decide the width.
  DBGrid1->SetBounds(0, 26, std::max(width, 164), grid_height);
  btnOK = AddButton(this, "&OK", mrOk, 2, 30 + grid_height);
  btnOK->SetDefault(true);
  btnCancel = AddButton(this, "&Cancel", mrCancel, 82, 30 + grid_height);
  btnCancel->SetCancel(true);
  // Two buttons side by side need more room than the two columns.
  SetClientSize(std::max(width, 164), 60 + grid_height);
  FitCaptions(this);

  editSubAccount->OnKeyPress = [this](TObject*, char& key) {
    if (key >= ' ' && !SearchKey(editSubAccount, key)) key = 0;
  };
  editName->OnKeyPress = [this](TObject*, char& key) {
    if (key >= ' ' && !SearchKey(editName, key)) key = 0;
  };
  editSubAccount->OnEnter = [this](TObject*) { editName->SetText(""); };
  editName->OnEnter = [this](TObject*) { editSubAccount->SetText(""); };
  // Unticking means "no subaccount", so search text that suggests a choice is removed. Ticking
  // leaves the boxes alone.
  chkSubUsed->OnClick = [this](TObject*) {
    if (chkSubUsed->Checked()) return;
    editSubAccount->SetText("");
    editName->SetText("");
  };
  // Moving into the grid counts as choosing a row; without the tick SelectedSubAccountID would
  // return null.
  DBGrid1->OnEnter = [this](TObject*) { chkSubUsed->SetChecked(true); };
  DBGrid1->OnCellClick = [this](TObject*, TColumn*) { SetModalResult(mrOk); };
  OnShow = [this](TObject* s) { FormShow(s); };
  // Gives Current() an open table from the start, even if the caller never picks a list.
  UseList(1);
}

TfrmGLAccountSubSearch::~TfrmGLAccountSubSearch() = default;

void TfrmGLAccountSubSearch::UseList(int list) {
  // Numbers out of range are pulled to the nearest list: 0 uses the first and 9 the third. A list
  // opened earlier stays open with its position and index.
  TMOVARITable* table = tblGLAcSub[std::clamp(list, 1, 3) - 1];
  if (!table->Active()) table->Open();
  dsGLAcSub->SetDataSet(table);
}

// The cast gives null if the data source holds another kind of dataset. The methods here use the
// result unchecked, so a caller that switches the source itself must attach one of these tables.
TMOVARITable* TfrmGLAccountSubSearch::Current() const {
  return dynamic_cast<TMOVARITable*>(dsGLAcSub->DataSet());
}

void TfrmGLAccountSubSearch::LocateSubAccount(const Variant& sub_account_id) {
  TMOVARITable* table = Current();
  if (sub_account_id.IsClear()) {
    table->First();
    chkSubUsed->SetChecked(false);
    return;
  }
  if (!table->Locate("SubAccountID", sub_account_id, {})) FirstAfterFailedLocate(table);
  chkSubUsed->SetChecked(true);
}

Variant TfrmGLAccountSubSearch::SelectedSubAccountID() {
  // The grid can have a current row even when none was chosen, so the check box alone decides
  // whether that row counts.
  if (!chkSubUsed->Checked()) return Variant::Null();
  return Current()->FieldByName("SubAccountID")->Value();
}

void TfrmGLAccountSubSearch::FormShow(TObject*) {
  FocusControl(editSubAccount);
  editSubAccount->SetText("");
  editName->SetText("");
  // Same key limit as in the account window, but the replay always goes to the number box,
  // whichever index the table is on.
  if (static_cast<unsigned char>(OpeningKey) > 27) {
    const char c = ReplayedChar(OpeningKey);
    if (SearchKey(editSubAccount, c)) AppendToBox(editSubAccount, c);
  }
}

bool TfrmGLAccountSubSearch::SearchKey(TEdit* box, char key) {
  const bool found =
      box == editSubAccount
          ? LocatePartial(Current(), "SubAccount", "SubAccount", box, key, false)
          : LocatePartial(Current(), "SubAccountName1", "SubAccountName", box, key, true);
  // A match shows that a subaccount is wanted, so it ticks the box. A miss leaves the tick as it
  // was.
  if (found)
    chkSubUsed->SetChecked(true);
  else
    SearchBeep();
  return found;
}

// The name must equal the one the constructor sets, or the existing window would not be found and
// another would be made.
TfrmGLAccountSearch* AccountSearch() {
  return FoundOrMade<TfrmGLAccountSearch>("frmGLAccountSearch");
}

TfrmGLAccountSubSearch* SubAccountSearch() {
  return FoundOrMade<TfrmGLAccountSubSearch>("frmGLAccountSubSearch");
}

}  // namespace kt7
