// The receipt editor (see receipt_editor.h).
#include "app/inventory/receipt_editor.h"

#include <QWidget>

#include "app/inventory/item_search.h"
#include "app/inventory/receipt_list.h"
#include "app/inventory/receipt_post_window.h"
#include "app/inventory/warehouses.h"
#include "app/ledger/ledger_rows.h"
#include "app/payables/vendor_search.h"
#include "app/shell/calendar.h"
#include "app/shell/company_create.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/gl_period.h"
#include "app/shell/lookups.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "engine/access/core/engine_error.h"
#include "engine/access/support/error_codes.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

constexpr int kGridRows = 8;
constexpr int kItemNoColumn = 1, kDescriptionColumn = 2;

TDBEdit* AddDBEdit(TForm* form, TDataSource* source, const char* name, const char* field, int left,
                   int top, int width) {
  auto* edit = new TDBEdit(form);
  edit->SetName(name);
  edit->SetParent(form);
  edit->SetDataSource(source);
  edit->SetDataField(field);
  edit->SetBounds(left, top, width, 22);
  return edit;
}

TDBLookupComboBox* AddLookupBox(TForm* form, const char* name, TDataSource* source,
                                const char* field, TDataSource* list, const char* shown, int left,
                                int top, int width) {
  auto* box = new TDBLookupComboBox(form);
  box->SetName(name);
  box->SetParent(form);
  box->SetDataSource(source);
  box->SetDataField(field);
  box->SetListSource(list);
  box->SetKeyField(field);
  box->SetListField(shown);
  box->SetBounds(left, top, width, 22);
  return box;
}

bool IsTrue(TDataSet* d, const char* field) {
  TField* f = d->FieldByName(field);
  return !f->IsNull() && f->AsBoolean();
}

int IntOf(TDataSet* d, const char* field) {
  TField* f = d->FieldByName(field);
  return f->IsNull() ? 0 : f->AsInteger();
}

TMOVARITable* Lookup(TMOVARITable* TdmLookUps::*table) {
  if (dmLookUps == nullptr) throw Exception("The lookup lists are not available");
  TMOVARITable* t = dmLookUps->*table;
  if (!t->Active()) t->Open();
  return t;
}

// One looked-up value of the row whose `key` holds `id`; Null when none.
Variant LookupValue(TMOVARITable* TdmLookUps::*table, const char* key, const Variant& id,
                    const char* field) {
  if (id.IsClear()) return Variant::Null();
  return Lookup(table)->Lookup(key, id, field);
}

// Detaches the line table's handlers for its lifetime, so that writing back
// the snapshot neither asks for the header's edit nor checks the lines.
class DetachedLineHandlers {
 public:
  explicit DetachedLineHandlers(TDataSet* t)
      : t_(t),
        before_insert_(t->BeforeInsert),
        before_edit_(t->BeforeEdit),
        before_delete_(t->BeforeDelete),
        before_post_(t->BeforePost),
        new_record_(t->OnNewRecord),
        after_post_(t->AfterPost),
        after_delete_(t->AfterDelete),
        validate_(t->FieldByName("ItemID")->OnValidate) {
    t->BeforeInsert = t->BeforeEdit = t->BeforeDelete = t->BeforePost = nullptr;
    t->OnNewRecord = t->AfterPost = t->AfterDelete = nullptr;
    t->FieldByName("ItemID")->OnValidate = nullptr;
  }
  ~DetachedLineHandlers() {
    t_->BeforeInsert = before_insert_;
    t_->BeforeEdit = before_edit_;
    t_->BeforeDelete = before_delete_;
    t_->BeforePost = before_post_;
    t_->OnNewRecord = new_record_;
    t_->AfterPost = after_post_;
    t_->AfterDelete = after_delete_;
    t_->FieldByName("ItemID")->OnValidate = validate_;
  }
  DetachedLineHandlers(const DetachedLineHandlers&) = delete;
  DetachedLineHandlers& operator=(const DetachedLineHandlers&) = delete;

 private:
  TDataSet* t_;
  TDataSetNotifyEvent before_insert_, before_edit_, before_delete_, before_post_, new_record_,
      after_post_, after_delete_;
  TFieldNotifyEvent validate_;
};

}  // namespace

