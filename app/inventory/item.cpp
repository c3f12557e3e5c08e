// The item editor on the set-up editor pattern. Relies on item_rules.h for
// numbering and checks, on the lookups module's tables for the drop-downs
// and on the window registry for the item type list and the item list.
#include "app/inventory/item.h"

#include "app/common/item_rules.h"
#include "app/inventory/item_types.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/menus.h"

namespace kt7 {
namespace {

// The order is shared: index 0, 1, 2 also picks the row, the account entry and the
// `cboSubAccounts` row in the constructor. The text is the stem of field names, so "COGS" yields
// "COGSSubAccount1ID" in Item and "DfltCOGSGLAccountID" in the company table.
constexpr const char* kAccountPrefixes[] = {"Sales", "COGS", "Inventory"};
constexpr const char* kMoneyFields[] = {"UnitPrice", "WgtAvgCost", "StandardCost"};

// The lookup tables belong to the shared `dmLookUps`, so another window may have opened them
// already; an open one is left as it is.
void OpenIfClosed(TDataSet* table) {
  if (!table->Active()) table->Open();
}

}  // namespace

// `tblItem` and `dsItem` are set first because AddLookup and the account entries bind to them. The
// event handlers are attached near the end, once the controls they touch exist.
TfrmItem::TfrmItem(TComponent* owner)
    : TSetupEditorForm(owner, {"Item", 710, "Item", "ItemID", "New Item",
                               "Item no. and Description must be unique"}) {
  tblItem = Table();
  tblItem->SetName("tblItem");
  dsItem = Source();
  dsItem->SetName("dsItem");
  AddSchemaFields(tblItem, "Item");
  for (const char* name : kMoneyFields)
    if (auto* money = dynamic_cast<TNumericField*>(tblItem->FieldByName(name))) {
      // The part after the semicolon formats negatives: 1234.5 shows as 1,234.50 and -1234.5 as
      // (1,234.50). The third decimal appears when it is not zero, as in 2.125. The edit format
      // drops the commas and parentheses so that the typed text is a plain number.
      money->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
      money->EditFormat = "0.00#";
    }
  // Takes up to three letters, each optional, so "PG" is a complete entry. The 0 keeps mask
  // literals out of the stored value and the underscore marks an empty position.
  tblItem->FieldByName("TaxCodes")->EditMask = "!lll;0;_";
  SetClientSize(560, 330);

  editItemNo = AddEdit(TabSheet1, "editItemNo", "Item no.:", "ItemNo", 10, 100, 140);
  editItemDescription =
      AddEdit(TabSheet1, "editItemDescription", "Description:", "ItemDescription", 36, 100, 280);
  editUnitPrice = AddEdit(TabSheet1, "editUnitPrice", "Unit Price:", "UnitPrice", 62, 100, 100);
  editTaxCodes = AddEdit(TabSheet1, "editTaxCodes", "Tax Codes:", "TaxCodes", 88, 100, 40);
  editTaxCodes->SetCharCase(TEditCharCase::ecUpperCase);
  editTaxCodes->SetHint("Applicable taxes.  example: PG  (PST and GST)");
  auto* type_label = new TLabel(this);
  type_label->SetParent(TabSheet1);
  type_label->SetCaption("Item Type:");
  type_label->SetBounds(8, 118, 100, 16);
  cboItemType = AddLookup(TabSheet1, "cboItemType", "ItemTypeID", dmLookUps->dsItemType,
                          "ItemTypeID", "TypeName", 112, 114, 180);
  type_label->SetFocusControl(cboItemType);
  btnItemType = new TButton(this);
  btnItemType->SetName("btnItemType");
  btnItemType->SetParent(TabSheet1);
  btnItemType->SetCaption("...");
  btnItemType->SetBounds(296, 114, 22, 22);
  // Decided once, when the editor is built: the item type window must be registered by then for
  // the button to work.
  btnItemType->SetEnabled(WindowClassRegistered(kItemTypesWindow));
  editWgtAvgCost =
      AddEdit(TabSheet1, "editWgtAvgCost", "Wgt Avg Cost:", "WgtAvgCost", 140, 100, 100);
  editWgtAvgCost->SetHint("Weighted Average Cost (calculated automatically)");
  editStandardCost =
      AddEdit(TabSheet1, "editStandardCost", "Standard Cost:", "StandardCost", 166, 100, 100);
  chkReadOnly = new TCheckBox(this);
  chkReadOnly->SetName("chkReadOnly");
  chkReadOnly->SetParent(TabSheet1);
  chkReadOnly->SetCaption("Read Only");
  chkReadOnly->SetBounds(220, 142, 110, 20);
  chkSuspended = new TDBCheckBox(this);
  chkSuspended->SetName("chkSuspended");
  chkSuspended->SetParent(TabSheet1);
  chkSuspended->SetCaption("Suspended");
  chkSuspended->SetHint("Check here to prevent further transactions from being entered");
  chkSuspended->SetBounds(8, 194, 120, 20);
  chkSuspended->SetDataSource(dsItem);
  chkSuspended->SetDataField("Suspended");
  for (TControl* c : {static_cast<TControl*>(editTaxCodes), static_cast<TControl*>(editWgtAvgCost),
                      static_cast<TControl*>(chkSuspended)})
    c->SetShowHint(true);

  tabGLAccounts = new TTabSheet(this);
  tabGLAccounts->SetName("tabGLAccounts");
  tabGLAccounts->SetCaption("GL Accounts");
  tabGLAccounts->SetPageControl(PageControl1);
  // `rows`, `entries` and `kAccountPrefixes` run in parallel on `a`, while `sub_lists` runs on
  // `s`. A change of order in one of the first three has to be made in the others, or a caption
  // would sit over another account's fields.
  const std::pair<const char*, const char*> rows[] = {{"Sales:", "SalesGLAccount"},
                                                      {"Cost of Goods Sold:", "COGSGLAccount"},
                                                      {"Inventory:", "InventoryGLAccount"}};
  std::unique_ptr<TGLAccountEntry>* entries[] = {&SalesGLAccount, &COGSGLAccount,
                                                 &InventoryGLAccount};
  TDataSource* sub_lists[] = {dmLookUps->dsGLAcSub1, dmLookUps->dsGLAcSub2, dmLookUps->dsGLAcSub3};
  for (int a = 0; a < 3; ++a) {
    const std::string id_field = std::string(rows[a].second) + "ID";
    // The accounts start at 10, 72 and 134; the drop-downs 28 below them stand at 38, 100 and 162.
    const int top = 10 + a * 62;
    *entries[a] = std::make_unique<TGLAccountEntry>(
        this, tabGLAccounts, dsItem, btnCancel,
        TGLAccountEntry::Settings{rows[a].second, rows[a].first, id_field.c_str(), rows[a].second},
        top, 120);
    (*entries[a])->Combo->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) {
      // These drop-downs are made by TGLAccountEntry and not by AddLookup, so they are given the
      // Delete key handling here.
      cboKeyDown(s, k, sh);
    };
    for (int s = 0; s < 3; ++s) {
      // For a = 2 and s = 0 this gives "InventorySubAccount1ID", shown by the control
      // "cboInventorySubAccount1ID". The left edges are 132, 266 and 400, so the last box ends at
      // 530, inside the client width of 560.
      const std::string field =
          std::string(kAccountPrefixes[a]) + "SubAccount" + std::to_string(s + 1) + "ID";
      cboSubAccounts[a][s] =
          AddLookup(tabGLAccounts, "cbo" + field, field.c_str(), sub_lists[s], "SubAccountID",
                    "SubAccountName;SubAccount", 132 + s * 134, top + 28, 130);
    }
  }

