// The stock browsers, their filter dialogs and printouts (see
// stock_browse_windows.h): thin over stock_browse_rules.h, the lookups
// module for names, and the document editors for a row's source.
#include "app/inventory/stock_browse_windows.h"

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common/drilldown.h"
#include "app/common/stock_rules.h"
#include "app/common_ui/item_search.h"
#include "app/common_ui/ledger_totals_controls.h"
#include "app/inventory/history_window_parts.h"
#include "app/inventory/receipt_editor.h"
#include "app/inventory/receipt_list.h"
#include "app/inventory/receipt_report.h"
#include "app/inventory/stock_browse_rules.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/list_export.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_table.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Shows stock balances and stock movements in two browsers, each with a filter dialog and a
// printout. A dialog's OK turns its boxes into text through the rules and hands it to its browser:
// the history sets it as a table filter, the totals put it into their SQL and reopen.
// ShowInvHistoryOf and ShowInvTotalsOf start from an item instead and set dialog and browser
// together, so that the two agree. The check mark on a browser's Filter item records whether it is
// filtered. Item names come from the shared lookup tables, opened when first needed.
constexpr const char* kTypeItems[] = {"Adjustments", "Sales", "PO Receipts"};

// The pointer to member lets one function serve the different lookup tables. The result is null
// when there is no lookups module, so it has to be tested before use.
TMOVARITable* LookupTable(TMOVARITable* TdmLookUps::*table) {
  if (dmLookUps == nullptr) return nullptr;
  TMOVARITable* t = dmLookUps->*table;
  if (!t->Active()) t->Open();
  return t;
}

// Searches `key` for the value of `id` and returns the text of `field`; a null id gives empty text
// without a search.
std::string LookedUp(TMOVARITable* TdmLookUps::*table, const char* key, const TField* id,
                     const char* field) {
  TMOVARITable* t = LookupTable(table);
  if (t == nullptr || id->IsNull()) return {};
  return VarToStr(t->Lookup(key, id->Value(), field));
}

// The item number box of both filter dialogs: leaving it chooses the item
// it names; an unknown number raises with the lookup cleared.
void CheckItemNumber(TForm* dialog, TEdit* number, TDBLookupComboBox* item) {
  const std::string text = number->Text();
  // An emptied number box is a valid way to choose no item, so it clears the lookup and raises
  // nothing.
  if (text.empty()) {
    item->SetKeyValue(Variant::Null());
    return;
  }
  TMOVARITable* items = LookupTable(&TdmLookUps::tblItem);
  // Without the lookups module a typed number counts as unknown.
  const Variant id = items ? items->Lookup("ItemNo", Variant(text), "ItemID") : Variant::Null();
  if (id.IsNull() || id.IsEmpty()) {
    // Cleared before the throw, so that an item chosen earlier does not stay beside a number that
    // is not its own.
    item->SetKeyValue(Variant::Null());
    dialog->FocusControl(number);
    number->SelectAll();
    throw Exception(ItemNoNotFoundText(text));
  }
  item->SetKeyValue(id);
}

// The way back from a key to its number; no key or no lookup table gives empty text.
std::string ItemNumberOf(const Variant& item_id) {
  TMOVARITable* items = LookupTable(&TdmLookUps::tblItem);
  if (items == nullptr || item_id.IsNull() || item_id.IsEmpty()) return {};
  return VarToStr(items->Lookup("ItemID", item_id, "ItemNo"));
}

// Adds the browser's grid columns (field, title, width) and gives the
// window the client width that fits them.
void AddGridColumns(TForm* form, TDBGrid* grid,
                    std::initializer_list<std::tuple<const char*, const char*, int>> columns) {
  // The window's width is worked out from the same list that makes the columns, so a changed
  // column width carries over to the window.
  std::vector<int> widths;
  for (const auto& [field, title, width] : columns) {
    TColumn* column = grid->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
    widths.push_back(width);
  }
  form->SetClientSize(ListClientWidth(widths, 1.0), 300);
}

}  // namespace

// Called while the table is still closed: the index, the fields and their handlers have to be in
// place before the constructor opens it.
void SetUpInvHistoryTable(TMOVARITable* table) {
  table->SetReadOnly(true);
  table->SetIndexName("PeriodDateDESC");
  // The four names listed with a length are calculated fields; each depends on its own assignment
  // in OnCalcFields below.
  AddSchemaFields(
      table, "IHist",
      {{"Periodppyyyy", 7}, {"ItemNo", 20}, {"ItemDescription", 40}, {"WarehouseName", 20}});
  // Only the displayed text changes. The field keeps its code, which mnuSourceClick and ExportTo
  // read with AsInteger.
  table->FieldByName("TransType")->OnGetText = [](TField* f, std::string& text, bool) {
    text = f->IsNull() ? "" : std::string(TransTypeName(f->AsInteger()));
  };
  if (auto* date = dynamic_cast<TDateTimeField*>(table->FieldByName("TransDate")))
    date->DisplayFormat = "dd mmm yy";
  // Two decimals at least and five at most, with negatives in brackets: 2.5 shows as 2.50 and
  // -1.23456 as (1.23456). TrptInvHistory repeats this format for its own Unit Cost column.
  if (auto* cost = dynamic_cast<TFloatField*>(table->FieldByName("UnitCost")))
    cost->DisplayFormat = "#,###,##0.00###;(#,###,##0.00###)";
  table->OnCalcFields = [](TDataSet* d) {
    // The item and warehouse names are looked up from the row's ids, so they follow the lookup
    // tables and not the history row.
    d->FieldByName("Periodppyyyy")->SetAsString(ReceiptPeriodText(d));
    const TField* item = d->FieldByName("ItemID");
    d->FieldByName("ItemNo")->SetAsString(LookedUp(&TdmLookUps::tblItem, "ItemID", item, "ItemNo"));
    d->FieldByName("ItemDescription")
        ->SetAsString(LookedUp(&TdmLookUps::tblItem, "ItemID", item, "ItemDescription"));
    d->FieldByName("WarehouseName")->SetAsString(ReceiptWarehouseName(d));
  };
}

