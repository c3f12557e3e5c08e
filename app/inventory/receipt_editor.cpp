// The stock document editors (see receipt_editor.h).
#include "app/inventory/receipt_editor.h"

#include <QWidget>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common_ui/item_search.h"
#include "app/common_ui/vendor_search.h"
#include "app/inventory/receipt_list.h"
#include "app/inventory/receipt_post_window.h"
#include "app/inventory/warehouses.h"
#include "app/shell/app_helpers.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/document_editor.h"
#include "app/shell/edit_error.h"
#include "app/shell/field_values.h"
#include "app/shell/gl_period.h"
#include "app/shell/lookup_search.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Edits one stock document, a receipt or an adjustment, as a header record with a grid of lines.
// The receipts_ flag picks the tables, fields, controls and messages, and the two kinds share the
// rest. The constructor builds the controls, hooks the events and opens the tables; NewDocument or
// OpenDocument then chooses the record. A line change first goes through the header's edit, where
// a posted document is refused, and then takes a copy of the stored lines. Checks run as records
// are posted, while document_ handles numbering, saving, cancelling and closing.
constexpr int kItemNoColumn = 1, kDescriptionColumn = 2;
// The date box's mask while it has the focus: a two-digit year is required.
constexpr char kDateMask[] = "!99/99/00;1;_";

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

// The same field name serves as the header's data field and the list's key, so this suits only ids
// named alike in both tables.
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

// Takes a pointer to member rather than a table, so that dmLookUps can be tested before it is
// used. A table that is still closed is opened on first use.
TMOVARITable* Lookup(TMOVARITable* TdmLookUps::*table) {
  if (dmLookUps == nullptr) throw Exception("The lookup lists are not available");
  TMOVARITable* t = dmLookUps->*table;
  if (!t->Active()) t->Open();
  return t;
}

// One looked-up value of the row whose `key` holds `id`; Null when none.
Variant LookupValue(TMOVARITable* TdmLookUps::*table, const char* key, const Variant& id,
                    const char* field) {
  // An empty id matches no row, so it is answered without a search.
  if (id.IsClear()) return Variant::Null();
  return Lookup(table)->Lookup(key, id, field);
}

}  // namespace

