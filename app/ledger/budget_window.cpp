// The budget browser, its filter dialog and the budget editor (see
// budget_window.h).
#include "app/ledger/budget_window.h"

#include <string_view>

#include "app/common/company_names.h"
#include "app/common_ui/ledger_totals_controls.h"
#include "app/ledger/ledger_history_window.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/users.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

// Lists budgets in a browser and edits one budget record in a separate form. The browser reads
// rows through its query but deletes through a table of its own; each editor opens another table
// on the same file. New and Edit put the editor's table on a record before showing it, because
// FormShow picks the slider scale from the table's state. From then on amounts and sliders update
// each other, with the focused control deciding the direction. Saving checks the record, posts it
// and hands its five-part key back to the browser, which reopens on that row.
constexpr const char* kKeyFields = "GLAccountID;SubAccount1ID;SubAccount2ID;SubAccount3ID;GLYear";
// Same fields in the same order as kKeyFields. Key arrays are filled by position from this list
// and passed to Locate with the other, so the two must change together.
constexpr const char* kKeyNames[5] = {"GLAccountID", "SubAccount1ID", "SubAccount2ID",
                                      "SubAccount3ID", "GLYear"};

// Index 0 is the opening balance and 1 to 12 are the periods, so AmountField(3) gives "Amount3".
// Loops over the 13 amounts rely on this numbering, as do the control names.
std::string AmountField(int index) {
  return index == 0 ? std::string("OpeningBal") : "Amount" + std::to_string(index);
}

void SetMoneyFormats(TDataSet* d) {
  for (int i = 0; i < 13; ++i)
    if (auto* f = dynamic_cast<TNumericField*>(d->FieldByName(AmountField(i)))) {
      f->DisplayFormat = kLedgerMask;
      // Editing shows at least two decimals and a third only when the amount has one.
      f->EditFormat = "0.00#";
    }
}

TLabel* AddLabel(TForm* form, TWinControl* parent, const std::string& caption, int left, int top) {
  auto* label = new TLabel(form);
  label->SetParent(parent);
  label->SetCaption(caption);
  label->SetBounds(left, top, 85, 16);
  return label;
}

// The budget editor calls the account "Account no." where the shared
// account entry says "GL Account".
template <class F>
void InBudgetWords(F&& run) {
  // Runs the call and rewords just two messages: "GL Account '1200' ..." comes out as "Account no.
  // '1200' ...". The prefix includes the opening quote, which is why the replacement puts one
  // back.
  try {
    run();
  } catch (const EAbort&) {
    // Caught ahead of Exception so that a silent abort passes through untouched and is never
    // reworded.
    throw;
  } catch (const Exception& e) {
    const std::string& m = e.Message();
    constexpr std::string_view kShared = "GL Account '";
    if (m.rfind(kShared, 0) == 0) throw Exception("Account no. '" + m.substr(kShared.size()));
    if (m == "GL Account not found") throw Exception("Account not found");
    // Other errors are rethrown as the same object, keeping their own type; the two reworded ones
    // become plain Exceptions.
    throw;
  }
}

void OpenIfClosed(TDataSet* table) {
  if (!table->Active()) table->Open();
}

// The table comes back closed. The browser opens its copy at the first delete, while the editor
// adds fields first and opens it near the end of its constructor.
TMOVARITable* NewBudgetTable(TComponent* owner) {
  auto* table = new TMOVARITable(owner);
  table->SetName("tblGLBudget");
  table->SetSessionName(kCompanySessionName);
  table->SetDatabaseName(kCompanyDatabaseName);
  table->SetTableName("GLBudget.DAT");
  return table;
}

}  // namespace

// ---- TfrmGLBudget -----------------------------------------------------------------------------

