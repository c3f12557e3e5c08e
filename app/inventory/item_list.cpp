// The item list, its filter dialog and printout (see item_list.h). Thin
// over the item rules, the item editor, the item search and the stock
// browsers.
#include "app/inventory/item_list.h"

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/inventory/receipt_list.h"
#include "app/inventory/stock_browse_rules.h"
#include "app/inventory/stock_browse_windows.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/named_window.h"
#include "engine/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Used for the amounts in the grid and for the printed unit price. It shows two or three decimals,
// with negatives in parentheses.
constexpr char kMoneyMask[] = "#,###,##0.00#;(#,###,##0.00#)";
// Used for the two printed cost columns, with two to five decimals: 1.2346 keeps its four decimals
// here, where kMoneyMask would round it to 1.235.
constexpr char kCostMask[] = "#,###,##0.00###;(#,###,##0.00###)";

// Returns the table closed. The index and the read-only flag have to be set before it is opened,
// which Names does when a check needs it.
TMOVARITable* ReadOnlyTable(TComponent* owner, const char* name, const char* table,
                            const char* index) {
  TMOVARITable* t = NewCompanyTable(owner, table, kCompanySessionName, kCompanyDatabaseName);
  t->SetName(name);
  t->SetIndexName(index);
  t->SetReadOnly(true);
  return t;
}

// True when `table` (opened when closed, else re-read) holds `item_id` on
// its current index; closed again after, so that no read-only cursor stays.
bool Names(TMOVARITable& table, int32_t item_id) {
  if (table.Active())
    table.Refresh();
  else
    table.Open();
  // The key is matched against the table's current index, so the table must have been set to an
  // index that starts with ItemID.
  const bool found = table.FindKey({item_id});
  table.Close();
  return found;
}

}  // namespace

std::string ItemsFilterText(int32_t item_type_id, TPostedChoice suspended) {
  return KeyAndFlagFilterText("ItemTypeID", item_type_id, "Suspended", suspended);
}

std::string ItemDeleteRefusal(TMOVARITable& history, TMOVARITable& invoice_lines, int32_t item_id) {
  if (Names(history, item_id))
    return "Inventory History data (posted transactions) exists for this item";
  // Reached when the history holds no row for the item, so an item found in both tables is refused
  // with the history message and the invoice lines are not read.
  if (Names(invoice_lines, item_id)) return "Invoice(s) exist for this item";
  return {};
}

// ---- TfrmItems --------------------------------------------------------------------------------