// The fields initialised from receipts_ need it to be declared before them, as members are
// initialised in the order of their declaration.
TStockDocumentEditor::TStockDocumentEditor(TComponent* owner, TStockDocument kind)
    : TForm(owner),
      kind_(kind),
      receipts_(kind == TStockDocument::Receipts),
      id_field_(receipts_ ? "ReceiptID" : "AdjustmentID"),
      date_field_(receipts_ ? "ReceiptDate" : "AdjDate"),
      qty_field_(receipts_ ? "QtyReceived" : "Quantity"),
      help_context_(receipts_ ? 720 : 730) {
  // Several editors may be open; the first free name keeps the posting's
  // check by name working for the first one, the class check for the rest.
  SetName(UniqueWindowName(receipts_ ? kInvReceiptEditorWindow : kInvAdjustmentEditorWindow));
  SetCaption(receipts_ ? "Inventory Receipt" : "Inventory Adjustment");
  SetHelpContext(help_context_);
  // These calls open the lists and throw when the lookup module is absent, which must happen
  // before the boxes below take their list sources straight from dmLookUps.
  if (receipts_) Lookup(&TdmLookUps::tblVendor);
  Lookup(&TdmLookUps::tblWarehse);
  Lookup(&TdmLookUps::tblItem);
  const char* header_table = receipts_ ? "IReceipt" : "IAdjust";
  const char* lines_table = receipts_ ? "IRecDet" : "IAdjDet";
  tblHeader = NewCompanyTable(this, header_table, kCompanySessionName, kCompanyDatabaseName);
  tblHeader->SetName(std::string("tbl") + header_table);
  tblLines = NewCompanyTable(this, lines_table, kCompanySessionName, kCompanyDatabaseName);
  tblLines->SetName(std::string("tbl") + lines_table);
  // A second, read-only cursor on the lines table. The copy of the stored lines is read through
  // it, so the grid's own cursor need not move.
  stored_lines_ = NewCompanyTable(this, lines_table, kCompanySessionName, kCompanyDatabaseName);
  stored_lines_->SetReadOnly(true);
  tblCompany = CompanyRowFor(this);
  AddSchemaFields(tblHeader, header_table);
  // The two extra fields, 20 and 40 characters wide, are filled by LinesCalcFields from the item
  // list.
  AddSchemaFields(tblLines, lines_table, {{"ItemNo", 20}, {"ItemDescription", 40}});
  // The date shows as "dd mmm yy" and is typed through the mask as the
  // short date with two digits a part; a typed date is read by the program's
  // one reading of typed dates, and a mask left blank clears it.
  tblHeader->FieldByName(date_field_)->OnGetText = [](TField* f, std::string& text, bool display) {
    text = f->IsNull() ? std::string()
           : display   ? FormatDateTime("dd mmm yy", f->AsDateTime())
                       : MaskedDate(f->AsDateTime());
  };
  if (receipts_)
    if (auto* cost = dynamic_cast<TFloatField*>(tblLines->FieldByName("UnitCost"))) {
      // Shows at least two decimals and a third when there is one, with negatives in brackets:
      // 1234.5 shows as 1,234.50 and -2.125 as (2.125). The edit form leaves out the thousands
      // separators.
      cost->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
      cost->EditFormat = "0.00#";
    }
  dsHeader = new TDataSource(this);
  dsHeader->SetDataSet(tblHeader);
  dsLines = new TDataSource(this);
  dsLines->SetDataSet(tblLines);
  // The id comes first because the lines are linked to the header by it; Seq then puts the lines
  // of one document in order.
  tblLines->SetIndexFieldNames(std::string(id_field_) + ";Seq");
  stored_lines_->SetIndexFieldNames(std::string(id_field_) + ";Seq");
  tblLines->SetMasterSource(dsHeader);
  tblLines->SetMasterFields(id_field_);

  if (receipts_) {
    lblReceiptNo = NewLabel(this, "lblReceiptNo", "Receipt no.:", 8, 12, 76, 16);
    editReceiptNo = AddDBEdit(this, dsHeader, "editReceiptNo", "ReceiptNo", 88, 8, 80);
    lblDate = NewLabel(this, "lblDate", "Date:", 180, 12, 36, 16);
    editDate = AddDBEdit(this, dsHeader, "editDate", date_field_, 220, 8, 80);
    btnDate = NewButton(this, "btnDate", "...", 302, 8, 22, 22);
    lblPeriod = NewLabel(this, "lblPeriod", "Period:", 332, 12, 44, 16);
    editPeriod = AddDBEdit(this, dsHeader, "editPeriod", "GLPeriod", 380, 8, 26);
    editYear = NewEdit(this, "editYear", 410, 8, 40, 22);
    lblVendor = NewLabel(this, "lblVendor", "Vendor:", 8, 42, 76, 16);
    editVendorNo = NewEdit(this, "editVendorNo", 88, 38, 80, 22);
    editVendorNo->SetMaxLength(10);
    cboVendor = AddLookupBox(this, "cboVendor", dsHeader, "VendorID", dmLookUps->dsVendor,
                             "VendorName;VendorNo", 172, 38, 230);
    btnVendor = NewButton(this, "btnVendor", "...", 406, 38, 28, 22);
    lblPO = NewLabel(this, "lblPO", "PO:", 312, 72, 48, 16);
    editPO = AddDBEdit(this, dsHeader, "editPO", "PurchaseOrderNo", 364, 68, 70);
    lblPosted = NewLabel(this, "lblPosted", "POSTED", 446, 42, 60, 16);
  } else {
    lblDescription = NewLabel(this, "lblDescription", "Description:", 8, 12, 76, 16);
    editDescription = AddDBEdit(this, dsHeader, "editDescription", "AdjDescription", 88, 8, 330);
    lblDate = NewLabel(this, "lblDate", "Date:", 8, 42, 76, 16);
    editDate = AddDBEdit(this, dsHeader, "editDate", date_field_, 88, 38, 80);
    btnDate = NewButton(this, "btnDate", "...", 170, 38, 22, 22);
    lblPeriod = NewLabel(this, "lblPeriod", "Period:", 204, 42, 44, 16);
    editPeriod = AddDBEdit(this, dsHeader, "editPeriod", "GLPeriod", 252, 38, 26);
    editYear = NewEdit(this, "editYear", 282, 38, 40, 22);
    lblPosted = NewLabel(this, "lblPosted", "POSTED", 340, 72, 60, 16);
  }
  lblWarehouse = NewLabel(this, "lblWarehouse", "Warehouse:", 8, 72, 76, 16);
  cboWarehouse = AddLookupBox(this, "cboWarehouse", dsHeader, "WarehouseID", dmLookUps->dsWarehse,
                              "WarehouseName", 88, 68, 180);
  btnWarehouse = NewButton(this, "btnWarehouse", "...", 272, 68, 28, 22);
  lblPosted->SetFontBold(true);
  lblPosted->Widget()->setStyleSheet("color: red;");
  // Hidden until ShowState finds the document posted.
  lblPosted->SetVisible(false);

  DBGrid1 = new TDBGrid(this);
  // Takes the two tables and the grid, so it can be created only after them, and it must exist
  // before any handler that uses it can run.
  document_ = std::make_unique<TDocumentEditor>(this, tblHeader, tblLines, DBGrid1);
  document_->UntouchedIgnoresLines = true;
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetDataSource(dsLines);
  // The order is relied on elsewhere: kItemNoColumn and kDescriptionColumn are positions in this
  // list, and LineBeforePost selects column 0 for the quantity and 3 for the unit cost.
  std::vector<std::tuple<const char*, const char*, int>> columns = {
      {qty_field_, "Quantity", 70},
      {"ItemNo", "Item no.", 90},
      {"ItemDescription", "Description", 230}};
  if (receipts_) columns.emplace_back("UnitCost", "Unit Cost", 80);
  for (auto [field, title, width] : columns) {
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
    // Adding 0.5 rounds to the nearest pixel: at a scale of 1.25 a width of 70 gives 87.5 and
    // becomes 88.
    column->SetWidth(static_cast<int>(column->Width() * scale + 0.5));
    columns_width += column->Width();
  }
  // One pixel is added per column, besides the two allowances of 16, of which only the first is
  // scaled. At scale 1 a receipt's four columns total 470, so the grid is 16 + 4 + 16 + 470 = 506
  // wide.
  const int grid_width =
      static_cast<int>(16 * scale + 0.5) + DBGrid1->ColumnCount() + 16 + columns_width;
  const int rows = receipts_ ? 8 : 10;
  // Room for the wanted number of rows with their grid lines, one more row for the titles and 4
  // pixels over.
  const int grid_height = rows * (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) +
                          DBGrid1->DefaultRowHeight() + 4;
  DBGrid1->SetBounds(8, 100, grid_width, grid_height);
  const TLinesPopup popup = NewLinesPopup(this, DBGrid1, "mnuNewLine", "mnuDeleteLine");
  PopupMenu1 = popup.Menu;
  mnuNewLine = popup.New;
  mnuDeleteLine = popup.Delete;
  // The form follows the grid but is never narrower than 520: a receipt at scale 1 gets 522, while
  // an adjustment, whose grid is 425 wide, gets 520.
  const int width = std::max(8 + grid_width + 8, 520);
  const int bottom = 100 + grid_height + 8;
  btnOK = NewButton(this, "btnOK", "&OK", width - 248, bottom, 75, 25);
  btnCancel = NewButton(this, "btnCancel", "&Cancel", width - 166, bottom, 75, 25);
  btnHelp = NewButton(this, "btnHelp", "&Help", width - 83, bottom, 75, 25);
  SetClientSize(width, bottom + 33);
  // A chosen vendor's name shows whole; what follows on its row moves along.
  if (receipts_) WidenBoxRows({cboVendor}, FieldBoxWidth(cboVendor) - cboVendor->Width());
  FitCaptions(this);

  tblHeader->OnNewRecord = [this](TDataSet* d) { HeaderNewRecord(d); };
  // A new document has no stored lines yet, so its numbering starts at 1; HeaderBeforeEdit starts
  // it from NextSeq instead.
  tblHeader->BeforeInsert = [this](TDataSet*) { document_->StartNumbersAt(1); };
  tblHeader->BeforeEdit = [this](TDataSet* d) { HeaderBeforeEdit(d); };
  tblHeader->AfterEdit = [](TDataSet* d) {
    // Read again under its lock: another user's posting run got there first.
    if (IsTrue(d, "Posted")) {
      // The edit is given up before Abort, so the record does not stay in edit state once the
      // exception has left the handler.
      d->Cancel();
      Abort();
    }
  };
  tblHeader->BeforePost = [this](TDataSet* d) { HeaderBeforePost(d); };
  if (receipts_)
    tblHeader->FieldByName("VendorID")->OnValidate = [this](TField* f) { VendorValidate(f); };
  tblHeader->OnEditError = EditError;
  tblLines->OnEditError = EditError;
  // Insert, edit and delete share one handler, so no kind of line change gets past the posted
  // check or the copying of the lines.
  tblLines->BeforeInsert = [this](TDataSet* d) { LineBeforeChange(d); };
  tblLines->BeforeEdit = [this](TDataSet* d) { LineBeforeChange(d); };
  tblLines->BeforeDelete = [this](TDataSet* d) { LineBeforeChange(d); };
  // A new line gets the header's id at once, which keeps it within the linked lines of this
  // document.
  tblLines->OnNewRecord = [this](TDataSet* d) {
    d->FieldByName(id_field_)->SetValue(tblHeader->FieldByName(id_field_)->Value());
  };
  tblLines->BeforePost = [this](TDataSet* d) { LineBeforePost(d); };
  tblLines->AfterPost = [this](TDataSet*) { tblLines->FlushBuffers(); };
  tblLines->AfterDelete = [this](TDataSet*) { tblLines->FlushBuffers(); };
  tblLines->FieldByName("ItemID")->OnValidate = [this](TField* f) { ItemValidate(f); };
  tblLines->OnCalcFields = [this](TDataSet* d) { LinesCalcFields(d); };
  dsHeader->OnDataChange = [this](TObject*, TField*) { ShowState(); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { DBGrid1KeyPress(s, k); };
  DBGrid1->OnEditButtonClick = [this](TObject*) {
    // Key 0 means that the search was not started by a typed character.
    SearchItem(0, DBGrid1->SelectedIndex() == kDescriptionColumn);
  };
  DBGrid1->OnDblClick = [this](TObject*) {
    const int column = DBGrid1->SelectedIndex();
    if (column == kItemNoColumn || column == kDescriptionColumn)
      SearchItem(0, column == kDescriptionColumn);
  };
  editYear->OnEnter = [this](TObject* s) { editYearEnter(s); };
  editYear->OnExit = [this](TObject* s) { editYearExit(s); };
  editDate->OnKeyPress = [this](TObject* s, char& k) { editDateKeyPress(s, k); };
  editDate->OnEnter = [this](TObject* s) { editDateEnter(s); };
  editDate->OnExit = [this](TObject* s) { editDateExit(s); };
  HookCalendar(btnDate, editDate, [this](TObject* s) { btnDateClick(s); });
  // Any key handler that HookCalendar set on the box is kept and called from the new one. The hook
  // must therefore come first, and a key already used up, set to 0, is not passed on.
  const TKeyEvent calendar_key = editDate->OnKeyDown;
  editDate->OnKeyDown = [this, calendar_key](TObject* s, TKey& k, TShiftState shift) {
    editDateKeyDown(s, k, shift);
    if (k != 0 && calendar_key) calendar_key(s, k, shift);
  };
  DBGrid1->OnKeyDown = [this](TObject* s, TKey& k, TShiftState shift) {
    DBGrid1KeyDown(s, k, shift);
  };
  if (receipts_) {
    editVendorNo->OnKeyPress = [this](TObject* s, char& k) { editVendorNoKeyPress(s, k); };
    editVendorNo->OnExit = [this](TObject* s) { editVendorNoExit(s); };
    editVendorNo->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
      if (!IsTrue(tblHeader, "Posted")) SearchVendor(0);
    };
    // Ctrl+Enter opens the search, Esc puts back the number of the stored vendor and Delete
    // empties the vendor.
    editVendorNo->OnKeyDown = [this](TObject*, TKey& key, TShiftState shift) {
      if (key == VK_RETURN && shift.Contains(ssCtrl)) {
        key = 0;
        if (!IsTrue(tblHeader, "Posted")) SearchVendor(0);
        return;
      }
      if (key == VK_ESCAPE) editVendorNoExit(this);
      if (key == VK_DELETE) {
        // The header goes into edit before the field is cleared, because a field can be changed
        // only while its record is being edited.
        HeaderEdit();
        tblHeader->FieldByName("VendorID")->Clear();
      }
    };
    cboVendor->OnKeyDown = [this](TObject*, TKey& key, TShiftState) {
      if (key != VK_DELETE) return;
      HeaderEdit();
      tblHeader->FieldByName("VendorID")->Clear();
    };
    btnVendor->OnClick = [this](TObject* s) { btnVendorClick(s); };
  }
  cboWarehouse->OnKeyDown = [this](TObject*, TKey& key, TShiftState) {
    if (key != VK_DELETE) return;
    HeaderEdit();
    // Leaves the warehouse null, which HeaderBeforePost treats as a warehouse that does not exist.
    tblHeader->FieldByName("WarehouseID")->Clear();
  };
  btnWarehouse->OnClick = [this](TObject* s) { btnWarehouseClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  mnuNewLine->OnClick = [this](TObject* s) { mnuNewLineClick(s); };
  mnuDeleteLine->OnClick = [this](TObject* s) { mnuDeleteLineClick(s); };
  btnHelp->OnClick = [this](TObject*) { Application->HelpContext(help_context_); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  // Lets the form's key handlers see a key before the focused control does, which the Page Down
  // and Enter handling relies on.
  SetKeyPreview(true);
  OnKeyDown = [this](TObject* s, TKey& k, TShiftState shift) { FormKeyDown(s, k, shift); };
  OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };

  if (!tblCompany->Active()) tblCompany->Open();
  // Opened only now that the fields, the link and the handlers are in place. The header comes
  // before the lines, whose rows depend on its id.
  tblHeader->Open();
  tblLines->Open();
  stored_lines_->Open();
  // Both tables are read again so that the editor starts from what is stored now.
  tblHeader->Refresh();
  tblLines->Refresh();
}

// The tables and sources are owned by the form and outlive this body, while document_ and the
// other members are destroyed right after it. The handlers capture this, so they are unhooked here
// before a closing table can call them.
TStockDocumentEditor::~TStockDocumentEditor() {
  dsHeader->OnDataChange = nullptr;
  tblLines->OnCalcFields = nullptr;
  for (TMOVARITable* t : {tblLines, tblHeader}) {
    t->BeforeInsert = t->BeforeEdit = t->BeforeDelete = t->BeforePost = nullptr;
    t->AfterPost = t->AfterDelete = t->OnNewRecord = t->AfterEdit = nullptr;
  }
  if (receipts_) tblHeader->FieldByName("VendorID")->OnValidate = nullptr;
  tblLines->FieldByName("ItemID")->OnValidate = nullptr;
}

// Insert runs the BeforeInsert and OnNewRecord handlers, so the numbering and the defaults are set
// by the time ShowState reads the record.
void TStockDocumentEditor::NewDocument() {
  tblHeader->Insert();
  ShowState();
}

// Returns false when no document has the id; the caption and controls are then left as they were.
bool TStockDocumentEditor::OpenDocument(int32_t document_id) {
  if (!tblHeader->Locate(id_field_, Variant(document_id), {})) return false;
  ShowState();
  return true;
}

void TStockDocumentEditor::HeaderNewRecord(TDataSet* d) {
  // The default year and period are read from the company table's first row, so the cursor is put
  // there first.
  tblCompany->First();
  const int year = IntOf(tblCompany, "DefaultPeriodYYYY");
  const int period = IntOf(tblCompany, "DefaultPeriodPP");
  if (receipts_)
    StartNewReceipt(*d, year, period, ClockToday());
  else
    StartNewAdjustment(*d, year, period, ClockToday());
}

void TStockDocumentEditor::HeaderBeforeEdit(TDataSet* d) {
  if (IsTrue(d, "Posted")) {
    // The user is told why before Abort ends the edit, since Abort itself shows no message.
    Application->MessageBox(receipts_ ? kReceiptPostedNoChange : kAdjustmentPostedNoChange, "",
                            TMsgDlgType::mtInformation, mbOK);
    Abort();
  }
  // Lines added to a stored document are numbered from NextSeq, so that they do not take numbers
  // already in use.
  document_->StartNumbersAt(NextSeq());
}

void TStockDocumentEditor::HeaderBeforePost(TDataSet* d) {
  // The entry checks do not apply to a record that is already marked posted, so it is stored
  // without them.
  if (IsTrue(d, "Posted")) return;
  TReceiptHeaderValues values;
  values.NeedsVendor = receipts_;
  if (receipts_) {
    const TField* vendor = d->FieldByName("VendorID");
    if (!vendor->IsNull()) values.VendorID = vendor->AsInteger();
    // The list is read again so that a vendor another user has just added or removed is judged
    // correctly.
    Lookup(&TdmLookUps::tblVendor)->Refresh();
    values.VendorExists =
        !LookupValue(&TdmLookUps::tblVendor, "VendorID", vendor->Value(), "VendorID").IsNull();
  }
  // A null year or period is not copied, so the value keeps its initial state and the rule can
  // tell that it was left empty.
  if (!d->FieldByName("GLYear")->IsNull()) values.GLYear = IntOf(d, "GLYear");
  if (!d->FieldByName("GLPeriod")->IsNull()) values.GLPeriod = IntOf(d, "GLPeriod");
  Lookup(&TdmLookUps::tblWarehse)->Refresh();
  values.WarehouseExists = !LookupValue(&TdmLookUps::tblWarehse, "WarehouseID",
                                        d->FieldByName("WarehouseID")->Value(), "WarehouseID")
                                .IsNull();
  // Only whether there are lines matters here: a next number of 1 means none and gives 0, while a
  // next number of 4 gives 1.
  values.LineCount = NextSeq() > 1 ? 1 : 0;
  tblCompany->First();
  // ConfirmGLPeriodWarning is passed in, which keeps the question to the user out of the rule
  // itself.
  const auto failure =
      ReceiptHeaderFailure(values, ReadGLPeriodWindows(*tblCompany), ConfirmGLPeriodWarning);
  if (!failure) return;
  switch (failure->Control) {
    case TReceiptControl::Vendor:
      // The vendor box is created only for receipts, hence the test.
      if (editVendorNo) FocusControl(editVendorNo);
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
  // A failure without a message stops the post silently, after the focus has been moved to the
  // control concerned.
  if (failure->Message.empty()) Abort();
  throw Exception(failure->Message);
}

void TStockDocumentEditor::VendorValidate(TField* f) {
  if (f->IsNull() || f->AsInteger() == 0) return;
  // A lookup of several fields gives an array in the order they are named, so row[2] is Suspended;
  // anything but an array means that no such vendor was found.
  const Variant row =
      LookupValue(&TdmLookUps::tblVendor, "VendorID", f->Value(), "VendorNo;VendorName;Suspended");
  if (!row.IsArray()) return;  // a vendor gone is refused when the receipt is stored
  // A Suspended value that was never filled in counts as not suspended.
  if (!row[2].IsClear() && row[2].AsBoolean())
    throw Exception(VendorSuspendedText(VarToStr(row[0]), VarToStr(row[1])));
}

// Worked out from the header's id for the table of this kind, and used both to number new lines
// and to tell whether there are any.
int32_t TStockDocumentEditor::NextSeq() const {
  const int32_t id = IntOf(tblHeader, id_field_);
  return receipts_ ? NextReceiptSeq(id) : NextAdjustmentSeq(id);
}

TStockDocumentEditor* NewStockEditor(TStockDocument kind) {
  if (kind == TStockDocument::Receipts) return CreateForm<TfrmInvReceipt>(Application);
  return CreateForm<TfrmInvAdjustment>(Application);
}

void TStockDocumentEditor::LineBeforeChange(TDataSet*) {
  // Comes first so that a refused document ends the change here, before the lines are copied.
  HeaderEdit();
  // One copy serves the whole edit. Taking it again after a first change would replace the
  // original lines with altered ones.
  if (document_->LinesCopied()) return;
  HourglassCursor wait;
  document_->TakeLineCopy(stored_lines_, tblHeader->FieldByName(id_field_)->Value());
}

void TStockDocumentEditor::LineBeforePost(TDataSet* d) {
  // Moving from the grid to Cancel can make it post the current line. Stopping quietly here keeps
  // an unfinished line from raising an error when the user only wants to leave.
  if (btnCancel->Focused()) Abort();
  const TField* item = d->FieldByName("ItemID");
  // Left without a value for a null field, so the line rules can tell an empty item from an id of
  // 0. The receipt's quantity and cost are handled in the same way.
  std::optional<int32_t> item_id;
  if (!item->IsNull()) item_id = item->AsInteger();
  const bool exists =
      item_id && !LookupValue(&TdmLookUps::tblItem, "ItemID", item->Value(), "ItemID").IsNull();
  std::optional<TReceiptLineFailure> failure;
  if (receipts_) {
    const TField* qty = d->FieldByName(qty_field_);
    const TField* cost = d->FieldByName("UnitCost");
    std::optional<double> quantity;
    if (!qty->IsNull()) quantity = qty->AsFloat();
    std::optional<Currency> unit_cost;
    if (!cost->IsNull()) unit_cost = cost->AsCurrency();
    failure = ReceiptLineFailure(quantity, item_id, exists, unit_cost);
  } else {
    failure = AdjustmentLineFailure(item_id, exists);
  }
  if (failure) {
    FocusControl(DBGrid1);
    // The grid is put on the column at fault before the message appears; what is neither quantity
    // nor item must be the unit cost, in column 3 of a receipt.
    DBGrid1->SetSelectedIndex(failure->Column == TReceiptLineColumn::Quantity ? 0
                              : failure->Column == TReceiptLineColumn::ItemNo ? kItemNoColumn
                                                                              : 3);
    throw Exception(failure->Message);
  }
  // Numbered only after the checks have passed, so a refused line does not use up a number.
  document_->NumberLine(d);
  if (d->FieldByName(id_field_)->IsNull())
    d->FieldByName(id_field_)->SetValue(tblHeader->FieldByName(id_field_)->Value());
}

void TStockDocumentEditor::ItemValidate(TField* f) {
  // An empty item is let through here so that it can be cleared; LineBeforePost decides whether
  // the line may be stored without one.
  if (f->IsNull() || f->AsInteger() == 0) return;
  // Read again so that an item suspended or removed by another user in the meantime is noticed.
  Lookup(&TdmLookUps::tblItem)->Refresh();
  const Variant row =
      LookupValue(&TdmLookUps::tblItem, "ItemID", f->Value(), "ItemNo;ItemDescription;Suspended");
  const bool exists = row.IsArray();
  const bool suspended = exists && !row[2].IsClear() && row[2].AsBoolean();
  // The selected column tells whether the item was chosen by description or by number, which the
  // wording of a refusal depends on.
  const bool by_description = DBGrid1->SelectedIndex() == kDescriptionColumn;
  if (const auto failure = ReceiptItemChoiceFailure(exists, suspended, by_description,
                                                    exists ? VarToStr(row[0]) : "",
                                                    exists ? VarToStr(row[1]) : "")) {
    if (by_description) DBGrid1->SetSelectedIndex(kItemNoColumn);
    throw Exception(*failure);
  }
}

// Fills the two display columns of a line from its ItemID. They stay blank for an empty or unknown
// item, and because the table may recalculate often, the item list is not refreshed here.
void TStockDocumentEditor::LinesCalcFields(TDataSet* d) {
  const Variant item = d->FieldByName("ItemID")->Value();
  if (item.IsClear()) return;
  const Variant row = LookupValue(&TdmLookUps::tblItem, "ItemID", item, "ItemNo;ItemDescription");
  if (!row.IsArray()) return;
  d->FieldByName("ItemNo")->SetAsString(VarToStr(row[0]));
  d->FieldByName("ItemDescription")->SetAsString(VarToStr(row[1]));
}

void TStockDocumentEditor::btnOKClick(TObject*) {
  // The empty line that Enter appends after the last one holds nothing to store.
  if (tblLines->State() == dsInsert && !tblLines->Modified()) tblLines->Cancel();
  document_->Save(receipts_ ? static_cast<TWinControl*>(editReceiptNo) : editDate,
                  receipts_ ? kReceiptNoUnique : kAdjustmentIDUnique,
                  receipts_ ? kInvReceiptsWindow : kInvAdjustmentsWindow, id_field_);
}

void TStockDocumentEditor::btnCancelClick(TObject*) {
  document_->Cancel();
}

// Hands over the code of the OK and Cancel buttons, so that closing the window stores or drops the
// changes in the same way as the buttons do.
void TStockDocumentEditor::FormClose(TObject*, TCloseAction& Action) {
  document_->Close(
      Action, [this] { btnOKClick(this); }, [this] { btnCancelClick(this); },
      TMsgDlgType::mtConfirmation);
}

void TStockDocumentEditor::FormKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  // On a posted document the new line meets the document's own refusal.
  document_->PageDown(Key, Shift, false);
}

void TStockDocumentEditor::FormKeyPress(TObject*, char& Key) {
  // In the grid Enter walks the cells.
  if (!document_->InGrid()) document_->HeaderEnter(Key, editVendorNo, cboWarehouse);
}

void TStockDocumentEditor::editDateKeyPress(TObject*, char& Key) {
  StepDateKey(tblHeader->FieldByName(date_field_), Key, [this] { HeaderEdit(); });
}

void TStockDocumentEditor::editDateEnter(TObject*) {
  if (IsTrue(tblHeader, "Posted")) return;  // read-only: shown as it is
  // The box takes the field's mask while it shows the field's changes.
  tblHeader->FieldByName(date_field_)->EditMask = kDateMask;
  editDate->DataLink().Reset();
  editDate->SelectAll();
}

void TStockDocumentEditor::editDateExit(TObject*) {
  // The mask goes before the box is reset, so the date is shown again in its display form instead
  // of the typed one.
  tblHeader->FieldByName(date_field_)->EditMask.clear();
  editDate->DataLink().Reset();
}

void TStockDocumentEditor::editDateKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  // Esc drops what was typed: the date as it is, in the mask.
  DateEscapeKey(editDate, Key, Shift);
}

