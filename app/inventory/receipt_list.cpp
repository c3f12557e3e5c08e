// The stock document lists and their filter and find dialogs (see
// receipt_list.h). Thin windows: deleting, posting and the filter text are
// the document rules and the posting runs.
#include "app/inventory/receipt_list.h"

#include "app/inventory/receipt_editor.h"
#include "app/inventory/receipt_post_window.h"
#include "app/inventory/receipt_report.h"
#include "app/inventory/receipt_rules.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/lookups.h"
#include "app/shell/named_window.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Gives null when the list window isn't open, or when the window found under that name is of
// another class. The find dialog has to allow for null before touching the table.
TfrmInvReceipts* List() {
  return dynamic_cast<TfrmInvReceipts*>(Application->FindForm(kInvReceiptsWindow));
}

// The lookup tables are shared by way of dmLookUps, so one that is already open is left as it is.
// A null table is skipped.
void OpenLookup(TMOVARITable* table) {
  if (table != nullptr && !table->Active()) table->Open();
}

}  // namespace

// ---- lists

TStockDocumentsForm::TStockDocumentsForm(TComponent* owner, TStockDocument kind)
    : TSetupListForm(owner, kind == TStockDocument::Receipts
                                ? Settings{kInvReceiptsWindow, "Inventory Receipts", 720,
                                           "Inventory Receipts &Help", "IReceipt.DAT",
                                           "PeriodDateDESC", "ReceiptID"}
                                : Settings{kInvAdjustmentsWindow, "Inventory Adjustments", 730,
                                           "Inventory Adjustments &Help", "IAdjust.DAT",
                                           "PeriodDateDESC", "AdjustmentID"}),
      kind_(kind),
      id_field_(kind == TStockDocument::Receipts ? "ReceiptID" : "AdjustmentID") {
  const bool receipts = kind == TStockDocument::Receipts;
  // Only receipts show a vendor, so the adjustments list doesn't open the vendor table.
  if (dmLookUps != nullptr) {
    OpenLookup(dmLookUps->tblWarehse);
    if (receipts) OpenLookup(dmLookUps->tblVendor);
  }
  TMOVARITable* table = Table();
  table->OnEditError = EditError;
  // The fields declared here must be the ones OnCalcFields fills below. VendorName is therefore
  // left out for adjustments in both places.
  if (receipts)
    AddSchemaFields(table, "IReceipt",
                    {{"Periodppyyyy", 7}, {"VendorName", 40}, {"WarehouseName", 20}});
  else
    AddSchemaFields(table, "IAdjust", {{"Periodppyyyy", 7}, {"WarehouseName", 20}});
  // `receipts` is captured by value because this handler runs long after the constructor's local
  // is gone.
  table->OnCalcFields = [receipts](TDataSet* d) {
    d->FieldByName("Periodppyyyy")->SetAsString(ReceiptPeriodText(d));
    if (receipts) d->FieldByName("VendorName")->SetAsString(ReceiptVendorName(d));
    d->FieldByName("WarehouseName")->SetAsString(ReceiptWarehouseName(d));
  };
  if (auto* date =
          dynamic_cast<TDateTimeField*>(table->FieldByName(receipts ? "ReceiptDate" : "AdjDate")))
    date->DisplayFormat = "dd mmm yy";
  if (auto* posted = dynamic_cast<TBooleanField*>(table->FieldByName("Posted")))
    posted->SetDisplayValues("Yes;No");

  mnuPost = NewItem(this, mnuRecords, "mnuPost", "&Post...");
  mnuFilter = NewItem(this, mnuView, "mnuFilter", "&Filter...");
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  mnuPost->OnClick = [this](TObject* s) { mnuPostClick(s); };
  mnuRefresh->OnClick = [this](TObject* s) { DocumentsRefreshClick(s); };
  btnFilter = AddToolButton("btnFilter", "Filter", 160);
  // This copies the handler the menu item holds at this moment, so mnuFilter's OnClick has to be
  // set first. The delete, new and edit controls below copy theirs from the menu items in the same
  // way, and giving a menu item another handler later would leave its buttons on the old one.
  btnFilter->OnClick = mnuFilter->OnClick;

  // Deleting goes through the document rules, not the base's question.
  table->BeforeDelete = nullptr;
  mnuDelete->OnClick = [this](TObject* s) { DocumentDeleteClick(s); };
  btnDelete->OnClick = popDelete->OnClick = mnuDelete->OnClick;
  mnuNew->OnClick = [this](TObject* s) { DocumentNewClick(s); };
  mnuEdit->OnClick = [this](TObject* s) { DocumentEditClick(s); };
  btnNew->OnClick = popNew->OnClick = mnuNew->OnClick;
  btnEdit->OnClick = popEdit->OnClick = DBGrid1->OnDblClick = mnuEdit->OnClick;
  // Enter on a row acts like a double click. Zeroing the key marks it as used, so the grid doesn't
  // handle it as well.
  DBGrid1->OnKeyPress = [this](TObject* s, char& key) {
    if (key != '\r') return;
    key = 0;
    DocumentEditClick(s);
  };
  // The base class's show handler is kept and run first; the move to the first row and the caption
  // come after it. Assigning OnShow without this copy would lose the base's work.
  auto base_show = OnShow;
  OnShow = [this, base_show](TObject* s) {
    base_show(s);
    DocumentsFormShow(s);
  };
  OnClose = [this](TObject* s, TCloseAction& a) { DocumentsFormClose(s, a); };
}

