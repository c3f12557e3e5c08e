// The receipt list and its filter and find dialogs (see receipt_list.h).
// Thin windows: deleting, posting and the filter text are the receipt
// rules and the posting run.
#include "app/inventory/receipt_list.h"

#include "app/inventory/receipt_editor.h"
#include "app/inventory/receipt_post_window.h"
#include "app/inventory/receipt_report.h"
#include "app/inventory/receipt_rules.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/lookups.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

template <class T>
T* DialogOf(const char* name) {
  if (TForm* form = Application->FindForm(name)) return dynamic_cast<T*>(form);
  return CreateForm<T>(Application);
}

TfrmInvReceipts* List() {
  return dynamic_cast<TfrmInvReceipts*>(Application->FindForm(kInvReceiptsWindow));
}

void OpenLookup(TMOVARITable* table) {
  if (table != nullptr && !table->Active()) table->Open();
}

}  // namespace

// ---- list

TfrmInvReceipts::TfrmInvReceipts(TComponent* owner)
    : TSetupListForm(owner,
                     {kInvReceiptsWindow, "Inventory Receipts", 720, "Inventory Receipts &Help",
                      "IReceipt.DAT", "PeriodDateDESC", "ReceiptID"}) {
  if (dmLookUps != nullptr) {
    OpenLookup(dmLookUps->tblWarehse);
    OpenLookup(dmLookUps->tblVendor);
  }
  tblIReceipt = Table();
  tblIReceipt->SetName("tblIReceipt");
  tblIReceipt->OnEditError = EditError;
  AddSchemaFields(tblIReceipt, "IReceipt",
                  {{"Periodppyyyy", 7}, {"VendorName", 40}, {"WarehouseName", 20}});
  tblIReceipt->OnCalcFields = [](TDataSet* d) {
    d->FieldByName("Periodppyyyy")->SetAsString(ReceiptPeriodText(d));
    d->FieldByName("VendorName")->SetAsString(ReceiptVendorName(d));
    d->FieldByName("WarehouseName")->SetAsString(ReceiptWarehouseName(d));
  };
  if (auto* date = dynamic_cast<TDateTimeField*>(tblIReceipt->FieldByName("ReceiptDate")))
    date->DisplayFormat = "dd mmm yy";
  if (auto* posted = dynamic_cast<TBooleanField*>(tblIReceipt->FieldByName("Posted")))
    posted->SetDisplayValues("Yes;No");
  AddColumn("Periodppyyyy", "Period", 60, TAlignment::taRightJustify);
  AddColumn("ReceiptDate", "Date", 70);
  AddColumn("ReceiptNo", "Receipt no.", 70);
  AddColumn("PurchaseOrderNo", "PO", 70);
  AddColumn("VendorName", "Vendor", 180);
  AddColumn("WarehouseName", "Warehouse", 120);
  AddColumn("Posted", "Posted", 45);

  mnuFind = NewItem(this, mnuRecords, "mnuFind", "&Find...");
  mnuFind->SetShortCut(ShortCut('F', TShiftState{ssCtrl}));
  mnuPost = NewItem(this, mnuRecords, "mnuPost", "&Post...");
  mnuFilter = NewItem(this, mnuView, "mnuFilter", "&Filter...");
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  mnuFind->OnClick = [this](TObject* s) { mnuFindClick(s); };
  mnuPost->OnClick = [this](TObject* s) { mnuPostClick(s); };
  mnuRefresh->OnClick = [this](TObject* s) { ReceiptsRefreshClick(s); };
  btnFilter = AddToolButton("btnFilter", "Filter", 160);
  btnFind = AddToolButton("btnFind", "Find", 212);
  btnFilter->OnClick = mnuFilter->OnClick;
  btnFind->OnClick = mnuFind->OnClick;

  // Deleting goes through the receipt rules, not the base's question.
  tblIReceipt->BeforeDelete = nullptr;
  mnuDelete->OnClick = [this](TObject* s) { ReceiptDeleteClick(s); };
  btnDelete->OnClick = popDelete->OnClick = mnuDelete->OnClick;
  mnuNew->OnClick = [this](TObject* s) { ReceiptNewClick(s); };
  mnuEdit->OnClick = [this](TObject* s) { ReceiptEditClick(s); };
  btnNew->OnClick = popNew->OnClick = mnuNew->OnClick;
  btnEdit->OnClick = popEdit->OnClick = DBGrid1->OnDblClick = mnuEdit->OnClick;
  DBGrid1->OnKeyPress = [this](TObject* s, char& key) {
    if (key != '\r') return;
    key = 0;
    ReceiptEditClick(s);
  };
  auto base_show = OnShow;
  OnShow = [this, base_show](TObject* s) {
    base_show(s);
    ReceiptsFormShow(s);
  };
  OnClose = [this](TObject* s, TCloseAction& a) { ReceiptsFormClose(s, a); };
}

std::string TfrmInvReceipts::RecordName() {
  return tblIReceipt->FieldByName("ReceiptNo")->AsString();
}

void TfrmInvReceipts::ReceiptNewClick(TObject*) {
  TfrmInvReceipt* editor;
  {
    HourglassCursor wait;
    editor = CreateForm<TfrmInvReceipt>(Application);
    try {
      editor->NewReceipt();
    } catch (...) {
      editor->Release();
      throw;
    }
  }
  editor->Show();
}

void TfrmInvReceipts::ReceiptEditClick(TObject* Sender) {
  if (!tblIReceipt->Active() || tblIReceipt->FieldByName("ReceiptID")->IsNull()) {
    ReceiptNewClick(Sender);
    return;
  }
  TfrmInvReceipt* editor;
  {
    HourglassCursor wait;
    editor = CreateForm<TfrmInvReceipt>(Application);
    editor->OpenReceipt(tblIReceipt->FieldByName("ReceiptID")->AsInteger());
  }
  editor->Show();
}