// ---- TfrmInvHistory ---------------------------------------------------------------------------

TfrmInvHistory::TfrmInvHistory(TComponent* owner) : TForm(owner) {
  SetName(kInvHistoryWindow);
  SetCaption("Inventory History");
  SetHelpContext(750);
  // The lookup tables are opened before tblIHist, whose calculated fields need names as soon as
  // rows are read.
  LookupTable(&TdmLookUps::tblItem);
  LookupTable(&TdmLookUps::tblWarehse);
  tblIHist = NewCompanyTable(this, "IHist", kCompanySessionName, kCompanyDatabaseName);
  tblIHist->SetName("tblIHist");
  SetUpInvHistoryTable(tblIHist);
  dsIHist = new TDataSource(this);
  dsIHist->SetDataSet(tblIHist);

  // This call and AddHistoryBar supply the menu and bar members used from here on, so both come
  // before the grid gets its popup menu and the handlers are attached.
  AddHistoryMenus(this, "mnuSource", "&Source", "Inventory History &Help", 750,
                  {MainMenu1, mnuPrint, mnuExport, mnuFilter, mnuSource, mnuRefresh});
  TMenuItem* pop_source = AddHistoryBar(this, "popSource", "Source", PopupMenu1, Panel1, btnFilter);

  DBGrid1 = AddBrowseGrid(this, dsIHist);
  DBGrid1->SetPopupMenu(PopupMenu1);
  AddGridColumns(this, DBGrid1,
                 {{"Periodppyyyy", "Period", 47},
                  {"TransDate", "Date", 58},
                  {"ItemNo", "Item no.", 104},
                  {"ItemDescription", "Description", 245},
                  {"TransType", "Type", 62},
                  {"Quantity", "Quantity", 67},
                  {"UnitCost", "Unit Cost", 74},
                  {"WarehouseName", "Warehouse", 107},
                  {"TransDescription", "Transaction Description", 200}});

  OnShow = [this](TObject* s) { FormShow(s); };
  mnuPrint->OnClick = [this](TObject* s) { mnuPrintClick(s); };
  mnuExport->OnClick = [this](TObject* s) { mnuExportClick(s); };
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  mnuSource->OnClick = [this](TObject* s) { mnuSourceClick(s); };
  // These assignments copy the handler, so the menu item's own OnClick must already be set; copied
  // earlier, it would be empty.
  pop_source->OnClick = mnuSource->OnClick;
  btnFilter->OnClick = mnuFilter->OnClick;
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  OpenSourceFromGrid(DBGrid1, mnuSource->OnClick);
  tblIHist->Open();
}

TfrmInvHistory::~TfrmInvHistory() {
  // The handler goes first, so that no names are looked up while the table closes.
  tblIHist->OnCalcFields = nullptr;
  tblIHist->Close();
}

// Serves both as the show handler and as the last step of ApplyFilter, bringing the list to its
// first row and the caption in line with the Filter item's check mark.
void TfrmInvHistory::FormShow(TObject*) {
  if (tblIHist->Active()) tblIHist->First();
  SetCaption(mnuFilter->Checked() ? "Inventory History (Filtered)" : "Inventory History");
}

void TfrmInvHistory::ApplyFilter(const std::string& filter_text) {
  // SetListFilter has to come before FormShow, which reads the check mark to choose the caption.
  // An empty text turns the filter off.
  SetListFilter(*tblIHist, *mnuFilter, filter_text);
  FormShow(this);
}

void TfrmInvHistory::mnuFilterClick(TObject*) {
  auto* dialog = FoundOrMade<TfrmInvHistoryFilter>(kInvHistoryFilterWindow);
  PlaceOver(dialog, this);
  // The modal result is not needed: the dialog's OK finds this window by name and applies the
  // filter itself.
  dialog->ShowModal();
}

void TfrmInvHistory::mnuSourceClick(TObject*) {
  if (!tblIHist->Active() || tblIHist->IsEmpty()) return;
  const int type = tblIHist->FieldByName("TransType")->AsInteger();
  const std::string description = tblIHist->FieldByName("TransDescription")->AsString();
  // The text is only collected inside the block and shown after it, so the hourglass cursor has
  // ended before the message box waits for the user.
  std::string message;
  {
    HourglassCursor wait;
    switch (SourceOfTransType(type)) {
      case TStockSource::None:
        return;
      case TStockSource::Invoice: {
        // The receivable invoice editor opens through the drill-down registry.
        TDrillRow row;
        row.Source = "AR";
        row.TransType = "Inv";
        row.TransDescription = description;
        row.JVNumber = 1;  // a stock row has no voucher; the invoice opens by its identity
        row.ARInvoiceID = tblIHist->FieldByName("ARInvoiceID")->AsInteger();
        // The result is the message to show; empty text means there is nothing to report.
        message = OpenSourceDocument(row);
        break;
      }
      case TStockSource::Adjustment:
      case TStockSource::Receipt: {
        // Adjustments and receipts share this branch and differ only in the id field read and the
        // kind of editor made.
        const bool receipt = SourceOfTransType(type) == TStockSource::Receipt;
        const int32_t id =
            tblIHist->FieldByName(receipt ? "ReceiptID" : "AdjustmentID")->AsInteger();
        TStockDocumentEditor* editor =
            NewStockEditor(receipt ? TStockDocument::Receipts : TStockDocument::Adjustments);
        // The editor is shown only once its document has opened. One that fails was never shown,
        // so it is deleted at once and the message names the row's description.
        if (editor->OpenDocument(id)) {
          editor->Show();
        } else {
          delete editor;
          message = SourceNotFoundText(description);
        }
        break;
      }
    }
  }
  if (!message.empty()) Application->MessageBox(message, "", TMsgDlgType::mtInformation, mbOK);
}