void TStockDocumentEditor::btnDateClick(TObject*) {
  ChooseDate(this, receipts_ ? "Receipt Date" : "Adjustment Date", editDate,
             tblHeader->FieldByName(date_field_), [this] { HeaderEdit(); });
}

void TStockDocumentEditor::DBGrid1KeyDown(TObject*, TKey& Key, TShiftState Shift) {
  // Shift+Tab from the first column goes back to a header control: the warehouse on a receipt, the
  // description on an adjustment.
  if (document_->ShiftTabToHeader(
          Key, Shift, 0, receipts_ ? static_cast<TWinControl*>(cboWarehouse) : editDescription))
    return;
  if (Key == VK_NEXT && Shift.Empty()) {
    // Cleared so that the grid does not also scroll by a page.
    Key = 0;
    mnuNewLineClick(this);
    return;
  }
  const int column = DBGrid1->SelectedIndex();
  const bool item_column = column == kItemNoColumn || column == kDescriptionColumn;
  if (Key == VK_RETURN && Shift.Contains(ssCtrl) && item_column) {
    Key = 0;  // the item is chosen by a typed key, the button or a click
    return;
  }
  // The item columns are read-only, so Delete empties the ItemID behind them; the number and
  // description are calculated from it and go blank too.
  if (Key == VK_DELETE && Shift.Empty() && item_column) {
    Key = 0;
    LineEdit();
    tblLines->FieldByName("ItemID")->Clear();
  }
}