void TfrmInvReceipts::ReceiptsFormShow(TObject*) {
  if (tblIReceipt->Active()) tblIReceipt->First();
  SetCaption(mnuFilter->Checked() ? "Inventory Receipts (Filtered)" : "Inventory Receipts");
}

void TfrmInvReceipts::ApplyFilter(const std::string& filter_text) {
  if (filter_text.empty()) {
    tblIReceipt->SetFiltered(false);
    mnuFilter->SetChecked(false);
  } else {
    tblIReceipt->SetFilterText(filter_text);
    tblIReceipt->SetFiltered(true);
    mnuFilter->SetChecked(true);
  }
  ReceiptsFormShow(this);
}

void TfrmInvReceipts::mnuFilterClick(TObject*) {
  auto* dialog = DialogOf<TfrmInvReceiptsFilter>(kInvReceiptsFilterWindow);
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

void TfrmInvReceipts::mnuFindClick(TObject*) {
  auto* dialog = DialogOf<TfrmInvReceiptsFind>(kInvReceiptsFindWindow);
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

void TfrmInvReceipts::mnuPostClick(TObject*) {
  if (RunInvReceiptsPost(this, true) == mrOk) ReceiptsRefreshClick(this);
}

void TfrmInvReceipts::ReceiptsRefreshClick(TObject*) {
  if (dmLookUps != nullptr)
    for (TMOVARITable* t : {dmLookUps->tblVendor, dmLookUps->tblWarehse})
      if (t->Active()) t->Refresh();
  tblIReceipt->Refresh();
}

void TfrmInvReceipts::PreviewReport() {
  TrptInvReceipts* report;
  {
    HourglassCursor wait;
    report = new TrptInvReceipts(nullptr, tblIReceipt->Filtered() ? tblIReceipt->Filter() : "");
  }
  report->Preview();
}

void TfrmInvReceipts::ReceiptDeleteClick(TObject*) {
  if (!tblIReceipt->Active() || tblIReceipt->FieldByName("ReceiptID")->IsNull()) return;
  if (Application->MessageBox("Delete receipt '" + RecordName() + "'?", "",
                              TMsgDlgType::mtConfirmation, mbOKCancel) != mrOk)
    return;
  const int32_t receipt_id = tblIReceipt->FieldByName("ReceiptID")->AsInteger();
  DeleteReceipt(receipt_id, EditError);
  tblIReceipt->Refresh();
}

void TfrmInvReceipts::ReceiptsFormClose(TObject*, TCloseAction&) {
  if (RunInvReceiptsPost(this, false) == mrOk) ReceiptsRefreshClick(this);
}

// ---- filter dialog

TfrmInvReceiptsFilter::TfrmInvReceiptsFilter(TComponent* owner) : TForm(owner) {
  SetName(kInvReceiptsFilterWindow);
  SetCaption("Inventory Receipts Filter");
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
  cboWarehouse->OnKeyDown = [this](TObject*, TKey& key, TShiftState) {
    if (key == VK_DELETE) cboWarehouse->SetKeyValue(Variant::Null());
  };
  rgPosted = new TRadioGroup(this);
  rgPosted->SetName("rgPosted");
  rgPosted->SetParent(this);
  rgPosted->SetCaption("Posted");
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

void TfrmInvReceiptsFilter::FormShow(TObject*) {
  saved_warehouse_ = cboWarehouse->KeyValue();
  saved_posted_ = rgPosted->ItemIndex();
}

void TfrmInvReceiptsFilter::btnResetClick(TObject*) {
  cboWarehouse->SetKeyValue(Variant::Null());
  rgPosted->SetItemIndex(2);
  if (Visible()) FocusControl(cboWarehouse);
}

void TfrmInvReceiptsFilter::btnOKClick(TObject*) {
  const Variant& key = cboWarehouse->KeyValue();
  const int32_t warehouse = key.IsNull() || key.IsEmpty() ? 0 : key.AsInteger();
  const int posted = rgPosted->ItemIndex();
  const TPostedChoice choice = posted == 0   ? TPostedChoice::Yes
                               : posted == 1 ? TPostedChoice::No
                                             : TPostedChoice::All;
  if (TfrmInvReceipts* list = List()) list->ApplyFilter(StockDocumentsFilterText(warehouse, choice));
  if (Visible()) FocusControl(cboWarehouse);
  SetModalResult(mrOk);
}

void TfrmInvReceiptsFilter::btnCancelClick(TObject*) {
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
  btnCancel->SetModalResult(mrCancel);
  SetClientSize(271, 76);
  FitCaptions(this);
  SetActiveControl(editReceiptNo);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

void TfrmInvReceiptsFind::btnOKClick(TObject*) {
  const std::string number = editReceiptNo->Text();
  if (!number.empty()) {
    TfrmInvReceipts* list = List();
    // Exact and case-sensitive, among the rows the list's filter lets through.
    if (list == nullptr || !list->tblIReceipt->Locate("ReceiptNo", Variant(number), {})) {
      FocusControl(editReceiptNo);
      editReceiptNo->SelectAll();
      throw Exception(ReceiptNotFoundText(number));
    }
  }
  SetModalResult(mrOk);
}

void TfrmInvReceiptsFind::FormClose(TObject*, TCloseAction&) {
  editReceiptNo->SetText("");
  SetActiveControl(editReceiptNo);
}

void RegisterInventoryReceiptWindows() {
  RegisterWindowClass(kInvReceiptsWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmInvReceipts>(owner);
  });
}

}  // namespace kt7