  tabNotes = new TTabSheet(this);
  tabNotes->SetName("tabNotes");
  tabNotes->SetCaption("Notes");
  tabNotes->SetPageControl(PageControl1);
  memoNotes = AddNotesMemo(this, tabNotes, dsItem, &popNotes, &popWordWrap);
  popWordWrap->OnClick = [this](TObject*) { ToggleWordWrap(popWordWrap, memoNotes); };

  tblItem->OnNewRecord = [this](TDataSet* d) { tblItemNewRecord(d); };
  chkReadOnly->OnClick = [this](TObject* s) { chkReadOnlyClick(s); };
  btnItemType->OnClick = [this](TObject* s) { btnItemTypeClick(s); };
  // Ticked after OnClick is attached, so that the click raised by the change runs chkReadOnlyClick
  // and the average cost box starts out read-only.
  chkReadOnly->SetChecked(true);
}

TfrmItem::~TfrmItem() {
  // The account entries are destroyed right after this body, before the base class. A data change
  // raised during the rest of the teardown would otherwise reach MemberDataChange, which uses
  // them.
  Source()->OnDataChange = nullptr;
}

// Binds the drop-down to two sources: `field` of the edited item receives the `key` value of the
// chosen row in `list`, while `list_field` is what the user sees. `dsItem` must be set before the
// call.
TDBLookupComboBox* TfrmItem::AddLookup(TWinControl* parent, const std::string& name,
                                       const char* field, TDataSource* list, const char* key,
                                       const char* list_field, int left, int top, int width) {
  auto* combo = new TDBLookupComboBox(this);
  combo->SetName(name);
  combo->SetParent(parent);
  combo->SetBounds(left, top, width, 22);
  combo->SetDataSource(dsItem);
  combo->SetDataField(field);
  combo->SetListSource(list);
  combo->SetKeyField(key);
  combo->SetListField(list_field);
  combo->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { cboKeyDown(s, k, sh); };
  return combo;
}