void TStockDocumentEditor::editYearEnter(TObject*) {
  // The year shows whole and is typed as its last two digits.
  if (!tblHeader->FieldByName("GLYear")->IsNull())
    editYear->SetText(TwoDigitYearText(IntOf(tblHeader, "GLYear")));
  editYear->SelectAll();
}

void TStockDocumentEditor::editYearExit(TObject*) {
  const std::string text = editYear->Text();
  // For a stored 2024 the box holds 24 on entry, so 24 on leaving means no change. The null test
  // keeps an empty year from being mistaken for an unchanged one.
  if (text == TwoDigitYearText(IntOf(tblHeader, "GLYear")) &&
      !tblHeader->FieldByName("GLYear")->IsNull()) {
    // unchanged: a posted receipt is not put into edit for nothing
    editYear->SetText(tblHeader->FieldByName("GLYear")->AsString());
    return;
  }
  // The text is read before HeaderEdit, so that a year refused at this point does not put the
  // header into edit.
  const std::optional<int> year = TwoDigitYear(text, kReceiptYearInvalid);
  HeaderEdit();
  if (year)
    tblHeader->FieldByName("GLYear")->SetAsInteger(*year);
  else
    tblHeader->FieldByName("GLYear")->Clear();
  editYear->SetText(tblHeader->FieldByName("GLYear")->AsString());
}