TfrmItems::TfrmItems(TComponent* owner)
    : TSetupListForm(owner,
                     {kItemsWindow, "Items", 710, "Items &Help", "Item.DAT", "ItemNo", "ItemID"}) {
  tblItem = Table();
  tblItem->SetName("tblItem");
  // The field objects must exist before the loop below can give them a display mask.
  AddSchemaFields(tblItem, "Item");
  for (const char* field : {"UnitPrice", "WgtAvgCost", "StandardCost"})
    if (auto* money = dynamic_cast<TFloatField*>(tblItem->FieldByName(field)))
      money->DisplayFormat = kMoneyMask;
  tblIHist = ReadOnlyTable(this, "tblIHist", "IHist", "ItemID");
  tblARInvDet = ReadOnlyTable(this, "tblARInvDet", "ARInvDet", "ItemID");
  AddColumn("ItemNo", "Item no.", 100);
  AddColumn("ItemDescription", "Description", 240);
  AddColumn("UnitPrice", "Unit Price", 80, TAlignment::taRightJustify);
  AddColumn("WgtAvgCost", "Wgt Avg Cost", 100, TAlignment::taRightJustify);
  AddColumn("StandardCost", "Standard Cost", 100, TAlignment::taRightJustify);

  mnuCopy = NewItem(this, mnuRecords, "mnuCopy", "&Copy");
  mnuFind = NewItem(this, mnuRecords, "mnuFind", "&Find...");
  mnuFind->SetShortCut(ShortCut('F', TShiftState{ssCtrl}));
  mnuFilter = NewItem(this, mnuView, "mnuFilter", "&Filter...");
  TMenuItem* sort = NewItem(this, mnuView, "mnuSortBy", "&Sort by");
  mnuSortItemNo = NewItem(this, sort, "mnuSortItemNo", "&Item no.");
  mnuSortDescription = NewItem(this, sort, "mnuSortDescription", "&Description");
  // Agrees with the "ItemNo" index passed to the base class. The two sort ticks also serve as
  // state: PreviewReport reads the description tick to order the printout.
  mnuSortItemNo->SetChecked(true);
  mnuTotals = NewItem(this, mnuView, "mnuTotals", "&Totals");
  mnuHistory = NewItem(this, mnuView, "mnuHistory", "&History");
  btnCopy = AddToolButton("btnCopy", "Copy", 160);
  btnFind = AddToolButton("btnFind", "Find", 212);
  btnFilter = AddToolButton("btnFilter", "Filter", 264);
  btnTotals = AddToolButton("btnTotals", "Totals", 316);
  btnHistory = AddToolButton("btnHistory", "History", 368);
  // The assignment runs from right to left: the menu item gets the handler and the button a copy
  // of it. The same form is used for the buttons below.
  btnCopy->OnClick = mnuCopy->OnClick = [this](TObject* s) { mnuCopyClick(s); };
  // Copies the handler out of the menu item, so this must come after the menu item has been given
  // it. The later pop-up items depend on the same order.
  AddPopupItem("popCopy", "Copy")->OnClick = mnuCopy->OnClick;
  btnFind->OnClick = mnuFind->OnClick = [this](TObject*) { FindItem(0); };
  btnFilter->OnClick = mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  btnTotals->OnClick = mnuTotals->OnClick = [this](TObject* s) { mnuTotalsClick(s); };
  btnHistory->OnClick = mnuHistory->OnClick = [this](TObject* s) { mnuHistoryClick(s); };
  AddPopupItem("popTotals", "Totals")->OnClick = mnuTotals->OnClick;
  AddPopupItem("popHistory", "History")->OnClick = mnuHistory->OnClick;
  mnuSortItemNo->OnClick = [this](TObject*) { SortBy(false); };
  mnuSortDescription->OnClick = [this](TObject*) { SortBy(true); };
  // Enter edits the current item and a printable character starts a search with it. Setting `key`
  // to 0 keeps the grid from handling the same keystroke again.
  DBGrid1->OnKeyPress = [this](TObject* s, char& key) {
    if (key == '\r') {
      key = 0;
      mnuEditClick(s);
      return;
    }
    // Control codes up to Escape (27), such as Backspace (8) and Tab (9), are left to the grid.
    // The cast matters where char is signed: code 233 would be -23 there and be taken for a
    // control code.
    if (static_cast<unsigned char>(key) <= VK_ESCAPE) return;
    const char typed = key;
    key = 0;
    FindItem(typed);
  };
  // Keeps the base class's show handler and runs it first, then moves to the first row and sets
  // the caption. The copy must be taken before OnShow is replaced, or the new handler would call
  // itself.
  auto base_show = OnShow;
  OnShow = [this, base_show](TObject* s) {
    base_show(s);
    ItemsFormShow(s);
  };
}

TSetupEditorForm* TfrmItems::CreateEditor() {
  return CreateForm<TfrmItem>(Application);
}

std::string TfrmItems::RecordName() {
  return tblItem->FieldByName("ItemNo")->AsString() + ": " +
         tblItem->FieldByName("ItemDescription")->AsString();
}

std::string TfrmItems::DeleteRefusal() {
  return ItemDeleteRefusal(*tblIHist, *tblARInvDet, tblItem->FieldByName("ItemID")->AsInteger());
}