// Opens the tables that feed the drop-downs and that MemberBeforePost later checks the item
// against.
void TfrmItem::MemberCreate() {
  for (TDataSet* table :
       {static_cast<TDataSet*>(dmLookUps->tblItemType),
        static_cast<TDataSet*>(dmLookUps->tblGLAccnt),
        static_cast<TDataSet*>(dmLookUps->tblGLAcSub1),
        static_cast<TDataSet*>(dmLookUps->tblGLAcSub2),
        static_cast<TDataSet*>(dmLookUps->tblGLAcSub3), static_cast<TDataSet*>(dmLookUps->tblTax)})
    OpenIfClosed(table);
  // The accounts' numbers and names show whole at the desktop's font,
  // however long; the sub-account rows between them stay in place.
  UseDesktopFont();
  // Follows UseDesktopFont because widths measured in the earlier font would not fit the text as
  // displayed.
  FitAccountEntries({SalesGLAccount.get(), COGSGLAccount.get(), InventoryGLAccount.get()});
  // The longest description shows whole too.
  WidenBoxRows({editItemDescription},
               FieldBoxWidth(editItemDescription) - editItemDescription->Width());
}

// Relies on MemberCreate having opened these tables, as a closed table cannot be refreshed.
void TfrmItem::MemberRefresh() {
  for (TDataSet* table :
       {static_cast<TDataSet*>(dmLookUps->tblItemType),
        static_cast<TDataSet*>(dmLookUps->tblGLAccnt), static_cast<TDataSet*>(dmLookUps->tblTax)})
    table->Refresh();
}

// Runs on each insert into `tblItem`, also for a copy from the item list, which then overwrites
// several of these defaults with the source item's values.
void TfrmItem::tblItemNewRecord(TDataSet* DataSet) {
  TakeNewItemNumbers(*DataSet);
  DataSet->FieldByName("Suspended")->SetAsBoolean(false);
  // Owns the company table for the length of this method, so the table is freed on return and also
  // when opening it or finding a field raises. It must not be deleted by hand.
  TComponent owner;
  auto* company = new TMOVARITable(&owner);
  company->SetSessionName(kCompanySessionName);
  company->SetDatabaseName(kCompanyDatabaseName);
  company->SetTableName("Company.DAT");
  company->Open();
  for (const char* prefix : kAccountPrefixes) {
    // Null and 0 both mean that the company has no default; the item's account then stays unset
    // instead of pointing at account 0.
    const TField* dflt = company->FieldByName(std::string("Dflt") + prefix + "GLAccountID");
    if (!dflt->IsNull() && dflt->AsInteger() != 0)
      DataSet->FieldByName(std::string(prefix) + "GLAccountID")->SetAsInteger(dflt->AsInteger());
  }
}

void TfrmItem::chkReadOnlyClick(TObject*) {
  const bool read_only = chkReadOnly->Checked();
  editWgtAvgCost->SetReadOnly(read_only);
  editWgtAvgCost->SetColor(read_only ? clInactiveBorder : clWindow);
  // The box may not be able to take the focus, for instance before the form is shown, and forcing
  // it then would raise an error.
  if (!read_only && editWgtAvgCost->CanFocus()) editWgtAvgCost->SetFocus();
}