void TStockDocumentEditor::editVendorNoKeyPress(TObject*, char& Key) {
  // Control characters up to Esc, such as Backspace, Tab and Enter, keep their usual effect. The
  // cast matters where char is signed: a letter above 127 would be negative and pass for a control
  // character.
  if (static_cast<unsigned char>(Key) <= VK_ESCAPE) return;
  const char key = Key;
  // The character is taken from the box and starts the search instead, so a vendor number is never
  // typed in directly.
  Key = 0;
  if (IsTrue(tblHeader, "Posted")) return;
  SearchVendor(key);
}

// Shows the number belonging to the stored VendorID, replacing whatever the box held. It is also
// called after a choice, on Esc and from ShowState.
void TStockDocumentEditor::editVendorNoExit(TObject*) {
  editVendorNo->SetText(
      VarToStr(LookupValue(&TdmLookUps::tblVendor, "VendorID",
                           tblHeader->FieldByName("VendorID")->Value(), "VendorNo")));
}

void TStockDocumentEditor::SearchVendor(char key) {
  const std::optional<int32_t> vendor =
      ChooseVendor(this, editVendorNo, IntOf(tblHeader, "VendorID"), false, key);
  // The search was left without a choice, so the header is not put into edit.
  if (!vendor) return;
  HeaderEdit();
  tblHeader->FieldByName("VendorID")->SetAsInteger(*vendor);
  editVendorNoExit(this);
}