TfrmGLBudget::TfrmGLBudget(TComponent* owner) : TLedgerBrowser(owner, kGLBudgetSettings) {
  tblGLBudget = NewBudgetTable(this);
  tblGLBudget->OnDeleteError = EditError;
  mnuNew = InsertMenuItem(this, mnuRecords, 0, "mnuNew", "&New");
  mnuEdit = InsertMenuItem(this, mnuRecords, 1, "mnuEdit", "&Edit");
  mnuDelete = InsertMenuItem(this, mnuRecords, 2, "mnuDelete", "&Delete");
  mnuTotals = InsertMenuItem(this, mnuView, 2, "mnuTotals", "&Totals");
  AddSpeedButton("btnNew", "New", mnuNew);
  AddSpeedButton("btnEdit", "Edit", mnuEdit);
  AddSpeedButton("btnDelete", "Delete", mnuDelete);
  AddSpeedButton("btnFilter", "Filter", mnuFilter);
  AddSpeedButton("btnFind", "Find", mnuFind);
  TMenuItem* pop = PopupMenu1->Items();
  // The pop-up entries call the same handlers as the main menu, so both routes share the checks
  // for an empty list.
  InsertMenuItem(this, pop, 0, "popNew", "New")->OnClick = [this](TObject* s) { mnuNewClick(s); };
  InsertMenuItem(this, pop, 1, "popEdit", "Edit")->OnClick = [this](TObject* s) {
    mnuEditClick(s);
  };
  InsertMenuItem(this, pop, 2, "popDelete", "Delete")->OnClick = [this](TObject* s) {
    mnuDeleteClick(s);
  };
  InsertMenuItem(this, pop, 3, "popTotals", "Totals")->OnClick = [this](TObject* s) {
    mnuTotalsClick(s);
  };
  mnuNew->OnClick = [this](TObject* s) { mnuNewClick(s); };
  mnuEdit->OnClick = [this](TObject* s) { mnuEditClick(s); };
  mnuDelete->OnClick = [this](TObject* s) { mnuDeleteClick(s); };
  mnuTotals->OnClick = [this](TObject* s) { mnuTotalsClick(s); };
  // Opened here and not in the base constructor, where a virtual call would not yet reach this
  // class's QueryOpened.
  qryGLAccnt->Open();
}

void TfrmGLBudget::QueryOpened(TDataSet* d) {
  BindLedgerAccountTexts(d);
  SetMoneyFormats(d);
}

// Needs a current row, so callers test for an empty list first. The year part is null on an
// account row that has no budget.
std::array<Variant, 5> TfrmGLBudget::RowKey() const {
  std::array<Variant, 5> key;
  for (int i = 0; i < 5; ++i) key[i] = qryGLAccnt->FieldByName(kKeyNames[i])->Value();
  return key;
}

void TfrmGLBudget::mnuNewClick(TObject*) {
  // With no current row the account is null and the new budget starts without one.
  const Variant account = qryGLAccnt->Active() && !qryGLAccnt->IsEmpty()
                              ? qryGLAccnt->FieldByName("GLAccountID")->Value()
                              : Variant::Null();
  auto* editor = CreateForm<TfrmGLBudgetAccount>(Application);
  // Must come before Show: FormShow looks for the insert state to choose the starting scale.
  editor->NewBudget(account);
  editor->Show();
}

void TfrmGLBudget::mnuEditClick(TObject* Sender) {
  if (!qryGLAccnt->Active() || qryGLAccnt->IsEmpty()) return;
  // A null year marks an account row without a budget, so there is no record to locate.
  if (qryGLAccnt->FieldByName("GLYear")->IsNull()) {
    mnuNewClick(Sender);
    return;
  }
  auto* editor = CreateForm<TfrmGLBudgetAccount>(Application);
  editor->LocateBudget(RowKey());
  editor->Show();
}