void TfrmItem::btnItemTypeClick(TObject*) {
  BrowseWindow(kItemTypesWindow, "ItemTypes", "Item Types",
               tblItem->FieldByName("ItemTypeID")->Value());
}

// The drop-down's own DataField tells which item field to empty, so one handler serves the type,
// account and subaccount boxes.
void TfrmItem::cboKeyDown(TObject* Sender, TKey& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  auto* combo = dynamic_cast<TDBLookupComboBox*>(Sender);
  if (combo == nullptr) return;
  // A field can be changed only while its record is being edited or inserted. A new record is
  // already in that state.
  if (tblItem->State() != dsInsert) tblItem->Edit();
  tblItem->FieldByName(combo->DataField())->Clear();
}

std::string TfrmItem::RecordCaption() {
  return tblItem->FieldByName("ItemDescription")->AsString();
}

// Translates the control named by the item rules into this form's control, which keeps the rules
// free of any window.
void TfrmItem::RefuseFailure(const TItemCheckFailure& failure) {
  TWinControl* control = nullptr;
  switch (failure.control) {
    case TItemControl::ItemNo:
      control = editItemNo;
      break;
    case TItemControl::Description:
      control = editItemDescription;
      break;
    case TItemControl::ItemType:
      control = cboItemType;
      break;
    case TItemControl::SalesAccount:
      control = SalesGLAccount->Edit;
      break;
    case TItemControl::COGSAccount:
      control = COGSGLAccount->Edit;
      break;
    case TItemControl::InventoryAccount:
      control = InventoryGLAccount->Edit;
      break;
    case TItemControl::Subaccount:
      // `account` counts from 0 and `subaccount` from 1: account 1 with subaccount 3 is
      // `cboSubAccounts[1][2]`, the box for "COGSSubAccount3ID".
      control = cboSubAccounts[failure.account][failure.subaccount - 1];
      break;
    case TItemControl::TaxCodes:
      control = editTaxCodes;
      break;
    case TItemControl::StandardCost:
      control = editStandardCost;
      break;
  }
  // Has to leave by an exception, since this method is declared noreturn and its callers have no
  // path for a return.
  Refuse(control, failure.message);
}

void TfrmItem::RequiredChecks() {
  // Needs nothing but the record itself; the checks that search other tables are in
  // MemberBeforePost. No failure means the save goes on.
  if (const auto failure = ItemRequiredFailure(*tblItem)) RefuseFailure(*failure);
}

void TfrmItem::MemberBeforePost() {
  const TItemLookups lookups{
      dmLookUps->tblItemType,
      dmLookUps->tblGLAccnt,
      {dmLookUps->tblGLAcSub1, dmLookUps->tblGLAcSub2, dmLookUps->tblGLAcSub3},
      dmLookUps->tblTax};
  if (const auto failure = ItemLookupFailure(*tblItem, lookups)) RefuseFailure(*failure);
}

void TfrmItem::NumberNewRecord() {
  // The identity normally came with the number; an item is never written
  // without one.
  TField* id = tblItem->FieldByName("ItemID");
  if (!id->IsNull()) return;
  try {
    id->SetAsInteger(TakeNextItemID());
  } catch (const std::exception&) {
    // Turns whatever standard exception the numbering raised into a refusal the user can act on,
    // with the item number box as its control.
    Refuse(editItemNo, "Unable to assign an item ID; please try again");
  }
}

void TfrmItem::MemberDataChange(TField*) {
  const std::string description = RecordCaption();
  // An insert without a description is titled "New Item"; once the field holds text, the title
  // follows it.
  SetCaption(tblItem->State() == dsInsert && description.empty() ? "New Item" : description);
  SalesGLAccount->ShowNumber();
  COGSGLAccount->ShowNumber();
  InventoryGLAccount->ShowNumber();
}

void TfrmItem::MemberSaved() {
  try {
    // Matches by ItemID, which stays valid when the number or description was just changed. With
    // no list window open there is nothing to position.
    if (auto* list = dynamic_cast<TBrowseWindow*>(Application->FindForm(kItemsWindow)))
      list->LocateKey(tblItem->FieldByName("ItemID")->Value());
  } catch (...) {
    // The list only follows the saved item; the item is saved whatever happens here.
  }
}

}  // namespace kt7