// Opens the item search under the current cell and stores the chosen item in the line. The column
// decides the sort order and the field searched.
void TStockDocumentEditor::SearchItem(char key, bool by_description) {
  auto* search = dynamic_cast<TfrmItemSearch*>(FindOrCreateWindow(kItemSearchWindow));
  if (search == nullptr) {
    search = CreateForm<TfrmItemSearch>(Application);
  }
  search->SetCaption("Item");
  // The search window may be one already in use, so a filter left from earlier is dropped;
  // otherwise it could hide items.
  search->BaseFilter.clear();
  search->tblItem->SetFiltered(false);
  search->tblItem->SetIndexName(by_description ? "ItemDescription1" : "ItemNo");
  // Starts at the line's current item, once the index for this search is in place.
  search->LocateItem(IntOf(tblLines, "ItemID"));
  search->OpeningKey = key;
  DBGrid1->PlaceBelowCell(search, DBGrid1->SelectedIndex());
  TKey end_key = 0;
  if (!ShowLookupSearch({search, search->tblItem, by_description ? "ItemDescription" : "ItemNo",
                         by_description, key, kReceiptItemNotFound},
                        &end_key))
    return;
  // The line goes into edit only after a choice, so a search that is given up changes nothing.
  LineEdit();
  // Must come before the id is set: that runs ItemValidate, which reads the selected column to
  // word its refusal.
  DBGrid1->SetSelectedIndex(by_description ? kDescriptionColumn : kItemNoColumn);
  tblLines->FieldByName("ItemID")->SetAsInteger(search->SelectedItemID());
  // A Tab that ended the search also moves on from the cell, as it would have done in the grid.
  if (end_key == VK_TAB) MoveOnAfterTab(DBGrid1);
}