void TfrmInvHistory::mnuExportClick(TObject*) {
  const std::string file_name = AskExportFile("InventoryHistory");
  if (!file_name.empty()) ExportTo(file_name);
}

void TfrmInvHistory::ExportTo(const std::string& file_name) {
  HourglassCursor wait;
  // The separator is chosen from the file name. Rows collect in the writer and the file is saved
  // only at the end, so an error while reading rows comes before SaveToFile.
  TListExportWriter writer(ExportSeparator(file_name));
  writer.Header(InvHistoryExportHeader());
  TDataSet& rows = *tblIHist;
  ExportRows(rows, [&] {
    // A new row object for each call leaves UnitCost unset when the cost is null; a reused one
    // would carry over the cost of the row before.
    TInvHistoryRow row;
    row.GLYear = rows.FieldByName("GLYear")->AsInteger();
    row.GLPeriod = rows.FieldByName("GLPeriod")->AsInteger();
    row.TransDate = rows.FieldByName("TransDate")->AsDateTime();
    row.ItemNo = rows.FieldByName("ItemNo")->AsString();
    row.ItemDescription = rows.FieldByName("ItemDescription")->AsString();
    row.TransType = rows.FieldByName("TransType")->AsInteger();
    row.Quantity = rows.FieldByName("Quantity")->AsFloat();
    const TField* cost = rows.FieldByName("UnitCost");
    if (!cost->IsNull()) row.UnitCost = cost->AsCurrency();
    row.WarehouseName = rows.FieldByName("WarehouseName")->AsString();
    row.TransDescription = rows.FieldByName("TransDescription")->AsString();
    WriteInvHistoryRow(writer, row);
  });
  writer.SaveToFile(file_name);
}

void TfrmInvHistory::mnuPrintClick(TObject*) {
  CheckDefaultPrinter();
  // The report runs its own query, so the table's filter is handed over as text and becomes its
  // WHERE condition. The text is used only while Filtered is on; otherwise the whole history
  // prints.
  auto* report =
      new TrptInvHistory(nullptr, tblIHist->Filtered() ? tblIHist->Filter() : std::string());
  report->Preview();
}

void TfrmInvHistory::mnuRefreshClick(TObject*) {
  // Items are refreshed before the history, because the history's calculated item names are read
  // from them.
  if (TMOVARITable* items = LookupTable(&TdmLookUps::tblItem)) items->Refresh();
  tblIHist->Refresh();
}

// ---- TfrmInvHistoryFilter ---------------------------------------------------------------------

TStockItemFilterForm::TStockItemFilterForm(TComponent* owner, const char* name, const char* caption)
    : TForm(owner) {
  // Only the item and warehouse rows are made here. Each derived dialog adds its own rows and
  // buttons, sets its size and then fits the captions.
  SetName(name);
  SetCaption(caption);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  LookupTable(&TdmLookUps::tblItem);
  LookupTable(&TdmLookUps::tblWarehse);
  NewLabel(this, "lblItemNo", "Item no.:", 12, 16, 80, 16);
  editItem = NewEdit(this, "editItem", 96, 12, 100, 22);
  // Without the lookups module the two boxes are still made, but with no list behind them.
  cboItem = AddFilterLookup(this, "cboItem", "Item:", 40, dmLookUps ? dmLookUps->dsItem : nullptr,
                            "ItemID", "ItemDescription");
  cboWarehouse =
      AddFilterLookup(this, "cboWarehouse", "Warehouse:", 68,
                      dmLookUps ? dmLookUps->dsWarehse : nullptr, "WarehouseID", "WarehouseName");
  // A chosen item's or warehouse's name shows whole; the window widens to
  // the lists when its captions are fitted.
  FitBoxColumnToFields({cboItem, cboWarehouse});
}

int32_t TStockItemFilterForm::SelectedItemID() const {
  // 0 stands for no choice, which is what CheckTypedItem and the rules expect.
  return LookupKeyOf(cboItem);
}

void TStockItemFilterForm::SetSelectedItemID(int32_t item_id) {
  // The reverse of SelectedItemID: 0 or less empties the box, so a value read there can be written
  // back here.
  cboItem->SetKeyValue(item_id > 0 ? Variant(item_id) : Variant::Null());
}

int32_t TStockItemFilterForm::SelectedWarehouseID() const {
  return LookupKeyOf(cboWarehouse);
}

void TStockItemFilterForm::SetSelectedWarehouseID(int32_t warehouse_id) {
  cboWarehouse->SetKeyValue(warehouse_id > 0 ? Variant(warehouse_id) : Variant::Null());
}