// The name put in the delete question. Adjustments have no number, so their description stands in
// for it.
std::string TStockDocumentsForm::RecordName() {
  return Table()
      ->FieldByName(kind_ == TStockDocument::Receipts ? "ReceiptNo" : "AdjDescription")
      ->AsString();
}

void TStockDocumentsForm::DocumentNewClick(TObject*) {
  // The editor is declared outside the inner block so that the hourglass cursor ends with the
  // block, before the window is shown.
  TStockDocumentEditor* editor;
  {
    HourglassCursor wait;
    editor = NewStockEditor(kind_);
    try {
      editor->NewDocument();
    } catch (...) {
      // NewDocument can fail, for instance when ItemCtl is held elsewhere. The editor isn't on
      // screen yet, so nobody could close it; it is released here, and the error goes on to the
      // caller.
      editor->Release();
      throw;
    }
  }
  editor->Show();
}

void TStockDocumentsForm::DocumentEditClick(TObject* Sender) {
  // With no current document, as in an empty list, the identity is null and Edit becomes New.
  // Enter or a double click in an empty grid thus starts a document.
  if (!Table()->Active() || Table()->FieldByName(id_field_)->IsNull()) {
    DocumentNewClick(Sender);
    return;
  }
  TStockDocumentEditor* editor;
  {
    HourglassCursor wait;
    editor = NewStockEditor(kind_);
    editor->OpenDocument(Table()->FieldByName(id_field_)->AsInteger());
  }
  editor->Show();
}

// Runs when the window is shown and again from ApplyFilter, so a changed filter also returns the
// list to its first row. The caption follows the Filter item's check mark, which must be up to
// date by then.
void TStockDocumentsForm::DocumentsFormShow(TObject*) {
  if (Table()->Active()) Table()->First();
  const std::string title =
      kind_ == TStockDocument::Receipts ? "Inventory Receipts" : "Inventory Adjustments";
  SetCaption(mnuFilter->Checked() ? title + " (Filtered)" : title);
}

// An empty text turns filtering off and clears the check mark. The table's old filter text isn't
// erased here, so whoever reads it must also ask whether filtering is on, as PreviewReport does.
void SetListFilter(TDataSet& table, TMenuItem& item, const std::string& filter_text) {
  if (filter_text.empty()) {
    table.SetFiltered(false);
  } else {
    // The text is set before filtering is switched on, so that an earlier text left in the table
    // isn't applied first.
    table.SetFilterText(filter_text);
    table.SetFiltered(true);
  }
  item.SetChecked(!filter_text.empty());
}