void TfrmItems::PreviewReport() {
  TrptItems* report;
  {
    // The braces end the wait cursor once the report is built, before the preview opens.
    HourglassCursor wait;
    // A filter text may remain on the table while filtering is off, so it is passed on only when
    // it is in force. The printout then covers the same items as the grid.
    report = new TrptItems(nullptr, tblItem->Filtered() ? tblItem->Filter() : std::string(),
                           mnuSortDescription->Checked());
  }
  report->Preview();
}

// Runs when the window is shown and after a filter change. The caption depends on the tick of
// `mnuFilter`.
void TfrmItems::ItemsFormShow(TObject*) {
  if (tblItem->Active()) tblItem->First();
  SetCaption(mnuFilter->Checked() ? "Items (Filtered)" : "Items");
}

void TfrmItems::ApplyFilter(const std::string& filter_text) {
  // Must come before ItemsFormShow, which reads the tick of the menu item handed over here.
  SetListFilter(*tblItem, *mnuFilter, filter_text);
  ItemsFormShow(this);
}

void TfrmItems::mnuCopyClick(TObject*) {
  if (!tblItem->Active() || tblItem->IsEmpty()) return;
  TfrmItem* editor;
  {
    HourglassCursor wait;
    editor = CreateForm<TfrmItem>(Application);
    try {
      editor->SetListTable(tblItem);
      // The insert triggers the editor's tblItemNewRecord, which gives the copy its own number and
      // identity and the company's default accounts. The copied values have to be written after
      // it, or the defaults would replace them.
      editor->tblItem->Insert();
      // ItemNo and ItemID are left out on purpose: the copy keeps the ones it was given on insert,
      // as two items must not share them.
      static constexpr const char* kCopied[] = {"ItemDescription",
                                                "TaxCodes",
                                                "UnitPrice",
                                                "Suspended",
                                                "Notes",
                                                "ItemTypeID",
                                                "SalesGLAccountID",
                                                "SalesSubAccount1ID",
                                                "SalesSubAccount2ID",
                                                "SalesSubAccount3ID",
                                                "COGSGLAccountID",
                                                "COGSSubAccount1ID",
                                                "COGSSubAccount2ID",
                                                "COGSSubAccount3ID",
                                                "InventoryGLAccountID",
                                                "InventorySubAccount1ID",
                                                "InventorySubAccount2ID",
                                                "InventorySubAccount3ID",
                                                "WgtAvgCost",
                                                "StandardCost"};
      // Null values are copied too, so an account missing in the source item also clears the
      // default account set by the insert.
      for (const char* field : kCopied)
        editor->tblItem->FieldByName(field)->SetValue(tblItem->FieldByName(field)->Value());
    } catch (...) {
      // An editor frees itself when it closes, but this one has not been shown yet, so it is
      // released here before the error goes on to the caller.
      editor->Release();
      throw;
    }
  }
  // Set after the copying, because the editor's MemberDataChange puts the description in the title
  // as the fields change.
  editor->SetCaption("New (copied) Item");
  editor->Show();
}

// Searches within the filter in force, so that the pop-up offers items the list can show. Without
// a chosen item the list stays where it is.
void TfrmItems::FindItem(char key) {
  const auto item =
      FindItemThroughSearch(this, tblItem->Filtered() ? tblItem->Filter() : std::string(), key);
  if (item) LocateFound(*item);
}

void TfrmItems::LocateFound(int32_t item_id) {
  // Can fail although the item exists, for example when the list's filter leaves it out.
  if (tblItem->Locate("ItemID", Variant(item_id), {})) return;
  // The chosen item, named as the pop-up shows it.
  Variant row;
  if (dmLookUps != nullptr) {
    if (!dmLookUps->tblItem->Active()) dmLookUps->tblItem->Open();
    // Asking for two fields gives an array, number first and description second. When no row
    // matches, the result is not an array and the message is built with blanks.
    row = dmLookUps->tblItem->Lookup("ItemID", Variant(item_id), "ItemNo;ItemDescription");
  }
  throw Exception(NotFoundInListText(row.IsArray() ? VarToStr(row[0]) : "",
                                     row.IsArray() ? VarToStr(row[1]) : ""));
}