void TStockDocumentEditor::LineEdit() {
  EditLine(tblLines);
}

void TStockDocumentEditor::DBGrid1KeyPress(TObject*, char& Key) {
  if (static_cast<unsigned char>(Key) <= VK_ESCAPE) return;
  const int column = DBGrid1->SelectedIndex();
  // Other columns take the character as ordinary typing.
  if (column != kItemNoColumn && column != kDescriptionColumn) return;
  const char key = Key;
  Key = 0;
  SearchItem(key, column == kDescriptionColumn);
}

void TStockDocumentEditor::btnVendorClick(TObject*) {
  TForm* list = FindOrCreateForm("frmVendors", "Vendors", "Vendors");
  if (list == nullptr) return;
  // The filters are removed before the vendor is located, since a filtered list might not contain
  // it. Each cast limits its step to a window that supports it.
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
    browse->LocateKey(tblHeader->FieldByName("VendorID")->Value());
}

void TStockDocumentEditor::btnWarehouseClick(TObject*) {
  BrowseWindow(kWarehousesWindow, "Warehouses", "Warehouses",
               tblHeader->FieldByName("WarehouseID")->Value());
}

void TStockDocumentEditor::mnuNewLineClick(TObject*) {
  document_->NewLine();
}

void TStockDocumentEditor::mnuDeleteLineClick(TObject*) {
  document_->DeleteLine();
}