// SetListFilter comes first because it sets the check mark from which DocumentsFormShow builds the
// caption.
void TStockDocumentsForm::ApplyFilter(const std::string& filter_text) {
  SetListFilter(*Table(), *mnuFilter, filter_text);
  DocumentsFormShow(this);
}

void TStockDocumentsForm::mnuFilterClick(TObject*) {
  TForm* dialog;
  if (kind_ == TStockDocument::Receipts)
    dialog = FoundOrMade<TfrmInvReceiptsFilter>(kInvReceiptsFilterWindow);
  else
    dialog = FoundOrMade<TfrmInvAdjustmentsFilter>(kInvAdjustmentsFilterWindow);
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

// The list is reread only when the run answers mrOk. The last argument is true here and false for
// the run made when the list closes.
void TStockDocumentsForm::mnuPostClick(TObject*) {
  if (RunStockPost(kind_, this, true) == mrOk) DocumentsRefreshClick(this);
}

void TStockDocumentsForm::DocumentsRefreshClick(TObject*) {
  // The lookups are refreshed before the list, so that names looked up while its rows are reread
  // come from current data. Lookups that aren't open are skipped.
  if (dmLookUps != nullptr)
    for (TMOVARITable* t : {dmLookUps->tblVendor, dmLookUps->tblWarehse})
      if (t->Active()) t->Refresh();
  Table()->Refresh();
}

void TStockDocumentsForm::PreviewReport() {
  // The report covers the same rows as the list. The filter text counts only while filtering is
  // on, since a switched-off filter may leave its text behind.
  const std::string filter = Table()->Filtered() ? Table()->Filter() : "";
  TReport* report;
  {
    HourglassCursor wait;
    if (kind_ == TStockDocument::Receipts)
      report = new TrptInvReceipts(nullptr, filter);
    else
      report = new TrptInvAdjustments(nullptr, filter);
  }
  report->Preview();
}

void TStockDocumentsForm::DocumentDeleteClick(TObject*) {
  if (!Table()->Active() || Table()->FieldByName(id_field_)->IsNull()) return;
  const bool receipts = kind_ == TStockDocument::Receipts;
  if (Application->MessageBox(
          std::string(receipts ? "Delete receipt '" : "Delete adjustment '") + RecordName() + "'?",
          "", TMsgDlgType::mtConfirmation, mbOKCancel) != mrOk)
    return;
  // The document is deleted by its identity through the rules, not through this table, so the
  // table has to be refreshed afterwards to drop the row.
  const int32_t id = Table()->FieldByName(id_field_)->AsInteger();
  if (receipts)
    DeleteReceipt(id, EditError);
  else
    DeleteAdjustment(id, EditError);
  Table()->Refresh();
}

// Closing the list also starts a posting run, with false as the last argument where the Post
// command passes true.
void TStockDocumentsForm::DocumentsFormClose(TObject*, TCloseAction&) {
  if (RunStockPost(kind_, this, false) == mrOk) DocumentsRefreshClick(this);
}

TfrmInvReceipts::TfrmInvReceipts(TComponent* owner)
    : TStockDocumentsForm(owner, TStockDocument::Receipts) {
  // tblIReceipt is another name for the base's table, not a second one. The find dialog moves the
  // list's current row through it.
  tblIReceipt = Table();
  tblIReceipt->SetName("tblIReceipt");
  AddColumn("Periodppyyyy", "Period", 60, TAlignment::taRightJustify);
  AddColumn("ReceiptDate", "Date", 70);
  AddColumn("ReceiptNo", "Receipt no.", 70);
  AddColumn("PurchaseOrderNo", "PO", 70);
  AddColumn("VendorName", "Vendor", 180);
  AddColumn("WarehouseName", "Warehouse", 120);
  AddColumn("Posted", "Posted", 45);
  mnuFind = NewItem(this, mnuRecords, "mnuFind", "&Find...");
  // Find stands before Post, as in the other document lists.
  mnuRecords->Insert(mnuRecords->IndexOf(mnuPost), mnuFind);
  mnuFind->SetShortCut(ShortCut('F', TShiftState{ssCtrl}));
  mnuFind->OnClick = [this](TObject* s) { mnuFindClick(s); };
  btnFind = AddToolButton("btnFind", "Find", 212);
  btnFind->OnClick = mnuFind->OnClick;
}

void TfrmInvReceipts::mnuFindClick(TObject*) {
  auto* dialog = FoundOrMade<TfrmInvReceiptsFind>(kInvReceiptsFindWindow);
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

TfrmInvAdjustments::TfrmInvAdjustments(TComponent* owner)
    : TStockDocumentsForm(owner, TStockDocument::Adjustments) {
  tblIAdjust = Table();
  tblIAdjust->SetName("tblIAdjust");
  AddColumn("Periodppyyyy", "Period", 60, TAlignment::taRightJustify);
  AddColumn("AdjDate", "Date", 70);
  AddColumn("AdjDescription", "Description", 250);
  AddColumn("WarehouseName", "Warehouse", 120);
  AddColumn("Posted", "Posted", 45);
}

// ---- filter dialogs

TStockDocumentsFilterForm::TStockDocumentsFilterForm(TComponent* owner, TStockDocument kind)
    : TForm(owner),
      list_name_(kind == TStockDocument::Receipts ? kInvReceiptsWindow : kInvAdjustmentsWindow) {
  const bool receipts = kind == TStockDocument::Receipts;
  SetName(receipts ? kInvReceiptsFilterWindow : kInvAdjustmentsFilterWindow);
  SetCaption(receipts ? "Inventory Receipts Filter" : "Inventory Adjustments Filter");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  if (dmLookUps != nullptr) OpenLookup(dmLookUps->tblWarehse);
  lblWarehouse = NewLabel(this, "lblWarehouse", "Warehouse:", 12, 16, 70, 16);
  cboWarehouse = new TDBLookupComboBox(this);
  cboWarehouse->SetName("cboWarehouse");
  cboWarehouse->SetParent(this);
  cboWarehouse->SetBounds(88, 12, 150, 22);
  if (dmLookUps != nullptr) cboWarehouse->SetListSource(dmLookUps->dsWarehse);
  cboWarehouse->SetKeyField("WarehouseID");
  cboWarehouse->SetListField("WarehouseName");
  lblWarehouse->SetFocusControl(cboWarehouse);
  // Delete empties the box, which has no blank entry of its own set up here. btnOKClick turns the
  // empty key into warehouse 0.
  cboWarehouse->OnKeyDown = [this](TObject*, TKey& key, TShiftState) {
    if (key == VK_DELETE) cboWarehouse->SetKeyValue(Variant::Null());
  };
  rgPosted = new TRadioGroup(this);
  rgPosted->SetName("rgPosted");
  rgPosted->SetParent(this);
  rgPosted->SetCaption("Posted");
  // The order matters: btnOKClick reads index 0 as Yes, 1 as No and anything else as All. Index 2,
  // All, is the starting choice here and in btnResetClick.
  rgPosted->SetItems({"Yes", "No", "All"});
  rgPosted->SetItemIndex(2);
  rgPosted->SetBounds(12, 44, 226, 88);
  btnReset = NewButton(this, "btnReset", "&Reset", 250, 12, 75, 25);
  btnOK = NewButton(this, "btnOK", "OK", 250, 76, 75, 25);
  btnOK->SetDefault(true);
  btnCancel = NewButton(this, "btnCancel", "Cancel", 250, 106, 75, 25);
  btnCancel->SetCancel(true);
  SetClientSize(337, 144);
  FitCaptions(this);
  OnShow = [this](TObject* s) { FormShow(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
}

// Remembers the settings as the dialog opens, so that Cancel can put them back, even after Reset.
void TStockDocumentsFilterForm::FormShow(TObject*) {
  saved_warehouse_ = cboWarehouse->KeyValue();
  saved_posted_ = rgPosted->ItemIndex();
}

// Changes only the dialog's own controls. The list keeps its filter until OK is pressed.
void TStockDocumentsFilterForm::btnResetClick(TObject*) {
  cboWarehouse->SetKeyValue(Variant::Null());
  rgPosted->SetItemIndex(2);
  if (Visible()) FocusControl(cboWarehouse);
}

void TStockDocumentsFilterForm::btnOKClick(TObject*) {
  const Variant& key = cboWarehouse->KeyValue();
  // Warehouse key 3 with "No" selected gives StockDocumentsFilterText(3, No); an empty box with
  // "All" gives (0, All). If the text that comes back is empty, the list's filter is switched off.
  const int32_t warehouse = key.IsNull() || key.IsEmpty() ? 0 : key.AsInteger();
  const int posted = rgPosted->ItemIndex();
  const TPostedChoice choice = posted == 0   ? TPostedChoice::Yes
                               : posted == 1 ? TPostedChoice::No
                                             : TPostedChoice::All;
  // The list is looked up by name at this moment. If it isn't open, nothing is filtered and the
  // dialog still closes with OK.
  if (auto* list = dynamic_cast<TStockDocumentsForm*>(Application->FindForm(list_name_)))
    list->ApplyFilter(StockDocumentsFilterText(warehouse, choice));
  // Leaves the focus on the first control for the next time the dialog is shown. The check avoids
  // moving the focus in a window that isn't visible.
  if (Visible()) FocusControl(cboWarehouse);
  SetModalResult(mrOk);
}

void TStockDocumentsFilterForm::btnCancelClick(TObject*) {
  cboWarehouse->SetKeyValue(saved_warehouse_);
  rgPosted->SetItemIndex(saved_posted_);
  if (Visible()) FocusControl(cboWarehouse);
  SetModalResult(mrCancel);
}

// ---- find dialog

TfrmInvReceiptsFind::TfrmInvReceiptsFind(TComponent* owner) : TForm(owner) {
  SetName(kInvReceiptsFindWindow);
  SetCaption("Find Receipt");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  lblReceiptNo = NewLabel(this, "lblReceiptNo", "Receipt no.", 12, 16, 70, 16);
  editReceiptNo = NewEdit(this, "editReceiptNo", 88, 12, 80, 22);
  lblReceiptNo->SetFocusControl(editReceiptNo);
  btnOK = NewButton(this, "btnOK", "OK", 184, 10, 75, 25);
  btnOK->SetDefault(true);
  btnCancel = NewButton(this, "btnCancel", "Cancel", 184, 40, 75, 25);
  btnCancel->SetCancel(true);
  // Cancel has nothing to do but close, so the button carries its result itself. OK has none,
  // because btnOKClick must be able to keep the dialog open.
  btnCancel->SetModalResult(mrCancel);
  SetClientSize(271, 76);
  FitCaptions(this);
  SetActiveControl(editReceiptNo);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

void TfrmInvReceiptsFind::btnOKClick(TObject*) {
  const std::string number = editReceiptNo->Text();
  // An empty box closes the dialog with OK and leaves the list on its current row.
  if (!number.empty()) {
    TfrmInvReceipts* list = List();
    // Exact and case-sensitive, among the rows the list's filter lets through.
    if (list == nullptr || !list->tblIReceipt->Locate("ReceiptNo", Variant(number), {})) {
      // The focus and selection are set before the throw, which ends the handler. The modal result
      // is then never set, so the dialog stays open and typing replaces the number that wasn't
      // found.
      FocusControl(editReceiptNo);
      editReceiptNo->SelectAll();
      throw Exception(ReceiptNotFoundText(number));
    }
  }
  SetModalResult(mrOk);
}

// Runs after OK and Cancel alike. The dialog can be found and shown again, so it is left empty
// with the number box active.
void TfrmInvReceiptsFind::FormClose(TObject*, TCloseAction&) {
  editReceiptNo->SetText("");
  SetActiveControl(editReceiptNo);
}

// Ties the window's name to a function that makes it. It is the same name that List() and the
// filter dialog search for, so the three must agree.
void RegisterInventoryReceiptWindows() {
  RegisterWindowClass(kInvReceiptsWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmInvReceipts>(owner);
  });
}

void RegisterInventoryAdjustmentWindows() {
  RegisterWindowClass(kInvAdjustmentsWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmInvAdjustments>(owner);
  });
}

}  // namespace kt7