// The index sets the grid's order, and the ticks have to change with it because the printout takes
// its order from them. The list returns to the first row of the new order.
void TfrmItems::SortBy(bool by_description) {
  HourglassCursor wait;
  tblItem->SetIndexName(by_description ? "ItemDescription1" : "ItemNo");
  mnuSortItemNo->SetChecked(!by_description);
  mnuSortDescription->SetChecked(by_description);
  tblItem->First();
}

void TfrmItems::mnuFilterClick(TObject*) {
  // An existing dialog is used again, so it opens with the choices of its last use.
  auto* dialog = FoundOrMade<TfrmItemsFilter>(kItemsFilterWindow);
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

void TfrmItems::mnuTotalsClick(TObject*) {
  // Without a current row there is no ItemID to pass on, so the command does nothing. The history
  // command has the same guard.
  if (!tblItem->Active() || tblItem->IsEmpty()) return;
  ShowInvTotalsOf(tblItem->FieldByName("ItemID")->AsInteger(),
                  tblItem->FieldByName("ItemNo")->AsString());
}

void TfrmItems::mnuHistoryClick(TObject*) {
  if (!tblItem->Active() || tblItem->IsEmpty()) return;
  ShowInvHistoryOf(tblItem->FieldByName("ItemID")->AsInteger(),
                   tblItem->FieldByName("ItemNo")->AsString(), 0);
}

// ---- TfrmItemsFilter --------------------------------------------------------------------------

TfrmItemsFilter::TfrmItemsFilter(TComponent* owner) : TForm(owner) {
  SetName(kItemsFilterWindow);
  SetCaption("Items Filter");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  if (dmLookUps != nullptr && !dmLookUps->tblItemType->Active()) dmLookUps->tblItemType->Open();
  TLabel* label = NewLabel(this, "lblItemType", "Type:", 12, 16, 50, 16);
  cboItemType = new TDBLookupComboBox(this);
  cboItemType->SetName("cboItemType");
  cboItemType->SetParent(this);
  cboItemType->SetBounds(66, 12, 170, 22);
  if (dmLookUps != nullptr) cboItemType->SetListSource(dmLookUps->dsItemType);
  cboItemType->SetKeyField("ItemTypeID");
  cboItemType->SetListField("TypeName");
  label->SetFocusControl(cboItemType);
  // This drop-down is not bound to a data field; its choice lives in KeyValue alone. Delete
  // therefore sets that to null, which SelectedItemTypeID reads as no type.
  cboItemType->OnKeyDown = [this](TObject*, TKey& key, TShiftState) {
    if (key == VK_DELETE) cboItemType->SetKeyValue(Variant::Null());
  };
  rgSuspended = new TRadioGroup(this);
  rgSuspended->SetName("rgSuspended");
  rgSuspended->SetParent(this);
  rgSuspended->SetCaption("Suspended");
  rgSuspended->SetItems({"Yes", "No", "All"});
  // Index 2 is "All". btnResetClick and the initial `saved_suspended_` use the same number, so
  // reordering the items means changing those and the mapping in btnOKClick.
  rgSuspended->SetItemIndex(2);
  rgSuspended->SetBounds(12, 44, 224, 88);
  btnReset = NewButton(this, "btnReset", "&Reset", 248, 12, 75, 25);
  btnOK = NewButton(this, "btnOK", "OK", 248, 76, 75, 25);
  // Enter presses OK and Escape presses Cancel, through the default and cancel flags.
  btnOK->SetDefault(true);
  btnCancel = NewButton(this, "btnCancel", "Cancel", 248, 106, 75, 25);
  btnCancel->SetCancel(true);
  SetClientSize(335, 144);
  FitCaptions(this);
  OnShow = [this](TObject* s) { FormShow(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
}

// Returns 0 when no type is chosen, the value for which ItemsFilterText adds no type condition.
int32_t TfrmItemsFilter::SelectedItemTypeID() const {
  const Variant& key = cboItemType->KeyValue();
  return key.IsNull() || key.IsEmpty() ? 0 : key.AsInteger();
}

// Remembers the choices at opening. The dialog outlives its closing, so btnCancelClick needs them
// to undo what was changed in between.
void TfrmItemsFilter::FormShow(TObject*) {
  saved_type_ = cboItemType->KeyValue();
  saved_suspended_ = rgSuspended->ItemIndex();
}

// Changes the controls only: the list keeps its filter until OK, and Cancel still brings back the
// choices saved by FormShow.
void TfrmItemsFilter::btnResetClick(TObject*) {
  cboItemType->SetKeyValue(Variant::Null());
  rgSuspended->SetItemIndex(2);
  // Reset can also be called through TFilterWindow while the dialog is hidden, when a control
  // cannot take the focus.
  if (Visible()) FocusControl(cboItemType);
}

void TfrmItemsFilter::btnOKClick(TObject*) {
  const int index = rgSuspended->ItemIndex();
  // Index 0 is Yes and 1 is No; anything else, including -1 for no selection, counts as All and
  // adds no condition on Suspended.
  const TPostedChoice choice = index == 0   ? TPostedChoice::Yes
                               : index == 1 ? TPostedChoice::No
                                            : TPostedChoice::All;
  // With no item list open the filter has nowhere to go, and the dialog simply closes.
  if (auto* list = dynamic_cast<TfrmItems*>(Application->FindForm(kItemsWindow)))
    list->ApplyFilter(ItemsFilterText(SelectedItemTypeID(), choice));
  if (Visible()) FocusControl(cboItemType);
  SetModalResult(mrOk);
}

void TfrmItemsFilter::btnCancelClick(TObject*) {
  cboItemType->SetKeyValue(saved_type_);
  rgSuspended->SetItemIndex(saved_suspended_);
  SetModalResult(mrCancel);
}

// ---- TrptItems --------------------------------------------------------------------------------

TrptItems::TrptItems(TComponent* owner, const std::string& filter, bool by_description)
    : TrptSetupList(owner, "Items",
                    {"SELECT * FROM Item", filter.empty() ? "" : "WHERE " + filter,
                     by_description ? "ORDER BY ItemDescription" : "ORDER BY ItemNo"},
                    {{"Item no.", "ItemNo", 90},
                     {"Description", "ItemDescription", 230},
                     {"Unit Price", "UnitPrice", 80},
                     {"Tax", "TaxCodes", 40},
                     {"Wgt Av Cost", "WgtAvgCost", 85},
                     {"Stnd Cost", "StandardCost", 85}}) {
  TMOVARIQuery* q = Query();
  // The titles must equal the column titles passed to the base class above, since DetailItem finds
  // the column by its title.
  const std::tuple<const char*, const char*, const char*> money[] = {
      {"Unit Price", "UnitPrice", kMoneyMask},
      {"Wgt Av Cost", "WgtAvgCost", kCostMask},
      {"Stnd Cost", "StandardCost", kCostMask}};
  for (const auto& [title, field, mask] : money) {
    DetailItem(title)->SetAlignment(TReportAlignment::taRightJustify);
    // Runs for each printed row. The captured `field` and `mask` point to constant text that
    // outlives this constructor, unlike the `money` array itself.
    DetailItem(title)->OnPrint = [q, field, mask](TObject*, std::string& v) {
      const TField* f = q->FieldByName(field);
      // A missing amount prints as blank, which sets it apart from a real zero, printed as 0.00.
      v = f->IsNull() ? "" : FormatCurr(mask, f->AsCurrency());
    };
  }
}

// Has to run before either window is asked for by name through the registry.
void RegisterItemListWindows() {
  RegisterWindowClass(kItemsWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmItems>(owner); });
  RegisterWindowClass(kItemsFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmItemsFilter>(owner);
  });
}

}  // namespace kt7