// Brings the caption, the posted mark and the boxes outside the data link into line with the
// header. It runs on every data change of the header and after a document is created or opened.
void TStockDocumentEditor::ShowState() {
  // A data change can also be signalled while the table is closed, when there is no record to
  // read.
  if (!tblHeader->Active()) return;
  const bool inserting = tblHeader->State() == dsInsert;
  if (receipts_)
    SetCaption(ReceiptCaption(inserting, tblHeader->FieldByName("ReceiptNo")->AsString(),
                              IntOf(tblHeader, "VendorID") != 0));
  else
    SetCaption(AdjustmentCaption(inserting, tblHeader->FieldByName("AdjDescription")->AsString()));
  const bool posted = IsTrue(tblHeader, "Posted");
  lblPosted->SetVisible(posted);
  if (receipts_) editVendorNo->SetReadOnly(posted);
  // Without the menu a posted document does not offer to add or delete lines.
  DBGrid1->SetPopupMenu(posted ? nullptr : PopupMenu1);
  // While the user is in the year or vendor box its text is left alone, as a data change would
  // otherwise overwrite what is being typed.
  if (!editYear->Focused()) editYear->SetText(tblHeader->FieldByName("GLYear")->AsString());
  if (receipts_ && !editVendorNo->Focused()) editVendorNoExit(this);
}

}  // namespace kt7