void TfrmGLBudget::mnuDeleteClick(TObject*) {
  if (!qryGLAccnt->Active() || qryGLAccnt->IsEmpty()) return;
  if (qryGLAccnt->FieldByName("GLYear")->IsNull()) return;
  // Taken from the query before anything moves; the separate delete table is then positioned by
  // this key.
  const std::array<Variant, 5> key = RowKey();
  OpenIfClosed(tblGLBudget);
  // If the budget has already gone, the question is skipped and the refresh below brings the list
  // up to date.
  if (tblGLBudget->Locate(kKeyFields, Variant::ArrayOf({key[0], key[1], key[2], key[3], key[4]}),
                          {})) {
    const std::string question =
        DeleteBudgetQuestion(qryGLAccnt->FieldByName("GLYear")->AsInteger(),
                             qryGLAccnt->FieldByName("GLAccount")->DisplayText(),
                             qryGLAccnt->FieldByName("AccountName")->DisplayText());
    // Declining leaves the list as it is, without a refresh.
    if (MessageBox(ApplicationTitle(), question, TMsgDlgType::mtConfirmation, mbOKCancel) != mrOk)
      return;
    tblGLBudget->Delete();
    tblGLBudget->FlushBuffers();
  }
  // If the query still stands on the deleted row, its key no longer matches after reopening, and
  // ShowBudget falls back to the account.
  mnuRefreshClick(this);
}

void TfrmGLBudget::mnuTotalsClick(TObject*) {
  if (!HasRow()) return;
  OpenTotalsOnAccount(qryGLAccnt->FieldByName("GLAccountID")->Value());
}

void TfrmGLBudget::mnuRefreshClick(TObject*) {
  std::array<Variant, 5> key;
  // The key has to be read before ShowBudget closes the query. With no row it stays unset, which
  // leads to the first row.
  if (qryGLAccnt->Active() && !qryGLAccnt->IsEmpty()) key = RowKey();
  ShowBudget(key);
}

void TfrmGLBudget::ShowBudget(const std::array<Variant, 5>& key) {
  HourglassCursor wait;
  // Closing and reopening stand outside the try, so a query that fails to open does raise to the
  // caller; just the positioning errors are swallowed.
  qryGLAccnt->Close();
  qryGLAccnt->Open();
  try {
    if (key[0].IsClear()) {
      qryGLAccnt->First();
    } else if (!qryGLAccnt->Locate(
                   kKeyFields, Variant::ArrayOf({key[0], key[1], key[2], key[3], key[4]}), {})) {
      // The exact budget is not in the list, perhaps deleted or filtered out, so the account alone
      // is tried.
      LocateKey(key[0]);
    }
  } catch (...) {
    // the row may be gone; the list stays where it is
  }
}

TfrmGLBudgetFilter::TfrmGLBudgetFilter(TComponent* owner)
    : TfrmGLBalancesFilter(owner, {kGLBudgetFilterWindow, "GL Budget Filter", kGLBudgetWindow}) {}

// ---- TfrmGLBudgetAccount ----------------------------------------------------------------------