void TStockItemFilterForm::StartOnItem(int32_t item_id, const std::string& item_no) {
  try {
    // The reset clears choices left from an earlier use, such as a year or type, which would not
    // match the filter the browser is about to get.
    btnResetClick(nullptr);
  } catch (...) {
    // the item chosen below is what the browser shows, whatever else the
    // failed reset left
  }
  // Set after the reset, which empties both of these boxes.
  SetSelectedItemID(item_id);
  editItem->SetText(item_no);
}

void TStockItemFilterForm::CheckTypedItem() {
  // The typed number matters only while no item is chosen; a chosen item wins. An unknown number
  // throws, which ends the caller's OK before it sets the modal result, so the dialog stays open.
  if (!editItem->Text().empty() && SelectedItemID() == 0) CheckItemNumber(this, editItem, cboItem);
}

TfrmInvHistoryFilter::TfrmInvHistoryFilter(TComponent* owner)
    : TStockItemFilterForm(owner, kInvHistoryFilterWindow, "Inventory History Filter") {
  NewLabel(this, "lblType", "Type:", 12, 100, 80, 16);
  cboTransType = new TComboBox(this);
  cboTransType->SetName("cboTransType");
  cboTransType->SetParent(this);
  cboTransType->SetStyle(TComboBoxStyle::csDropDownList);
  // The order of the entries is part of the filter: InvHistoryFilterText uses the position plus 1
  // as the TransType, so entries must not be sorted or moved.
  cboTransType->SetItems(std::vector<std::string>(std::begin(kTypeItems), std::end(kTypeItems)));
  cboTransType->SetBounds(96, 96, 150, 22);
  // A drop-down list takes no typed text, so Delete offers a way back to no type (-1) without
  // resetting the other boxes.
  cboTransType->OnKeyDown = [this](TObject*, TKey& k, TShiftState) {
    if (k == VK_DELETE) cboTransType->SetItemIndex(-1);
  };
  NewLabel(this, "lblYear", "Year:", 12, 128, 80, 16);
  editYear = NewEdit(this, "editYear", 96, 124, 60, 22);
  chkYearAll = new TCheckBox(this);
  chkYearAll->SetName("chkYearAll");
  chkYearAll->SetParent(this);
  chkYearAll->SetCaption("All");
  chkYearAll->SetChecked(true);
  UpDownYear = AddUpDown(this, editYear, "UpDownYear", 0, 2050, 1997);
  // Placed from the right edge of the up-down, which therefore has to be made first.
  chkYearAll->SetBounds(UpDownYear->BoundsRight() + 10, 126, 60, 18);
  NewLabel(this, "lblPeriod", "Period:", 12, 156, 80, 16);
  editPeriod = NewEdit(this, "editPeriod", 96, 152, 60, 22);
  chkPeriodAll = new TCheckBox(this);
  chkPeriodAll->SetName("chkPeriodAll");
  chkPeriodAll->SetParent(this);
  chkPeriodAll->SetCaption("All");
  chkPeriodAll->SetChecked(true);
  UpDownPeriod = AddUpDown(this, editPeriod, "UpDownPeriod", 1, 12, 1);
  chkPeriodAll->SetBounds(UpDownPeriod->BoundsRight() + 10, 154, 60, 18);
  // "<All>" is only for display. While All is ticked, InvHistoryFilterText does not read the box,
  // so the text is never parsed as a number.
  editYear->SetText("<All>");
  editPeriod->SetText("<All>");
  const TDialogButtons buttons = AddDialogButtons(this, 188);
  btnOK = buttons.OK;
  btnCancel = buttons.Cancel;
  btnReset = buttons.Reset;
  SetClientSize(330, 224);
  FitCaptions(this);
  OnShow = [this](TObject* s) { FormShow(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
  // With All unticked, the year box starts from the fiscal year, or 1997 when there is none, and
  // the period box starts from 1.
  BindAllBox(this, editYear, UpDownYear, chkYearAll,
             {[] { return HistoryYearWhenNotAll(FilterFiscalYear()); }, FilterFiscalYear, {}});
  BindAllBox(this, editPeriod, UpDownPeriod, chkPeriodAll,
             {[] { return std::string("1"); }, [] { return 1; }, {}});
}

void TfrmInvHistoryFilter::FormShow(TObject*) {
  if (editYear->Text().empty()) editYear->SetText("<All>");
  if (editPeriod->Text().empty()) editPeriod->SetText("<All>");
  // A snapshot for Cancel, taken after empty boxes have received "<All>". The values are matched
  // by position to item, warehouse, number, year, period, type and the two ticks, so their order
  // must follow the members of saved_.
  saved_ = {cboItem->KeyValue(),   cboWarehouse->KeyValue(), editItem->Text(),
            editYear->Text(),      editPeriod->Text(),       cboTransType->ItemIndex(),
            chkYearAll->Checked(), chkPeriodAll->Checked()};
  editItem->SelectAll();
}

void TfrmInvHistoryFilter::btnOKClick(TObject*) {
  CheckTypedItem();
  // OK can run while one of these boxes still has the focus and its exit handler has not run, so
  // the handler is called by hand before the text is read.
  for (TEdit* box : {editYear, editPeriod})
    if (box->Focused()) box->OnExit(box);
  TInvHistoryChoice choice;
  choice.ItemID = SelectedItemID();
  choice.WarehouseID = SelectedWarehouseID();
  choice.TypeIndex = cboTransType->ItemIndex();
  choice.AllYears = chkYearAll->Checked();
  choice.YearText = editYear->Text();
  choice.AllPeriods = chkPeriodAll->Checked();
  choice.PeriodText = editPeriod->Text();
  std::string filter;
  // The rules report a bad text by naming its box. Here that becomes the focus on the box and an
  // ordinary exception with the same message; the modal result stays unset, so the user can
  // correct the text.
  try {
    filter = InvHistoryFilterText(choice);
  } catch (const EInvHistoryFilter& e) {
    TEdit* box = e.Box == EInvHistoryFilter::Year ? editYear : editPeriod;
    FocusControl(box);
    box->SelectAll();
    throw Exception(e.Message);
  }
  {
    HourglassCursor wait;
    // Only an existing history window is filtered. If there is none, the dialog simply closes.
    if (auto* history = dynamic_cast<TfrmInvHistory*>(Application->FindForm(kInvHistoryWindow)))
      history->ApplyFilter(filter);
  }
  // The dialog is found again for its next use, so the focus goes back to the first box.
  if (Visible()) FocusControl(editItem);
  SetModalResult(mrOk);
}

void TfrmInvHistoryFilter::btnCancelClick(TObject*) {
  cboItem->SetKeyValue(saved_.item);
  editItem->SetText(saved_.number);
  cboWarehouse->SetKeyValue(saved_.warehouse);
  cboTransType->SetItemIndex(saved_.type);
  // The ticks come before the texts: unticking All can put a default year or period into its box,
  // and the saved text has to be written over it.
  chkYearAll->SetChecked(saved_.all_years);
  chkPeriodAll->SetChecked(saved_.all_periods);
  editYear->SetText(saved_.year);
  editPeriod->SetText(saved_.period);
  if (Visible()) FocusControl(editItem);
  SetModalResult(mrCancel);
}

void TfrmInvHistoryFilter::btnResetClick(TObject*) {
  cboItem->SetKeyValue(Variant::Null());
  editItem->SetText("");
  cboWarehouse->SetKeyValue(Variant::Null());
  cboTransType->SetItemIndex(-1);
  chkYearAll->SetChecked(true);
  chkPeriodAll->SetChecked(true);
  editYear->SetText("<All>");
  editPeriod->SetText("<All>");
  // StartOnItem calls this while the dialog may be hidden, and a control in a hidden window cannot
  // take the focus.
  if (Visible()) FocusControl(editItem);
}

// ---- TfrmInvTotals ----------------------------------------------------------------------------

TfrmInvTotals::TfrmInvTotals(TComponent* owner) : TForm(owner) {
  SetName(kInvTotalsWindow);
  SetCaption("Inventory Totals");
  SetHelpContext(740);
  qryIBalance = new TMOVARIQuery(this);
  qryIBalance->SetName("qryIBalance");
  qryIBalance->SetSessionName(kCompanySessionName);
  qryIBalance->SetDatabaseName(kCompanyDatabaseName);
  // The lines are added one by one because SetSelection later replaces index 4 and SortBy index 5.
  // The blank selection line is added too, or the order would move to index 4.
  for (const std::string& line : InvTotalsSQL("", false)) qryIBalance->SQL().Add(line);
  dsIBalance = new TDataSource(this);
  dsIBalance->SetDataSet(qryIBalance);

  MainMenu1 = new TMainMenu(this);
  TMenuItem* bar = MainMenu1->Items();
  TMenuItem* file = AddMenuItem(this, bar, "mnuFile", "&File");
  mnuPrint = AddMenuItem(this, file, "mnuPrint", "&Print...");
  TMenuItem* exit = AddMenuItem(this, file, "mnuExit", "E&xit");
  TMenuItem* records = AddMenuItem(this, bar, "mnuRecords", "&Records");
  mnuFind = AddMenuItem(this, records, "mnuFind", "&Find...");
  mnuFind->SetShortCut(ShortCut('F', TShiftState{ssCtrl}));
  TMenuItem* view = AddMenuItem(this, bar, "mnuView", "&View");
  mnuFilter = AddMenuItem(this, view, "mnuFilter", "&Filter...");
  TMenuItem* sort = AddMenuItem(this, view, "mnuSortBy", "&Sort by");
  mnuSortItemNo = AddMenuItem(this, sort, "mnuSortItemNo", "&Item no.");
  mnuSortDescription = AddMenuItem(this, sort, "mnuSortDescription", "&Description");
  // Matches the `false` passed to InvTotalsSQL above: the list starts sorted by item number.
  mnuSortItemNo->SetChecked(true);
  mnuHistory = AddMenuItem(this, view, "mnuHistory", "&History");
  mnuRefresh = AddMenuItem(this, view, "mnuRefresh", "&Refresh");
  mnuRefresh->SetShortCut(ShortCut(VK_F5, {}));
  TMenuItem* help = AddMenuItem(this, bar, "mnuHelp", "&Help");
  TMenuItem* help_item = AddMenuItem(this, help, "mnuTotalsHelp", "Inventory Totals &Help");
  SetMenu(MainMenu1);
  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName("PopupMenu1");
  TMenuItem* pop_history = AddMenuItem(this, PopupMenu1->Items(), "popHistory", "History");
  Panel1 = NewToolBarPanel(this);
  btnFilter = NewToolButton(this, Panel1, "btnFilter", "Filter", 4);
  btnFind = NewToolButton(this, Panel1, "btnFind", "Find", 56);
  btnHistory = NewToolButton(this, Panel1, "btnHistory", "History", 108);

  DBGrid1 = AddBrowseGrid(this, dsIBalance);
  DBGrid1->SetPopupMenu(PopupMenu1);
  AddGridColumns(this, DBGrid1,
                 {{"ItemNo", "Item no.", 123},
                  {"ItemDescription", "Description", 245},
                  {"WarehouseName", "Warehouse", 120},
                  {"QtyOnHand", "Qty On Hand", 93}});

  OnShow = [this](TObject* s) { FormShow(s); };
  exit->OnClick = [this](TObject*) { Close(); };
  mnuPrint->OnClick = [this](TObject* s) { mnuPrintClick(s); };
  mnuFind->OnClick = [this](TObject*) { FindItem(0); };
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  mnuSortItemNo->OnClick = [this](TObject*) { SortBy(false); };
  mnuSortDescription->OnClick = [this](TObject*) { SortBy(true); };
  mnuHistory->OnClick = [this](TObject* s) { mnuHistoryClick(s); };
  pop_history->OnClick = btnHistory->OnClick = mnuHistory->OnClick;
  btnFilter->OnClick = mnuFilter->OnClick;
  btnFind->OnClick = mnuFind->OnClick;
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  help_item->OnClick = [](TObject*) { Application->HelpContext(740); };
  DBGrid1->OnDblClick = mnuHistory->OnClick;
  // Enter opens the history; a character above Escape (27) starts an item search with that
  // character. The key is set to 0 in both cases so that the grid does not act on it as well.
  // Control characters such as Backspace (8) are left to the grid. The unsigned cast keeps
  // characters above 127 from comparing as negative.
  DBGrid1->OnKeyPress = [this](TObject* s, char& key) {
    if (key == '\r') {
      key = 0;
      mnuHistoryClick(s);
    } else if (static_cast<unsigned char>(key) > VK_ESCAPE) {
      const char typed = key;
      key = 0;
      FindItem(typed);
    }
  };
  qryIBalance->Open();
}

TfrmInvTotals::~TfrmInvTotals() {
  qryIBalance->Close();
}

void TfrmInvTotals::FormShow(TObject*) {
  if (qryIBalance->Active()) qryIBalance->First();
  SetCaption(mnuFilter->Checked() ? "Inventory Totals (Filtered)" : "Inventory Totals");
}

void TfrmInvTotals::SetSelection(const std::string& selection) {
  HourglassCursor wait;
  // The query is closed while its text changes and then run again. Only the selection line is
  // replaced, so the current sort order stays.
  qryIBalance->Close();
  qryIBalance->SQL().Put(4, selection);
  qryIBalance->Open();
  // Must come before FormShow, which takes the caption from this mark.
  mnuFilter->SetChecked(!selection.empty());
  FormShow(this);
}

void TfrmInvTotals::SortBy(bool by_description) {
  HourglassCursor wait;
  by_description_ = by_description;
  mnuSortItemNo->SetChecked(!by_description);
  mnuSortDescription->SetChecked(by_description);
  // Only the order line is replaced, so a selection in force survives the new sort.
  qryIBalance->Close();
  qryIBalance->SQL().Put(5, InvTotalsOrder(by_description));
  qryIBalance->Open();
}

void TfrmInvTotals::mnuFilterClick(TObject*) {
  auto* dialog = FoundOrMade<TfrmInvTotalsFilter>(kInvTotalsFilterWindow);
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

void TfrmInvTotals::mnuHistoryClick(TObject*) {
  // Without a current row there are no ids to pass on.
  if (!qryIBalance->Active() || qryIBalance->IsEmpty()) return;
  ShowInvHistoryOf(qryIBalance->FieldByName("ItemID")->AsInteger(),
                   qryIBalance->FieldByName("ItemNo")->AsString(),
                   qryIBalance->FieldByName("WarehouseID")->AsInteger());
}

void TfrmInvTotals::FindItem(char key) {
  // The query holds its selection only as SQL text, so the filtered item is read from the filter
  // dialog. With an item filter on, the search offers that item alone, since the list has no rows
  // for others. A warehouse choice does not narrow the search.
  auto* filter = dynamic_cast<TfrmInvTotalsFilter*>(Application->FindForm(kInvTotalsFilterWindow));
  std::string base_filter;
  if (mnuFilter->Checked() && filter != nullptr && filter->SelectedItemID() > 0)
    base_filter = "(ItemID = " + std::to_string(filter->SelectedItemID()) + ")";
  if (const auto item = FindItemThroughSearch(this, base_filter, key)) LocateFound(*item);
}

void TfrmInvTotals::LocateFound(int32_t item_id) {
  // Goes to a row of this item in whichever warehouse comes up; the item may also have no row at
  // all, through the filter or for lack of a balance.
  if (qryIBalance->Locate("ItemID", Variant(item_id), {})) return;
  TMOVARITable* items = LookupTable(&TdmLookUps::tblItem);
  // Asking for two fields gives an array, number first and description second. Another kind of
  // result means the item was not found, and the message is built with empty texts.
  const Variant row =
      items ? items->Lookup("ItemID", Variant(item_id), "ItemNo;ItemDescription") : Variant();
  throw Exception(NotFoundInListText(row.IsArray() ? VarToStr(row[0]) : "",
                                     row.IsArray() ? VarToStr(row[1]) : ""));
}

void TfrmInvTotals::mnuPrintClick(TObject*) {
  CheckDefaultPrinter();
  // The SQL is copied as it stands, so the printout has the same selection and order as the list
  // on screen.
  std::vector<std::string> sql;
  for (int i = 0; i < qryIBalance->SQL().Count(); ++i) sql.push_back(qryIBalance->SQL()[i]);
  TrptInvTotals* report;
  {
    // The hourglass covers only the making of the report and ends before the preview opens.
    HourglassCursor wait;
    report = new TrptInvTotals(nullptr, sql);
  }
  report->Preview();
}

void TfrmInvTotals::mnuRefreshClick(TObject*) {
  HourglassCursor wait;
  // Taken before Close, while there is still a current row. After the reopening the bookmark is
  // used only if it is still valid.
  const TBookmark at = qryIBalance->GetBookmark();
  qryIBalance->Close();
  qryIBalance->Open();
  try {
    if (!at.empty() && qryIBalance->BookmarkValid(at)) qryIBalance->GotoBookmark(at);
  } catch (...) {
    // the row may be gone; the list stays on its first row
  }
}

// ---- TfrmInvTotalsFilter ----------------------------------------------------------------------

TfrmInvTotalsFilter::TfrmInvTotalsFilter(TComponent* owner)
    : TStockItemFilterForm(owner, kInvTotalsFilterWindow, "Inventory Totals Filter") {
  const TDialogButtons buttons = AddDialogButtons(this, 104);
  btnOK = buttons.OK;
  btnCancel = buttons.Cancel;
  btnReset = buttons.Reset;
  SetClientSize(330, 140);
  FitCaptions(this);
  OnShow = [this](TObject* s) { FormShow(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
}

void TfrmInvTotalsFilter::FormShow(TObject*) {
  // Only the two keys are kept; Cancel works out the item number again from the saved item.
  saved_item_ = cboItem->KeyValue();
  saved_warehouse_ = cboWarehouse->KeyValue();
  editItem->SelectAll();
}

void TfrmInvTotalsFilter::btnOKClick(TObject*) {
  CheckTypedItem();
  {
    HourglassCursor wait;
    // Unlike the history filter's OK, this makes the totals window when there is none, and then
    // shows it.
    auto* totals = FoundOrMade<TfrmInvTotals>(kInvTotalsWindow);
    totals->SetSelection(InvTotalsSelection(SelectedItemID(), SelectedWarehouseID()));
    ShowFound(totals);
  }
  if (Visible()) FocusControl(editItem);
  SetModalResult(mrOk);
}

void TfrmInvTotalsFilter::btnCancelClick(TObject*) {
  cboItem->SetKeyValue(saved_item_);
  // A number that was typed without an item being chosen is therefore not brought back.
  editItem->SetText(ItemNumberOf(saved_item_));
  cboWarehouse->SetKeyValue(saved_warehouse_);
  if (Visible()) FocusControl(editItem);
  SetModalResult(mrCancel);
}

void TfrmInvTotalsFilter::btnResetClick(TObject*) {
  cboItem->SetKeyValue(Variant::Null());
  cboWarehouse->SetKeyValue(Variant::Null());
  editItem->SetText("");
  if (Visible()) FocusControl(editItem);
}

// ---- printouts --------------------------------------------------------------------------------

TrptInvHistory::TrptInvHistory(TComponent* owner, const std::string& filter)
    : TrptSetupList(owner, "Inventory History",
                    {"SELECT * FROM IHist", filter.empty() ? "" : "WHERE " + filter,
                     "ORDER BY GLYear DESC, GLPeriod DESC, TransDate DESC, IHistID DESC"},
                    // "12/2027" whole, right-aligned, at either font set.
                    {{"Period", "GLPeriod", 60},
                     {"Date", "TransDate", 70},
                     {"Item no.", "ItemID", 80},
                     {"Description", "ItemID", 190},
                     {"Type", "TransType", 70},
                     {"Quantity", "Quantity", 65},
                     {"Unit Cost", "UnitCost", 70},
                     {"Warehouse", "WarehouseID", 100},
                     {"Transaction Description", "TransDescription", 220}}) {
  // The nine columns add up to a width of 925, hence the sideways page.
  Page.Orientation = TPageOrientation::poLandscape;
  // The handlers below capture this pointer and read the query's current row as each line prints,
  // so they are usable only as long as the report's query exists.
  TMOVARIQuery* q = Query();
  DetailItem("Period")->SetAlignment(TReportAlignment::taRightJustify);
  DetailItem("Period")->OnPrint = [q](TObject*, std::string& v) { v = ReceiptPeriodText(q); };
  DetailItem("Date")->OnPrint = [q](TObject*, std::string& v) {
    v = FormatDateTime("dd mmm yy", q->FieldByName("TransDate")->AsDateTime());
  };
  // This column and Description are both bound to ItemID, because the query selects from IHist
  // alone. The handler replaces the printed key with the looked-up text.
  DetailItem("Item no.")->OnPrint = [q](TObject*, std::string& v) {
    v = LookedUp(&TdmLookUps::tblItem, "ItemID", q->FieldByName("ItemID"), "ItemNo");
  };
  DetailItem("Description")->OnPrint = [q](TObject*, std::string& v) {
    v = LookedUp(&TdmLookUps::tblItem, "ItemID", q->FieldByName("ItemID"), "ItemDescription");
  };
  DetailItem("Type")->OnPrint = [q](TObject*, std::string& v) {
    v = std::string(TransTypeName(q->FieldByName("TransType")->AsInteger()));
  };
  DetailItem("Quantity")->SetAlignment(TReportAlignment::taRightJustify);
  DetailItem("Unit Cost")->SetAlignment(TReportAlignment::taRightJustify);
  DetailItem("Unit Cost")->OnPrint = [q](TObject*, std::string& v) {
    const TField* cost = q->FieldByName("UnitCost");
    // A null cost prints as blank, which keeps it apart from a cost of zero.
    v = cost->IsNull() ? "" : FormatCurr("#,###,##0.00###;(#,###,##0.00###)", cost->AsCurrency());
  };
  DetailItem("Warehouse")->OnPrint = [q](TObject*, std::string& v) { v = ReceiptWarehouseName(q); };
}

TrptInvTotals::TrptInvTotals(TComponent* owner, const std::vector<std::string>& sql)
    : TrptSetupList(owner, "Inventory Totals", sql,
                    {{"Item no.", "ItemNo", 110},
                     {"Description", "ItemDescription", 260},
                     {"Warehouse", "WarehouseName", 150},
                     {"Quantity On Hand", "QtyOnHand", 110}}) {
  // The SQL passed in must yield the four fields named above; the text built by InvTotalsSQL does
  // so whatever its selection and order lines say.
  DetailItem("Quantity On Hand")->SetAlignment(TReportAlignment::taRightJustify);
}

std::optional<int32_t> FindItemThroughSearch(TForm* over, const std::string& base_filter,
                                             char key) {
  // Declared outside the block so that the hourglass ends before the search window runs modally.
  TfrmItemSearch* search;
  {
    HourglassCursor wait;
    search = FoundOrMade<TfrmItemSearch>(kItemSearchWindow);
    search->SetBorderStyle(TFormBorderStyle::bsDialog);
    search->SetCaption("Find Item");
    PlaceOver(search, over);
    // The search window is reused, so its filter is set anew each time. With no base filter,
    // filtering is switched off and an older filter text has no effect.
    search->BaseFilter = base_filter;
    if (!base_filter.empty()) search->tblItem->SetFilterText(base_filter);
    search->tblItem->SetFiltered(!base_filter.empty());
    if (search->tblItem->IndexName() != "ItemDescription1")
      search->tblItem->SetIndexName("ItemDescription1");
    search->LocateItem(0);
    search->OpeningKey = key;
  }
  // Closing the search other than with OK gives no item, and FindItem then leaves the list where
  // it is.
  if (search->ShowModal() != mrOk) return std::nullopt;
  return search->SelectedItemID();
}

void ShowInvHistoryOf(int32_t item_id, const std::string& item_no, int32_t warehouse_id) {
  TForm* found = FindOrCreateForm(
      kInvHistoryWindow, "InvHistory", "Inventory History",
      [](TComponent* owner) -> TForm* { return CreateForm<TfrmInvHistory>(owner); });
  auto* history = dynamic_cast<TfrmInvHistory*>(found);
  // Nothing further happens when no history window could be had.
  if (history == nullptr) return;
  HourglassCursor wait;
  // The dialog is made even though it is not shown here, so that opening it later displays the
  // choice now applied.
  auto* dialog = FoundOrMade<TfrmInvHistoryFilter>(kInvHistoryFilterWindow);
  dialog->StartOnItem(item_id, item_no);
  // Has to follow StartOnItem, whose reset empties the warehouse box.
  dialog->SetSelectedWarehouseID(warehouse_id);
  // The same expression that the dialog's OK would build from these boxes. For item 7 and
  // warehouse 0 it is "(ItemID = 7)", which covers the item in all warehouses.
  history->ApplyFilter(warehouse_id > 0 ? InvHistoryOfTotalsRow(item_id, warehouse_id)
                                        : "(ItemID = " + std::to_string(item_id) + ")");
  // The window may have been open for some time, and a new filter alone need not bring in rows
  // added since.
  history->tblIHist->Refresh();
}

void ShowInvTotalsOf(int32_t item_id, const std::string& item_no) {
  TForm* found = FindOrCreateForm(
      kInvTotalsWindow, "InvTotals", "Inventory Totals",
      [](TComponent* owner) -> TForm* { return CreateForm<TfrmInvTotals>(owner); });
  auto* totals = dynamic_cast<TfrmInvTotals*>(found);
  if (totals == nullptr) return;
  HourglassCursor wait;
  // Besides keeping the dialog in step, this gives FindItem the item it reads from there while the
  // filter is on.
  FoundOrMade<TfrmInvTotalsFilter>(kInvTotalsFilterWindow)->StartOnItem(item_id, item_no);
  // Warehouse 0 adds no part, in line with the box just emptied by the reset. SetSelection reopens
  // the query, so no separate refresh follows.
  totals->SetSelection(InvTotalsSelection(item_id, 0));
}

void RegisterInventoryStockWindows() {
  // The names must be the ones that FoundOrMade and FindOrCreateForm ask for above; what is handed
  // over with each is a function that makes the window, not a window.
  RegisterWindowClass(kInvHistoryWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmInvHistory>(owner);
  });
  RegisterWindowClass(kInvHistoryFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmInvHistoryFilter>(owner);
  });
  RegisterWindowClass(kInvTotalsWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmInvTotals>(owner); });
  RegisterWindowClass(kInvTotalsFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmInvTotalsFilter>(owner);
  });
}

}  // namespace kt7