TfrmInvReceipt::TfrmInvReceipt(TComponent* owner) : TForm(owner) {
  // Several editors may be open; the first free name keeps the posting's
  // check by name working for the first one, the class check for the rest.
  std::string name = kInvReceiptEditorWindow;
  for (int n = 1; Application->FindForm(name) != nullptr; ++n)
    name = std::string(kInvReceiptEditorWindow) + "_" + std::to_string(n);
  SetName(name);
  SetCaption("Inventory Receipt");
  SetHelpContext(720);
  Lookup(&TdmLookUps::tblVendor);
  Lookup(&TdmLookUps::tblWarehse);
  Lookup(&TdmLookUps::tblItem);
  tblIReceipt = NewCompanyTable(this, "IReceipt", kCompanySessionName, kCompanyDatabaseName);
  tblIReceipt->SetName("tblIReceipt");
  tblIRecDet = NewCompanyTable(this, "IRecDet", kCompanySessionName, kCompanyDatabaseName);
  tblIRecDet->SetName("tblIRecDet");
  tblCompany = NewCompanyTable(this, "Company", kCompanySessionName, kCompanyDatabaseName);
  tblCompany->SetReadOnly(true);
  AddSchemaFields(tblIReceipt, "IReceipt");
  AddSchemaFields(tblIRecDet, "IRecDet", {{"ItemNo", 20}, {"ItemDescription", 40}});
  if (auto* date = dynamic_cast<TDateTimeField*>(tblIReceipt->FieldByName("ReceiptDate")))
    date->DisplayFormat = "dd mmm yy";
  if (auto* cost = dynamic_cast<TFloatField*>(tblIRecDet->FieldByName("UnitCost"))) {
    cost->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
    cost->EditFormat = "0.00#";
  }
  dsIReceipt = new TDataSource(this);
  dsIReceipt->SetDataSet(tblIReceipt);
  dsIRecDet = new TDataSource(this);
  dsIRecDet->SetDataSet(tblIRecDet);
  tblIRecDet->SetIndexFieldNames("ReceiptID;Seq");
  tblIRecDet->SetMasterSource(dsIReceipt);
  tblIRecDet->SetMasterFields("ReceiptID");

  lblReceiptNo = NewLabel(this, "lblReceiptNo", "Receipt no.:", 8, 12, 76, 16);
  editReceiptNo = AddDBEdit(this, dsIReceipt, "editReceiptNo", "ReceiptNo", 88, 8, 80);
  lblDate = NewLabel(this, "lblDate", "Date:", 180, 12, 36, 16);
  editDate = AddDBEdit(this, dsIReceipt, "editDate", "ReceiptDate", 220, 8, 80);
  btnDate = NewButton(this, "btnDate", "...", 302, 8, 22, 22);
  lblPeriod = NewLabel(this, "lblPeriod", "Period:", 332, 12, 44, 16);
  editPeriod = AddDBEdit(this, dsIReceipt, "editPeriod", "GLPeriod", 380, 8, 26);
  editYear = NewEdit(this, "editYear", 410, 8, 40, 22);
  lblVendor = NewLabel(this, "lblVendor", "Vendor:", 8, 42, 76, 16);
  editVendorNo = NewEdit(this, "editVendorNo", 88, 38, 80, 22);
  editVendorNo->SetMaxLength(10);
  cboVendor = AddLookupBox(this, "cboVendor", dsIReceipt, "VendorID", dmLookUps->dsVendor,
                           "VendorName;VendorNo", 172, 38, 230);
  btnVendor = NewButton(this, "btnVendor", "...", 406, 38, 28, 22);
  lblWarehouse = NewLabel(this, "lblWarehouse", "Warehouse:", 8, 72, 76, 16);
  cboWarehouse = AddLookupBox(this, "cboWarehouse", dsIReceipt, "WarehouseID", dmLookUps->dsWarehse,
                              "WarehouseName", 88, 68, 180);
  btnWarehouse = NewButton(this, "btnWarehouse", "...", 272, 68, 28, 22);
  lblPO = NewLabel(this, "lblPO", "PO:", 312, 72, 48, 16);
  editPO = AddDBEdit(this, dsIReceipt, "editPO", "PurchaseOrderNo", 364, 68, 70);
  lblPosted = NewLabel(this, "lblPosted", "POSTED", 446, 42, 60, 16);
  lblPosted->SetFontBold(true);
  lblPosted->Widget()->setStyleSheet("color: red;");
  lblPosted->SetVisible(false);

  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetDataSource(dsIRecDet);
  for (auto [field, title, width] :
       {std::tuple{"QtyReceived", "Quantity", 70}, std::tuple{"ItemNo", "Item no.", 90},
        std::tuple{"ItemDescription", "Description", 230},
        std::tuple{"UnitCost", "Unit Cost", 80}}) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
  }
  // The item columns are chosen through the item search, never typed.
  for (int i : {kItemNoColumn, kDescriptionColumn}) {
    DBGrid1->Columns(i)->SetButtonStyle(cbsEllipsis);
    DBGrid1->Columns(i)->SetReadOnly(true);
  }
  DBGrid1->SetOptions(DBGrid1->Options() + TDBGridOptions{dgEditing, dgTabs});
  const double scale = ProgramScreenScale();
  int columns_width = 0;
  for (int i = 0; i < DBGrid1->ColumnCount(); ++i) {
    TColumn* column = DBGrid1->Columns(i);
    column->SetWidth(static_cast<int>(column->Width() * scale + 0.5));
    columns_width += column->Width();
  }
  const int grid_width =
      static_cast<int>(16 * scale + 0.5) + DBGrid1->ColumnCount() + 16 + columns_width;
  const int grid_height = kGridRows * (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) +
                          DBGrid1->DefaultRowHeight() + 4;
  DBGrid1->SetBounds(8, 100, grid_width, grid_height);
  PopupMenu1 = new TPopupMenu(this);
  mnuNewLine = new TMenuItem(this);
  mnuNewLine->SetName("mnuNewLine");
  mnuNewLine->SetCaption("New");
  mnuNewLine->SetShortCut(ShortCut(VK_INSERT, TShiftState{ssCtrl}));
  PopupMenu1->Items()->Add(mnuNewLine);
  mnuDeleteLine = new TMenuItem(this);
  mnuDeleteLine->SetName("mnuDeleteLine");
  mnuDeleteLine->SetCaption("Delete");
  mnuDeleteLine->SetShortCut(ShortCut(VK_DELETE, TShiftState{ssCtrl}));
  PopupMenu1->Items()->Add(mnuDeleteLine);
  DBGrid1->SetPopupMenu(PopupMenu1);
  PopupMenu1->AttachTo(DBGrid1->Widget());
  const int width = std::max(8 + grid_width + 8, 520);
  const int bottom = 100 + grid_height + 8;
  btnOK = NewButton(this, "btnOK", "&OK", width - 248, bottom, 75, 25);
  btnCancel = NewButton(this, "btnCancel", "&Cancel", width - 166, bottom, 75, 25);
  btnHelp = NewButton(this, "btnHelp", "&Help", width - 83, bottom, 75, 25);
  SetClientSize(width, bottom + 33);
  FitCaptions(this);

  tblIReceipt->OnNewRecord = [this](TDataSet* d) { tblIReceiptNewRecord(d); };
  tblIReceipt->BeforeInsert = [this](TDataSet*) { next_seq_ = 1; };
  tblIReceipt->BeforeEdit = [this](TDataSet* d) { tblIReceiptBeforeEdit(d); };
  tblIReceipt->AfterEdit = [](TDataSet* d) {
    // Read again under its lock: another user's posting run got there first.
    if (IsTrue(d, "Posted")) {
      d->Cancel();
      Abort();
    }
  };
  tblIReceipt->BeforePost = [this](TDataSet* d) { tblIReceiptBeforePost(d); };
  tblIReceipt->FieldByName("VendorID")->OnValidate = [this](TField* f) { VendorValidate(f); };
  tblIReceipt->OnEditError = EditError;
  tblIRecDet->OnEditError = EditError;
  tblIRecDet->BeforeInsert = [this](TDataSet* d) { LineBeforeChange(d); };
  tblIRecDet->BeforeEdit = [this](TDataSet* d) { LineBeforeChange(d); };
  tblIRecDet->BeforeDelete = [this](TDataSet* d) { LineBeforeChange(d); };
  tblIRecDet->OnNewRecord = [this](TDataSet* d) {
    d->FieldByName("ReceiptID")->SetValue(tblIReceipt->FieldByName("ReceiptID")->Value());
  };
  tblIRecDet->BeforePost = [this](TDataSet* d) { tblIRecDetBeforePost(d); };
  tblIRecDet->AfterPost = [this](TDataSet*) { tblIRecDet->FlushBuffers(); };
  tblIRecDet->AfterDelete = [this](TDataSet*) { tblIRecDet->FlushBuffers(); };
  tblIRecDet->FieldByName("ItemID")->OnValidate = [this](TField* f) { ItemValidate(f); };
  tblIRecDet->OnCalcFields = [this](TDataSet* d) { tblIRecDetCalcFields(d); };
  dsIReceipt->OnDataChange = [this](TObject*, TField*) { ShowState(); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { DBGrid1KeyPress(s, k); };
  DBGrid1->OnEditButtonClick = [this](TObject*) {
    SearchItem(0, DBGrid1->SelectedIndex() == kDescriptionColumn);
  };
  DBGrid1->OnDblClick = [this](TObject*) {
    const int column = DBGrid1->SelectedIndex();
    if (column == kItemNoColumn || column == kDescriptionColumn)
      SearchItem(0, column == kDescriptionColumn);
  };
  editYear->OnExit = [this](TObject* s) { editYearExit(s); };
  editDate->OnKeyPress = [this](TObject* s, char& k) { editDateKeyPress(s, k); };
  editDate->OnDblClick = [this](TObject* s) { btnDateClick(s); };
  editDate->OnKeyDown = [this](TObject* s, TKey& key, TShiftState shift) {
    if (key == VK_RETURN && shift.Contains(ssCtrl)) {
      key = 0;
      btnDateClick(s);
    }
  };
  btnDate->OnClick = [this](TObject* s) { btnDateClick(s); };
  DBGrid1->OnKeyDown = [this](TObject* s, TKey& k, TShiftState shift) {
    DBGrid1KeyDown(s, k, shift);
  };
  editVendorNo->OnKeyPress = [this](TObject* s, char& k) { editVendorNoKeyPress(s, k); };
  editVendorNo->OnExit = [this](TObject* s) { editVendorNoExit(s); };
  editVendorNo->OnKeyDown = [this](TObject*, TKey& key, TShiftState) {
    if (key == VK_ESCAPE) editVendorNoExit(this);
    if (key == VK_DELETE) {
      HeaderEdit();
      tblIReceipt->FieldByName("VendorID")->Clear();
    }
  };
  for (TDBLookupComboBox* box : {cboVendor, cboWarehouse})
    box->OnKeyDown = [this, box](TObject*, TKey& key, TShiftState) {
      if (key != VK_DELETE) return;
      HeaderEdit();
      tblIReceipt->FieldByName(box == cboVendor ? "VendorID" : "WarehouseID")->Clear();
    };
  btnVendor->OnClick = [this](TObject* s) { btnVendorClick(s); };
  btnWarehouse->OnClick = [this](TObject* s) { btnWarehouseClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  mnuNewLine->OnClick = [this](TObject* s) { mnuNewLineClick(s); };
  mnuDeleteLine->OnClick = [this](TObject* s) { mnuDeleteLineClick(s); };
  btnHelp->OnClick = [](TObject*) { Application->HelpContext(720); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  tblCompany->Open();
  tblIReceipt->Open();
  tblIRecDet->Open();
  tblIReceipt->Refresh();
  tblIRecDet->Refresh();
}

TfrmInvReceipt::~TfrmInvReceipt() {
  dsIReceipt->OnDataChange = nullptr;
  tblIRecDet->OnCalcFields = nullptr;
  for (TMOVARITable* t : {tblIRecDet, tblIReceipt}) {
    t->BeforeInsert = t->BeforeEdit = t->BeforeDelete = t->BeforePost = nullptr;
    t->AfterPost = t->AfterDelete = t->OnNewRecord = t->AfterEdit = nullptr;
  }
  tblIReceipt->FieldByName("VendorID")->OnValidate = nullptr;
  tblIRecDet->FieldByName("ItemID")->OnValidate = nullptr;
}

void TfrmInvReceipt::NewReceipt() {
  tblIReceipt->Insert();
  ShowState();
}

bool TfrmInvReceipt::OpenReceipt(int32_t receipt_id) {
  if (!tblIReceipt->Locate("ReceiptID", Variant(receipt_id), {})) return false;
  ShowState();
  return true;
}

void TfrmInvReceipt::tblIReceiptNewRecord(TDataSet* d) {
  tblCompany->First();
  StartNewReceipt(*d, IntOf(tblCompany, "DefaultPeriodYYYY"), IntOf(tblCompany, "DefaultPeriodPP"),
                  ClockToday());
}

void TfrmInvReceipt::tblIReceiptBeforeEdit(TDataSet* d) {
  if (IsTrue(d, "Posted")) {
    Application->MessageBox(kReceiptPostedNoChange, "", TMsgDlgType::mtInformation, mbOK);
    Abort();
  }
  next_seq_ = NextReceiptSeq(IntOf(d, "ReceiptID"));
}

void TfrmInvReceipt::tblIReceiptBeforePost(TDataSet* d) {
  if (IsTrue(d, "Posted")) return;
  TReceiptHeaderValues values;
  const TField* vendor = d->FieldByName("VendorID");
  if (!vendor->IsNull()) values.VendorID = vendor->AsInteger();
  if (!d->FieldByName("GLYear")->IsNull()) values.GLYear = IntOf(d, "GLYear");
  if (!d->FieldByName("GLPeriod")->IsNull()) values.GLPeriod = IntOf(d, "GLPeriod");
  Lookup(&TdmLookUps::tblVendor)->Refresh();
  Lookup(&TdmLookUps::tblWarehse)->Refresh();
  values.VendorExists =
      !LookupValue(&TdmLookUps::tblVendor, "VendorID", vendor->Value(), "VendorID").IsNull();
  values.WarehouseExists = !LookupValue(&TdmLookUps::tblWarehse, "WarehouseID",
                                        d->FieldByName("WarehouseID")->Value(), "WarehouseID")
                                .IsNull();
  values.LineCount = NextReceiptSeq(IntOf(d, "ReceiptID")) > 1 ? 1 : 0;
  tblCompany->First();
  const auto failure =
      ReceiptHeaderFailure(values, ReadGLPeriodWindows(*tblCompany), ConfirmGLPeriodWarning);
  if (!failure) return;
  switch (failure->Control) {
    case TReceiptControl::Vendor:
      FocusControl(editVendorNo);
      break;
    case TReceiptControl::Period:
      FocusControl(editPeriod);
      break;
    case TReceiptControl::Warehouse:
      FocusControl(cboWarehouse);
      break;
    case TReceiptControl::Grid:
      FocusControl(DBGrid1);
      break;
  }
  if (failure->Message.empty()) Abort();
  throw Exception(failure->Message);
}

void TfrmInvReceipt::VendorValidate(TField* f) {
  if (f->IsNull() || f->AsInteger() == 0) return;
  const Variant row =
      LookupValue(&TdmLookUps::tblVendor, "VendorID", f->Value(), "VendorNo;VendorName;Suspended");
  if (!row.IsArray()) return;  // a vendor gone is refused when the receipt is stored
  if (!row[2].IsClear() && row[2].AsBoolean())
    throw Exception(VendorSuspendedText(VarToStr(row[0]), VarToStr(row[1])));
}

void TfrmInvReceipt::HeaderEdit() {
  if (tblIReceipt->State() == dsBrowse) tblIReceipt->Edit();  // the guard may refuse
}

void TfrmInvReceipt::LineBeforeChange(TDataSet* d) {
  HeaderEdit();
  if (snapshot_.Taken()) return;
  HourglassCursor wait;
  if (!(d->Eof() && d->Bof())) d->Refresh();
  snapshot_.Take(*d);
}

void TfrmInvReceipt::tblIRecDetBeforePost(TDataSet* d) {
  if (btnCancel->Focused()) Abort();
  const TField* qty = d->FieldByName("QtyReceived");
  const TField* item = d->FieldByName("ItemID");
  const TField* cost = d->FieldByName("UnitCost");
  std::optional<double> quantity;
  if (!qty->IsNull()) quantity = qty->AsFloat();
  std::optional<int32_t> item_id;
  if (!item->IsNull()) item_id = item->AsInteger();
  std::optional<Currency> unit_cost;
  if (!cost->IsNull()) unit_cost = cost->AsCurrency();
  const bool exists =
      item_id && !LookupValue(&TdmLookUps::tblItem, "ItemID", item->Value(), "ItemID").IsNull();
  if (const auto failure = ReceiptLineFailure(quantity, item_id, exists, unit_cost)) {
    FocusControl(DBGrid1);
    DBGrid1->SetSelectedIndex(failure->Column == TReceiptLineColumn::Quantity ? 0
                              : failure->Column == TReceiptLineColumn::ItemNo ? kItemNoColumn
                                                                              : 3);
    throw Exception(failure->Message);
  }
  if (d->FieldByName("Seq")->IsNull()) d->FieldByName("Seq")->SetAsInteger(next_seq_++);
  if (d->FieldByName("ReceiptID")->IsNull())
    d->FieldByName("ReceiptID")->SetValue(tblIReceipt->FieldByName("ReceiptID")->Value());
}

void TfrmInvReceipt::ItemValidate(TField* f) {
  if (f->IsNull() || f->AsInteger() == 0) return;
  Lookup(&TdmLookUps::tblItem)->Refresh();
  const Variant row =
      LookupValue(&TdmLookUps::tblItem, "ItemID", f->Value(), "ItemNo;ItemDescription;Suspended");
  const bool exists = row.IsArray();
  const bool suspended = exists && !row[2].IsClear() && row[2].AsBoolean();
  const bool by_description = DBGrid1->SelectedIndex() == kDescriptionColumn;
  if (const auto failure = ReceiptItemChoiceFailure(exists, suspended, by_description,
                                                    exists ? VarToStr(row[0]) : "",
                                                    exists ? VarToStr(row[1]) : "")) {
    if (by_description) DBGrid1->SetSelectedIndex(kItemNoColumn);
    throw Exception(*failure);
  }
}

void TfrmInvReceipt::tblIRecDetCalcFields(TDataSet* d) {
  const Variant item = d->FieldByName("ItemID")->Value();
  if (item.IsClear()) return;
  const Variant row = LookupValue(&TdmLookUps::tblItem, "ItemID", item, "ItemNo;ItemDescription");
  if (!row.IsArray()) return;
  d->FieldByName("ItemNo")->SetAsString(VarToStr(row[0]));
  d->FieldByName("ItemDescription")->SetAsString(VarToStr(row[1]));
}

void TfrmInvReceipt::RestoreLines() {
  DetachedLineHandlers detached(tblIRecDet);
  snapshot_.Restore(*tblIRecDet);
  tblIRecDet->FlushBuffers();
}

bool TfrmInvReceipt::Changing() const {
  return tblIReceipt->State() == dsEdit || tblIReceipt->State() == dsInsert ||
         tblIRecDet->State() == dsEdit || tblIRecDet->State() == dsInsert;
}

void TfrmInvReceipt::btnOKClick(TObject*) {
  // The empty line that Enter appends after the last one holds nothing to store.
  if (tblIRecDet->State() == dsInsert && !tblIRecDet->Modified()) tblIRecDet->Cancel();
  if (tblIReceipt->State() == dsEdit || tblIReceipt->State() == dsInsert) {
    // A line in hand is stored first: the header needs its lines.
    if (tblIRecDet->State() != dsBrowse) tblIRecDet->Post();
    try {
      tblIReceipt->Post();
    } catch (const EMOVARIEngineError& e) {
      if (e.ErrorCode != MOVARI_KEYVIOL) throw;
      FocusControl(editReceiptNo);
      throw Exception(kReceiptNoUnique);
    }
    saved_once_ = true;
  }
  if (tblIRecDet->State() != dsBrowse) tblIRecDet->Post();
  tblIReceipt->FlushBuffers();
  tblIRecDet->FlushBuffers();
  if (saved_once_)
    if (auto* list = dynamic_cast<TfrmInvReceipts*>(Application->FindForm(kInvReceiptsWindow))) {
      try {
        list->tblIReceipt->Refresh();
        list->LocateKey(tblIReceipt->FieldByName("ReceiptID")->Value());
      } catch (...) {
        // the list only follows the editor; a failure there changes nothing here
      }
    }
  OnClose = nullptr;
  Close();
  Release();
}

void TfrmInvReceipt::btnCancelClick(TObject*) {
  if (tblIReceipt->State() == dsEdit || tblIReceipt->State() == dsInsert) {
    HourglassCursor wait;
    if (tblIRecDet->State() != dsBrowse) tblIRecDet->Cancel();
    if (snapshot_.Taken()) RestoreLines();
    tblIReceipt->Cancel();
  }
  OnClose = nullptr;
  Close();
  Release();
}

void TfrmInvReceipt::FormClose(TObject*, TCloseAction& Action) {
  Action = TCloseAction::caFree;
  if (!Changing()) return;
  if (tblIReceipt->State() == dsInsert && !tblIReceipt->Modified()) {
    btnCancelClick(this);
    return;
  }
  switch (Application->MessageBox("Do you want to save changes?", Application->Title(),
                                  TMsgDlgType::mtConfirmation, mbYesNoCancel)) {
    case mrYes:
      try {
        btnOKClick(this);
      } catch (const std::exception& e) {
        Action = TCloseAction::caNone;
        Application->HandleException(e);
      }
      return;
    case mrNo:
      btnCancelClick(this);
      return;
    default:
      Action = TCloseAction::caNone;
  }
}

void TfrmInvReceipt::editDateKeyPress(TObject*, char& Key) {
  if (Key != '+' && Key != '-') return;
  const int step = Key == '+' ? 1 : -1;
  Key = 0;
  HeaderEdit();
  TField* date = tblIReceipt->FieldByName("ReceiptDate");
  const TDateTime from = date->IsNull() ? ClockToday() : date->AsDateTime();
  date->SetAsDateTime(from + step);
}

void TfrmInvReceipt::btnDateClick(TObject*) {
  if (frmCalendar == nullptr) return;
  TField* date = tblIReceipt->FieldByName("ReceiptDate");
  frmCalendar->SetCaption("Receipt Date");
  frmCalendar->SetDate(date->IsNull() ? ClockToday() : date->AsDateTime());
  frmCalendar->PlaceBelow(this, editDate);
  if (frmCalendar->ShowModal() != mrOk) return;
  HeaderEdit();
  date->SetAsDateTime(frmCalendar->GetDate());
  FocusControl(editDate);
  editDate->SelectAll();
}

void TfrmInvReceipt::DBGrid1KeyDown(TObject*, TKey& Key, TShiftState Shift) {
  if (Key == VK_NEXT && Shift.Empty()) {
    Key = 0;
    mnuNewLineClick(this);
    return;
  }
  const int column = DBGrid1->SelectedIndex();
  if (Key == VK_DELETE && Shift.Empty() &&
      (column == kItemNoColumn || column == kDescriptionColumn)) {
    Key = 0;
    LineEdit();
    tblIRecDet->FieldByName("ItemID")->Clear();
  }
}

void TfrmInvReceipt::editYearExit(TObject*) {
  const std::string text = editYear->Text();
  if (text == TwoDigitYearText(IntOf(tblIReceipt, "GLYear")) &&
      !tblIReceipt->FieldByName("GLYear")->IsNull())
    return;  // unchanged: a posted receipt is not put into edit for nothing
  const std::optional<int> year = TwoDigitYear(text, kReceiptYearInvalid);
  HeaderEdit();
  if (year)
    tblIReceipt->FieldByName("GLYear")->SetAsInteger(*year);
  else
    tblIReceipt->FieldByName("GLYear")->Clear();
}

void TfrmInvReceipt::editVendorNoKeyPress(TObject*, char& Key) {
  if (static_cast<unsigned char>(Key) <= VK_ESCAPE) return;
  const char key = Key;
  Key = 0;
  if (IsTrue(tblIReceipt, "Posted")) return;
  SearchVendor(key);
}

void TfrmInvReceipt::editVendorNoExit(TObject*) {
  editVendorNo->SetText(
      VarToStr(LookupValue(&TdmLookUps::tblVendor, "VendorID",
                           tblIReceipt->FieldByName("VendorID")->Value(), "VendorNo")));
}

void TfrmInvReceipt::SearchVendor(char key) {
  TfrmVendorSearch* search = VendorSearch();
  search->SetCaption("Vendor");
  search->SetListFilter("");
  search->tblVendor->SetIndexName(editVendorNo->Focused() ? "VendorNo" : "VendorName1");
  search->LocateVendor(IntOf(tblIReceipt, "VendorID"));
  search->OpeningKey = key;
  if (search->ShowModal() != mrOk) return;
  HeaderEdit();
  tblIReceipt->FieldByName("VendorID")->SetAsInteger(search->SelectedVendorID());
  editVendorNoExit(this);
}

void TfrmInvReceipt::SearchItem(char key, bool by_description) {
  auto* search = dynamic_cast<TfrmItemSearch*>(FindOrCreateWindow(kItemSearchWindow));
  if (search == nullptr) {
    search = CreateForm<TfrmItemSearch>(Application);
  }
  search->SetCaption("Item");
  search->BaseFilter.clear();
  search->tblItem->SetFiltered(false);
  search->tblItem->SetIndexName(by_description ? "ItemDescription1" : "ItemNo");
  search->LocateItem(IntOf(tblIRecDet, "ItemID"));
  search->OpeningKey = key;
  if (search->ShowModal() != mrOk) return;
  LineEdit();
  DBGrid1->SetSelectedIndex(by_description ? kDescriptionColumn : kItemNoColumn);
  tblIRecDet->FieldByName("ItemID")->SetAsInteger(search->SelectedItemID());
}

void TfrmInvReceipt::LineEdit() {
  if (tblIRecDet->State() != dsBrowse) return;
  if (tblIRecDet->Eof() && tblIRecDet->Bof())
    tblIRecDet->Append();
  else
    tblIRecDet->Edit();
}

void TfrmInvReceipt::DBGrid1KeyPress(TObject*, char& Key) {
  if (static_cast<unsigned char>(Key) <= VK_ESCAPE) return;
  const int column = DBGrid1->SelectedIndex();
  if (column != kItemNoColumn && column != kDescriptionColumn) return;
  const char key = Key;
  Key = 0;
  SearchItem(key, column == kDescriptionColumn);
}

void TfrmInvReceipt::btnVendorClick(TObject*) {
  TForm* list = FindOrCreateForm("frmVendors", "Vendors", "Vendors");
  if (list == nullptr) return;
  if (auto* filter = dynamic_cast<TFilterWindow*>(Application->FindForm("frmVendorsFilter"))) {
    try {
      filter->btnResetClick(nullptr);
    } catch (...) {
      // a reset that fails leaves the filter dialog as it was
    }
  }
  if (auto* table_list = dynamic_cast<TTableListWindow*>(list)) {
    table_list->FilterItem()->SetChecked(false);
    table_list->ListTable()->SetFiltered(false);
  }
  if (auto* browse = dynamic_cast<TBrowseWindow*>(list))
    browse->LocateKey(tblIReceipt->FieldByName("VendorID")->Value());
}

void TfrmInvReceipt::btnWarehouseClick(TObject*) {
  BrowseWindow(kWarehousesWindow, "Warehouses", "Warehouses",
               tblIReceipt->FieldByName("WarehouseID")->Value());
}

void TfrmInvReceipt::mnuNewLineClick(TObject*) {
  tblIRecDet->Append();
  DBGrid1->SetSelectedIndex(0);
}

void TfrmInvReceipt::mnuDeleteLineClick(TObject*) {
  try {
    tblIRecDet->Delete();
  } catch (...) {
    // a refused delete (a posted receipt, an empty grid) leaves the lines as they are
  }
}

void TfrmInvReceipt::ShowState() {
  if (!tblIReceipt->Active()) return;
  const bool inserting = tblIReceipt->State() == dsInsert;
  SetCaption(ReceiptCaption(inserting, tblIReceipt->FieldByName("ReceiptNo")->AsString(),
                            IntOf(tblIReceipt, "VendorID") != 0));
  const bool posted = IsTrue(tblIReceipt, "Posted");
  lblPosted->SetVisible(posted);
  editVendorNo->SetReadOnly(posted);
  DBGrid1->SetPopupMenu(posted ? nullptr : PopupMenu1);
  if (!editYear->Focused())
    editYear->SetText(tblIReceipt->FieldByName("GLYear")->IsNull()
                          ? ""
                          : TwoDigitYearText(IntOf(tblIReceipt, "GLYear")));
  if (!editVendorNo->Focused()) editVendorNoExit(this);
}

}  // namespace kt7