TfrmGLBudgetAccount::TfrmGLBudgetAccount(TComponent* owner) : TForm(owner) {
  SetCaption("Budget for Account");
  SetHelpContext(330);
  SetKeyPreview(true);
  // The subaccount lists are shared through dmLookUps and may already be open; they have to be
  // open for the combo boxes below.
  for (TDataSet* table : {static_cast<TDataSet*>(dmLookUps->tblGLAcSub1),
                          static_cast<TDataSet*>(dmLookUps->tblGLAcSub2),
                          static_cast<TDataSet*>(dmLookUps->tblGLAcSub3)})
    OpenIfClosed(table);
  LookupAccounts();
  tblGLBudget = NewBudgetTable(this);
  AddSchemaFields(tblGLBudget, "GLBudget");
  dsGLBudget = new TDataSource(this);
  dsGLBudget->SetDataSet(tblGLBudget);

  Panel2 = new TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetAlign(TAlign::alBottom);
  Panel2->SetHeight(40);
  btnOK = new TButton(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(Panel2);
  btnOK->SetCaption("&OK");
  btnOK->SetBounds(300, 8, 75, 25);
  btnCancel = new TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetParent(Panel2);
  btnCancel->SetCaption("&Cancel");
  btnCancel->SetBounds(384, 8, 75, 25);

  // Built after the button panel because the account entry takes btnCancel as an argument.
  Account = std::make_unique<TGLAccountEntry>(
      this, this, dsGLBudget, btnCancel,
      TGLAccountEntry::Settings{"GLAccount", "Account no.:", "GLAccountID", "GLAccount"}, 10, 90);
  TLabel* year_label = AddLabel(this, this, "Year:", 8, 66);
  editYear = new TDBEdit(this);
  editYear->SetName("editYear");
  editYear->SetParent(this);
  editYear->SetBounds(100, 64, 60, 22);
  editYear->SetDataSource(dsGLBudget);
  editYear->SetDataField("GLYear");
  year_label->SetFocusControl(editYear);
  TDataSource* lists[3] = {dmLookUps->dsGLAcSub1, dmLookUps->dsGLAcSub2, dmLookUps->dsGLAcSub3};
  for (int s = 0; s < 3; ++s) {
    const std::string field = "SubAccount" + std::to_string(s + 1) + "ID";
    AddLabel(this, this, "Subaccount " + std::to_string(s + 1) + ":", 8, 94 + s * 28);
    auto* combo = new TDBLookupComboBox(this);
    combo->SetName("cbo" + field);
    combo->SetParent(this);
    combo->SetBounds(100, 92 + s * 28, 250, 22);
    combo->SetDataSource(dsGLBudget);
    combo->SetDataField(field);
    combo->SetListSource(lists[s]);
    combo->SetKeyField("SubAccountID");
    combo->SetListField("SubAccountName;SubAccount");
    // Delete sets the subaccount back to null, which Save accepts as no subaccount. The field name
    // is captured by value since the loop's string is gone by the time a key is pressed.
    combo->OnKeyDown = [this, field](TObject*, TKey& key, TShiftState) {
      if (key != VK_DELETE) return;
      // A field can be changed only in an edit state; a record being inserted is already in one.
      if (tblGLBudget->State() != TDataSetState::dsInsert) tblGLBudget->Edit();
      tblGLBudget->FieldByName(field)->Clear();
    };
    cboSubAccounts[s] = combo;
  }
  auto* group = new TGroupBox(this);
  group->SetName("grpAmounts");
  group->SetParent(this);
  group->SetCaption("Amounts");
  // The height is 30 for the frame plus 13 rows of 28, which makes 394.
  group->SetBounds(8, 180, 452, 30 + 13 * 28);
  for (int i = 0; i < 13; ++i) {
    const int top = 22 + i * 28;
    AddLabel(this, group,
             i == 0 ? std::string("Opening Bal:") : "Period " + std::to_string(i) + ":", 8,
             top + 2);
    auto* edit = new TDBEdit(this);
    edit->SetName("edit" + AmountField(i));
    edit->SetParent(group);
    edit->SetBounds(96, top, 110, 22);
    edit->SetDataSource(dsGLBudget);
    edit->SetDataField(AmountField(i));
    editAmounts[i] = edit;
    auto* slider = new TTrackBar(this);
    slider->SetName("trk" + AmountField(i));
    slider->SetParent(group);
    slider->SetBounds(214, top, 230, 24);
    slider->SetMax(kSliderMax);
    slider->SetThumbLength(14);
    // The index is captured by value, so each slider keeps its own amount.
    slider->OnChange = [this, i](TObject*) { SliderChange(i); };
    trkAmounts[i] = slider;
  }
  // The height adds up the group's top (180), its 394, a gap of 8 and the 40 of Panel2: 622 in
  // all. Changing the row count or spacing means changing this sum too.
  SetClientSize(468, 180 + 30 + 13 * 28 + 8 + 40);
  // The account's number and name show whole, however long.
  FitAccountEntries({Account.get()});
  FitCaptions(this);
  const double scale = ProgramScreenScale();
  if (scale != 1.0)
    SetClientSize(ScaleRound(ClientWidth(), scale), ScaleRound(ClientHeight(), scale));
  // Remembered after fitting and scaling, so a double-click on the panel returns to the adjusted
  // size and not to the raw layout numbers.
  remembered_width_ = ClientWidth();
  remembered_height_ = ClientHeight();
  Panel2->OnDblClick = [this](TObject*) { SetClientSize(remembered_width_, remembered_height_); };

  tblGLBudget->OnEditError = EditError;
  tblGLBudget->Open();
  // Without strict change detection the account list and the budget table are refreshed once here,
  // so that the editor starts from current records.
  if (!tblGLBudget->Database()->Session()->StrictChangeDetection()) {
    LookupAccounts()->Refresh();
    tblGLBudget->Refresh();
  }
  SetMoneyFormats(tblGLBudget);
  TField* year = tblGLBudget->FieldByName("GLYear");
  year->SetDisplayLabel("Year");
  // The year displays in full, such as 2024, but is handed to the edit box through
  // TwoDigitYearText. A null year gives empty text instead of a number.
  year->OnGetText = [](TField* Sender, std::string& Text, bool DisplayText) {
    if (Sender->IsNull()) {
      Text.clear();
      return;
    }
    Text =
        DisplayText ? std::to_string(Sender->AsInteger()) : TwoDigitYearText(Sender->AsInteger());
  };
  // The reverse of OnGetText: the typed text goes through TwoDigitYear, and when that returns no
  // value the field becomes null.
  year->OnSetText = [](TField* Sender, const std::string& Text) {
    const std::optional<int> value = TwoDigitYear(Text, "Year invalid...\rEnter year as 2 digits");
    if (value)
      Sender->SetAsInteger(*value);
    else
      Sender->Clear();
  };
  year->OnChange = [this](TField*) { UpdateCaption(); };
  TField* account = tblGLBudget->FieldByName("GLAccountID");
  account->OnValidate = [this](TField* f) { InBudgetWords([&] { Account->IdValidate(f); }); };
  Account->Edit->OnExit = [this](TObject* s) { InBudgetWords([&] { Account->EditExit(s); }); };
  // The account's type decides which way a slider runs, so a new account repositions all 13. Until
  // FormShow has set the scale it is zero and the sliders are left alone, as when NewBudget
  // assigns the account.
  account->OnChange = [this](TField*) {
    UpdateCaption();
    if (scale_ > Currency()) SetSliders();
  };
  for (int i = 0; i < 13; ++i)
    tblGLBudget->FieldByName(AmountField(i))->OnChange = [this, i](TField*) { AmountChange(i); };
  // No control on the form shows this field, so it is filled in as the record is inserted.
  tblGLBudget->OnNewRecord = [](TDataSet* d) { d->FieldByName("ActualBudget")->SetAsString("B"); };
  dsGLBudget->OnDataChange = [this](TObject*, TField*) { Account->ShowNumber(); };

  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnKeyPress = [this](TObject*, char& key) {
    // Enter in the account number box goes on to the year, once it holds
    // a number.
    if (key == '\r' && ActiveControl() == Account->Edit) {
      key = 0;
      if (!Account->Edit->Text().empty()) editYear->SetFocus();
      return;
    }
    EnterMovesFocus(this, key);
  };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
}

TfrmGLBudgetAccount::~TfrmGLBudgetAccount() {
  // Detached before the table closes, so that no data change calls into Account during teardown.
  // Account is a member and is destroyed before the base class frees the data source.
  dsGLBudget->OnDataChange = nullptr;
  tblGLBudget->Close();
}

// Assigning the account runs the field's validation and change handlers, so the caption already
// names the account before the form shows.
void TfrmGLBudgetAccount::NewBudget(const Variant& account_id) {
  tblGLBudget->Insert();
  if (!account_id.IsClear()) tblGLBudget->FieldByName("GLAccountID")->AssignValue(account_id);
}

bool TfrmGLBudgetAccount::LocateBudget(const std::array<Variant, 5>& key) {
  return tblGLBudget->Locate(kKeyFields, Variant::ArrayOf({key[0], key[1], key[2], key[3], key[4]}),
                             {});
}

// Returns 0 both when no account is chosen and when the account is not on file; callers pass that
// on as the type.
int TfrmGLBudgetAccount::AccountType() const {
  const TField* id = tblGLBudget->FieldByName("GLAccountID");
  if (id->IsNull()) return 0;
  const Variant type = LookupAccounts()->Lookup("GLAccountID", id->Value(), "AccountType");
  return type.IsClear() ? 0 : type.AsInteger();
}

// Builds captions such as "2024 Budget: Cash". A missing year leaves "Budget", and a missing or
// unknown account leaves off the name.
void TfrmGLBudgetAccount::UpdateCaption() {
  const TField* year = tblGLBudget->FieldByName("GLYear");
  std::string caption = year->IsNull() ? "Budget" : std::to_string(year->AsInteger()) + " Budget";
  const TField* id = tblGLBudget->FieldByName("GLAccountID");
  if (!id->IsNull()) {
    const Variant name = LookupAccounts()->Lookup("GLAccountID", id->Value(), "AccountName");
    if (!name.IsClear()) caption += ": " + name.AsString();
  }
  SetCaption(caption);
}

void TfrmGLBudgetAccount::FormShow(TObject*) {
  UpdateCaption();
  Account->ShowNumber();
  if (tblGLBudget->State() == TDataSetState::dsInsert) {
    // A new budget has no amounts to derive a scale from, so it takes a fixed one.
    scale_ = kNewBudgetScale;
  } else {
    TBudgetAmounts amounts;
    for (int i = 0; i < 13; ++i) {
      const TField* f = tblGLBudget->FieldByName(AmountField(i));
      if (!f->IsNull()) amounts[i] = f->AsCurrency();
    }
    // The scale must be set before SetSliders, because AmountChange does nothing while it is zero.
    // Null amounts count as zero here.
    scale_ = BudgetScale(AccountType(), amounts);
    SetSliders();
  }
  if (Account->Edit->CanFocus()) Account->Edit->SetFocus();
}

void TfrmGLBudgetAccount::SetSliders() {
  for (int i = 0; i < 13; ++i) AmountChange(i);
}

void TfrmGLBudgetAccount::AmountChange(int index) {
  // While a slider has the focus it is the source of the amount. Returning here keeps the amount
  // it just wrote from moving the thumb again.
  if (dynamic_cast<TTrackBar*>(ActiveControl()) != nullptr || scale_ <= Currency()) return;
  const TField* f = tblGLBudget->FieldByName(AmountField(index));
  int position = 0;
  try {
    position =
        f->IsNull() ? 0 : TrackBarPosition(f->AsCurrency(), scale_, DebitAccount(AccountType()));
  } catch (...) {
    // An amount that cannot be turned into a position must not block typing, so its slider goes to
    // 0.
    position = 0;
  }
  trkAmounts[index]->SetPosition(position);
}

void TfrmGLBudgetAccount::SliderChange(int index) {
  // The counterpart of the test in AmountChange: SetPosition also fires this event, and without
  // the focus test a typed amount would be overwritten by the slider's coarser value.
  if (ActiveControl() != trkAmounts[index] || scale_ <= Currency()) return;
  // Dragging a slider on an unedited record has to start the edit before the field can be written.
  if (tblGLBudget->State() == TDataSetState::dsBrowse) tblGLBudget->Edit();
  tblGLBudget->FieldByName(AmountField(index))
      ->SetAsCurrency(
          AmountViaTrackBar(trkAmounts[index]->Position(), scale_, DebitAccount(AccountType())));
}

void TfrmGLBudgetAccount::Save() {
  // With nothing in edit there is nothing to write, and OK then simply closes the form.
  if (tblGLBudget->State() != TDataSetState::dsEdit &&
      tblGLBudget->State() != TDataSetState::dsInsert)
    return;
  // Focuses the control at fault, then throws. The exception leaves the record in edit and keeps
  // btnOKClick from reaching Close.
  auto refuse = [this](TWinControl* control, const std::string& message) {
    if (control->CanFocus()) control->SetFocus();
    throw Exception(message);
  };
  if (Account->Empty()) refuse(Account->Edit, "Field 'Account' must have a value");
  // Checked again at saving time, since the account may have been deleted after it was chosen; the
  // subaccounts below get the same check.
  if (!Account->AccountExists()) refuse(Account->Edit, "GL Account no longer exists");
  TDataSet* lists[3] = {dmLookUps->tblGLAcSub1, dmLookUps->tblGLAcSub2, dmLookUps->tblGLAcSub3};
  for (int s = 0; s < 3; ++s) {
    const TField* f = tblGLBudget->FieldByName("SubAccount" + std::to_string(s + 1) + "ID");
    // A null subaccount is valid and skipped. The search moves the current record of the shared
    // subaccount table.
    if (!f->IsNull() && !lists[s]->Locate("SubAccountID", f->Value(), {}))
      refuse(cboSubAccounts[s], "Subaccount " + std::to_string(s + 1) + " no longer exists");
  }
  const int type = AccountType();
  TBudgetAmounts amounts;
  for (int i = 0; i < 13; ++i) {
    const TField* f = tblGLBudget->FieldByName(AmountField(i));
    if (!f->IsNull()) amounts[i] = f->AsCurrency();
  }
  // Gives the index of the first amount on the unusual side for the account type, or a negative
  // number if there is none.
  const int wrong = FirstWrongSideAmount(type, amounts);
  // This is a warning, not a refusal: OK saves anyway. Cancel is the default button and returns to
  // the amount.
  if (wrong >= 0 && MessageBox("Warning", WrongSideWarning(type), TMsgDlgType::mtWarning,
                               mbOKCancel, mbCancel) != mrOk) {
    if (editAmounts[wrong]->CanFocus()) editAmounts[wrong]->SetFocus();
    // Stops the save without a further message, as the user has already answered one.
    Abort();
  }
  try {
    tblGLBudget->Post();
  } catch (const EMOVARIEngineError& e) {
    // Only a key violation means that the budget already exists; other engine errors go on
    // unchanged.
    if (e.ErrorCode != MOVARI_KEYVIOL) throw;
    refuse(Account->Edit, kBudgetExists);
  }
  tblGLBudget->FlushBuffers();
  std::array<Variant, 5> key;
  // Read after posting, so the browser is sent to the key as stored.
  for (int i = 0; i < 5; ++i) key[i] = tblGLBudget->FieldByName(kKeyNames[i])->Value();
  if (auto* list = dynamic_cast<TfrmGLBudget*>(Application->FindForm(kGLBudgetWindow))) {
    // The budget is already saved at this point, so a failure in the browser must not look like a
    // failed save.
    try {
      list->ShowBudget(key);
    } catch (...) {
      // the browser shows the budget on its next refresh
    }
  }
}

void TfrmGLBudgetAccount::btnOKClick(TObject*) {
  Save();
  // Set only once Save has returned; if it throws, a later close still asks about the changes.
  saving_ = true;
  Close();
}

void TfrmGLBudgetAccount::btnCancelClick(TObject*) {
  // Drops the edit first, so that FormClose finds no pending change in the table.
  tblGLBudget->Cancel();
  Close();
}

void TfrmGLBudgetAccount::FormClose(TObject*, TCloseAction& Action) {
  // After OK the record is already posted, so the form is freed without a question.
  if (saving_) {
    Action = TCloseAction::caFree;
    return;
  }
  // The focused control is examined as well, because typed text may not have reached the field
  // yet. Save is passed as the action to run if the changes are to be kept.
  CloseEditedRecord(
      tblGLBudget, FocusedControlChanged(this), [this] { Save(); }, Action);
}

// The editor is not registered here, as New and Edit create it directly.
void RegisterGLBudgetWindows() {
  RegisterWindowClass(kGLBudgetWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmGLBudget>(owner); });
  RegisterWindowClass(kGLBudgetFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmGLBudgetFilter>(owner);
  });
}

}  // namespace kt7
