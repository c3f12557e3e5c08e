// The payable invoice editor (see ap_invoice_window.h).
#include "app/payables/ap_invoice_window.h"

#include <QWidget>
#include <algorithm>

#include "app/common/company_tables.h"
#include "app/common/drilldown.h"
#include "app/common_ui/account_search.h"
#include "app/common_ui/document_lines.h"
#include "app/common_ui/vendor_search.h"
#include "app/payables/ap_list_support.h"
#include "app/payables/vendors.h"
#include "app/payables/vendors_filter.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/document_editor.h"
#include "app/shell/edit_error.h"
#include "app/shell/field_values.h"
#include "app/shell/gl_period.h"
#include "app/shell/lookup_search.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// The part after the semicolon formats negative amounts: -1234.5 shows as (1,234.50).
constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";
constexpr int kHelpContext = 120;

// The caption sits 4 pixels below the given top, so that a label and a box placed with the same
// top line up.
TLabel* AddLabel(TForm* form, const char* caption, int left, int top, int width) {
  auto* label = new TLabel(form);
  label->SetParent(form);
  label->SetCaption(caption);
  label->SetBounds(left, top + 4, width, 16);
  return label;
}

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

TButton* AddButton(TForm* form, const char* name, const char* caption, int left, int top,
                   int width) {
  auto* button = new TButton(form);
  button->SetName(name);
  button->SetParent(form);
  button->SetCaption(caption);
  button->SetBounds(left, top, width, 25);
  return button;
}

// An empty money field counts as zero, which lets the totals and the owing amount be worked out on
// a half-filled record.
Currency MoneyOf(TDataSet* d, const char* field) {
  TField* f = d->FieldByName(field);
  return f->IsNull() ? Currency() : f->AsCurrency();
}

double FloatOf(TDataSet* d, const char* field) {
  TField* f = d->FieldByName(field);
  return f->IsNull() ? 0.0 : f->AsFloat();
}

// No value empties the field instead of storing 0, so "no discount" stays distinct from a discount
// of nothing.
void SetOrClear(TField* field, const std::optional<Currency>& value) {
  if (value)
    field->SetAsCurrency(*value);
  else
    field->Clear();
}

}  // namespace

// The order matters: the tables get their fields first, then the controls are bound to them, then
// the handlers go in, and the tables are opened last, so that the first events already find
// everything they use.
TfrmAPInvoice::TfrmAPInvoice(TComponent* owner) : TForm(owner) {
  SetName(UniqueWindowName(kAPInvoiceWindow));
  SetCaption("AP Invoice");
  SetHelpContext(kHelpContext);
  UseDesktopFont();
  tblAPInv = NewCompanyTable(this, "APInv", kCompanySessionName, kCompanyDatabaseName);
  tblAPInv->SetName("tblAPInv");
  tblAPInvDet = NewCompanyTable(this, "APInvDet", kCompanySessionName, kCompanyDatabaseName);
  tblAPInvDet->SetName("tblAPInvDet");
  // A second cursor on the lines, without the master link. It is handed to document_ for its work
  // on the stored lines, which then doesn't move the grid's row.
  lines_ = NewCompanyTable(this, "APInvDet", kCompanySessionName, kCompanyDatabaseName);
  // The editor's own vendor cursor. LocateVendor moves it freely without touching the lookup table
  // that feeds cboVendor.
  vendors_ = NewCompanyTable(this, "Vendor", kCompanySessionName, kCompanyDatabaseName);
  vendors_->SetReadOnly(true);
  accounts_ = NewCompanyTable(this, "GLAccnt", kCompanySessionName, kCompanyDatabaseName);
  accounts_->SetReadOnly(true);
  for (int i = 0; i < 3; ++i) {
    subs_[i] = NewCompanyTable(this, "GLAcSub" + std::to_string(i + 1), kCompanySessionName,
                               kCompanyDatabaseName);
    subs_[i]->SetReadOnly(true);
  }
  tblCompany = CompanyRowFor(this);
  AddSchemaFields(tblAPInv, "APInv");
  // The listed extra fields are not stored: tblAPInvDetCalcFields fills them from the account
  // identifiers for the grid.
  AddSchemaFields(tblAPInvDet, "APInvDet",
                  {{"GLAccount", 10},
                   {"SubAccount1", 5},
                   {"SubAccount2", 5},
                   {"SubAccount3", 5},
                   {"AccountNamewSubs", 89}});
  for (const char* name : {"InvoiceDate", "DueDate", "DiscountDate"})
    if (auto* date = dynamic_cast<TDateTimeField*>(tblAPInv->FieldByName(name)))
      date->DisplayFormat = "dd mmm yy";
  for (const char* name : {"InvoiceAmount", "PaidAmount", "DiscountAmount", "Owing"})
    if (auto* amount = dynamic_cast<TFloatField*>(tblAPInv->FieldByName(name)))
      amount->DisplayFormat = kAmountMask;
  if (auto* amount = dynamic_cast<TFloatField*>(tblAPInvDet->FieldByName("GLAmount")))
    amount->DisplayFormat = kAmountMask;
  tblAPInv->FieldByName("InvoiceNo")->SetDisplayLabel("Invoice no.");
  tblAPInv->FieldByName("InvoiceAmount")->SetDisplayLabel("Invoice Amount");
  tblAPInv->FieldByName("GLYear")->SetDisplayLabel("Year of Period");
  tblAPInv->FieldByName("GLPeriod")->SetDisplayLabel("Period");
  // VendorID is left out on purpose of this loop's list: tblAPInvBeforePost checks it with its own
  // message and puts the focus on the vendor box.
  for (const char* name : {"APInvoiceID", "InvoiceNo", "InvoiceDate", "DueDate", "InvoiceAmount",
                           "GLYear", "GLPeriod"})
    tblAPInv->FieldByName(name)->Required = true;
  dsAPInv = new TDataSource(this);
  dsAPInv->SetName("dsAPInv");
  dsAPInv->SetDataSet(tblAPInv);
  dsAPInvDet = new TDataSource(this);
  dsAPInvDet->SetName("dsAPInvDet");
  dsAPInvDet->SetDataSet(tblAPInvDet);
  // The index starts with the master field, as the link needs, and then puts each invoice's lines
  // in Seq order.
  tblAPInvDet->SetIndexFieldNames("APInvoiceID;Seq");
  tblAPInvDet->SetMasterSource(dsAPInv);
  tblAPInvDet->SetMasterFields("APInvoiceID");

  lblVendor = AddLabel(this, "Vendor:", 8, 8, 80);
  editVendorNo = new TEdit(this);
  editVendorNo->SetName("editVendorNo");
  editVendorNo->SetParent(this);
  editVendorNo->SetMaxLength(10);
  editVendorNo->SetBounds(92, 8, 70, 22);
  if (!dmLookUps->tblVendor->Active()) dmLookUps->tblVendor->Open();
  cboVendor = new TDBLookupComboBox(this);
  cboVendor->SetName("cboVendor");
  cboVendor->SetParent(this);
  cboVendor->SetDataSource(dsAPInv);
  cboVendor->SetDataField("VendorID");
  cboVendor->SetListSource(dmLookUps->dsVendor);
  cboVendor->SetKeyField("VendorID");
  cboVendor->SetListField("VendorName");
  cboVendor->SetBounds(166, 8, 220, 22);
  btnVendor = AddButton(this, "btnVendor", "...", 390, 8, 24);
  btnVendor->SetHint("Vendor list");
  btnVendor->SetShowHint(true);
  txtAddress = AddLabel(this, "", 92, 32, 420);
  txtAddress->SetName("txtAddress");
  txtTerms = AddLabel(this, "", 92, 50, 420);
  txtTerms->SetName("txtTerms");

  int top = 78;
  lblInvoiceNo = AddLabel(this, "Invoice no.:", 8, top, 80);
  editInvoiceNo = AddDBEdit(this, dsAPInv, "editInvoiceNo", "InvoiceNo", 92, top, 90);
  lblPurchaseOrderNo = AddLabel(this, "PO:", 200, top, 30);
  editPurchaseOrderNo =
      AddDBEdit(this, dsAPInv, "editPurchaseOrderNo", "PurchaseOrderNo", 234, top, 90);
  editPurchaseOrderNo->SetHint("Purchase Order no.");
  editPurchaseOrderNo->SetShowHint(true);
  lblPosted = AddLabel(this, "POSTED", 340, top, 70);
  lblPosted->SetName("lblPosted");
  lblPosted->SetFontBold(true);
  lblPosted->Widget()->setStyleSheet("color: red;");
  top += 28;
  lblDescription = AddLabel(this, "Description:", 8, top, 80);
  editDescription = AddDBEdit(this, dsAPInv, "editDescription", "Description", 92, top, 322);
  top += 28;
  lblInvoiceDate = AddLabel(this, "Invoice Date:", 8, top, 80);
  editInvoiceDate = AddDBEdit(this, dsAPInv, "editInvoiceDate", "InvoiceDate", 92, top, 80);
  btnInvoiceDate = AddButton(this, "btnInvoiceDate", "...", 174, top, 22);
  lblInvoiceAmount = AddLabel(this, "Amount:", 220, top, 90);
  editInvoiceAmount = AddDBEdit(this, dsAPInv, "editInvoiceAmount", "InvoiceAmount", 314, top, 100);
  top += 28;
  lblDueDate = AddLabel(this, "Due Date:", 8, top, 80);
  editDueDate = AddDBEdit(this, dsAPInv, "editDueDate", "DueDate", 92, top, 80);
  btnDueDate = AddButton(this, "btnDueDate", "...", 174, top, 22);
  lblDiscPC = AddLabel(this, "Discount %:", 220, top, 90);
  editDiscPC = AddDBEdit(this, dsAPInv, "editDiscPC", "DiscPC", 314, top, 100);
  top += 28;
  lblDiscountDate = AddLabel(this, "Discount Date:", 8, top, 80);
  editDiscountDate = AddDBEdit(this, dsAPInv, "editDiscountDate", "DiscountDate", 92, top, 80);
  editDiscountDate->SetReadOnly(true);
  lblDiscountAmount = AddLabel(this, "Discount:", 220, top, 90);
  editDiscountAmount =
      AddDBEdit(this, dsAPInv, "editDiscountAmount", "DiscountAmount", 314, top, 100);
  editDiscountAmount->SetReadOnly(true);
  top += 28;
  lblPeriod = AddLabel(this, "Period:", 8, top, 80);
  // GLPeriod is bound to its field but the year is a plain box: ShowState fills it and
  // editGLYearExit carries its text back to GLYear.
  editGLPeriod = AddDBEdit(this, dsAPInv, "editGLPeriod", "GLPeriod", 92, top, 26);
  editGLYear = new TEdit(this);
  editGLYear->SetName("editGLYear");
  editGLYear->SetParent(this);
  editGLYear->SetBounds(122, top, 50, 22);
  lblPaidAmount = AddLabel(this, "Paid:", 220, top, 90);
  editPaidAmount = AddDBEdit(this, dsAPInv, "editPaidAmount", "PaidAmount", 314, top, 100);
  editPaidAmount->SetReadOnly(true);
  top += 28;
  lblOwing = AddLabel(this, "Owing:", 220, top, 90);
  editOwing = AddDBEdit(this, dsAPInv, "editOwing", "Owing", 314, top, 100);
  editOwing->SetReadOnly(true);
  top += 32;

  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetDataSource(dsAPInvDet);
  // Seven rows with their grid lines and 4 pixels over: a row height of 17 with a line of 1 gives
  // 130.
  const int grid_height = 7 * (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) + 4;
  // The position of each column is part of the logic: 0 is the amount, 1 the account, 2 to 4 the
  // subaccounts and 5 the name. OpenLinePopup, DBGrid1KeyPress and DBGrid1KeyDown test these
  // numbers, so a column moved or added here has to be followed there.
  for (auto [field, title, width] :
       {std::tuple{"GLAmount", "Amount", 90}, std::tuple{"GLAccount", "GL Account", 70},
        std::tuple{"SubAccount1", "Sub1", 40}, std::tuple{"SubAccount2", "Sub2", 40},
        std::tuple{"SubAccount3", "Sub3", 40}, std::tuple{"AccountNamewSubs", "Name", 230}}) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
    // Accounts and subaccounts are chosen through their pop-ups.
    if (std::string(field) != "GLAmount") column->SetButtonStyle(cbsEllipsis);
  }
  TDBGridOptions options = DBGrid1->Options();
  // Cells are edited in place and Tab walks them; row selection is turned off because it would
  // stand in the way of editing a cell.
  options.Include(dgEditing).Include(dgTabs).Exclude(dgRowSelect);
  DBGrid1->SetOptions(options);
  DBGrid1->SetBounds(8, top, 560, grid_height);
  const TLinesPopup popup = NewLinesPopup(this, DBGrid1);
  PopupMenu1 = popup.Menu;
  mnuNew = popup.New;
  mnuDelete = popup.Delete;
  // Made before the handlers below are set and the tables opened, since several of those handlers
  // call it.
  document_ = std::make_unique<TDocumentEditor>(this, tblAPInv, tblAPInvDet, DBGrid1);
  const int bottom = top + grid_height + 8;
  btnOK = AddButton(this, "btnOK", "&OK", 333, bottom, 75);
  btnCancel = AddButton(this, "btnCancel", "&Cancel", 413, bottom, 75);
  btnHelp = AddButton(this, "btnHelp", "&Help", 493, bottom, 75);
  SetClientSize(576, bottom + 33);
  // A chosen vendor's name shows whole; its list button moves along.
  WidenBoxRows({cboVendor}, FieldBoxWidth(cboVendor) - cboVendor->Width());
  FitCaptions(this);

  // Runs ahead of OnNewRecord: a new invoice starts with no line total and its lines at number 1.
  // NewCopiedInvoice replaces both values after its Insert.
  tblAPInv->BeforeInsert = [this](TDataSet*) {
    lines_total_ = Currency();
    document_->StartNumbersAt(1);
  };
  tblAPInv->OnNewRecord = [this](TDataSet* d) { tblAPInvNewRecord(d); };
  tblAPInv->BeforeEdit = [this](TDataSet* d) { tblAPInvBeforeEdit(d); };
  tblAPInv->BeforePost = [this](TDataSet* d) { tblAPInvBeforePost(d); };
  tblAPInv->OnEditError = EditError;
  tblAPInvDet->OnEditError = EditError;
  TField* vendor = tblAPInv->FieldByName("VendorID");
  // The validation throws to refuse a vendor that is missing or suspended; VendorIDChange then
  // deals with a value that passed.
  vendor->OnValidate = [this](TField* f) { VendorIDValidate(f); };
  vendor->OnChange = [this](TField* f) { VendorIDChange(f); };
  tblAPInv->FieldByName("InvoiceDate")->OnChange = [this](TField* f) { InvoiceDateChange(f); };
  tblAPInv->FieldByName("InvoiceAmount")->OnChange = [this](TField* f) { InvoiceAmountChange(f); };
  tblAPInv->FieldByName("DiscPC")->OnChange = [this](TField* f) { DiscPCChange(f); };
  // Empty text has to be caught before the conversion: it clears the date, while other text is
  // read by StrToDateWindowed.
  for (const char* name : {"InvoiceDate", "DueDate"})
    tblAPInv->FieldByName(name)->OnSetText = [](TField* f, const std::string& text) {
      if (text.empty())
        f->Clear();
      else
        f->SetAsDateTime(StrToDateWindowed(text));
    };
  // Insert, edit and delete share one handler; the flag tells it whether a pending line's earlier
  // amount must be kept.
  tblAPInvDet->BeforeInsert = [this](TDataSet* d) { LineBeforeChange(d, false); };
  tblAPInvDet->BeforeEdit = [this](TDataSet* d) { LineBeforeChange(d, false); };
  tblAPInvDet->BeforeDelete = [this](TDataSet* d) { LineBeforeChange(d, true); };
  tblAPInvDet->OnNewRecord = [this](TDataSet* d) {
    d->FieldByName("APInvoiceID")->SetValue(tblAPInv->FieldByName("APInvoiceID")->Value());
    // When LineBeforeChange ran for this insert the table still stood on another line and took
    // that line's amount. Without the reset a new line of 10.00 added from a line of 40.00 would
    // change the total by -30.00 instead of 10.00.
    before_amount_ = Currency();
  };
  tblAPInvDet->BeforePost = [this](TDataSet* d) { tblAPInvDetBeforePost(d); };
  tblAPInvDet->AfterPost = [this](TDataSet*) { LineAfterChange(false); };
  tblAPInvDet->AfterDelete = [this](TDataSet*) { LineAfterChange(true); };
  tblAPInvDet->OnCalcFields = [this](TDataSet* d) { tblAPInvDetCalcFields(d); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { DBGrid1KeyPress(s, k); };
  DBGrid1->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { DBGrid1KeyDown(s, k, sh); };
  // The cell's button and a double click do the same. The 0 says that no typed character starts
  // the search, and a posted invoice opens nothing.
  DBGrid1->OnEditButtonClick = DBGrid1->OnDblClick = [this](TObject*) {
    if (!IsTrue(tblAPInv, "Posted")) OpenLinePopup(0);
  };
  dsAPInv->OnDataChange = [this](TObject*, TField*) { ShowState(); };
  editVendorNo->OnKeyPress = [this](TObject* s, char& k) { editVendorNoKeyPress(s, k); };
  // Ctrl+Enter opens the vendor search and Delete empties the vendor. The key is set to 0 so that
  // the box doesn't act on it as well.
  editVendorNo->OnKeyDown = [this](TObject*, TKey& k, TShiftState shift) {
    if (k == VK_RETURN && shift.Contains(ssCtrl)) {
      k = 0;
      OpenVendorSearch(0);
    } else if (k == VK_DELETE && !IsTrue(tblAPInv, "Posted")) {
      k = 0;
      EditHeader();
      tblAPInv->FieldByName("VendorID")->Clear();
    }
  };
  // ShowState leaves the box alone while it has the focus, so the number is put back from the
  // record on the way out.
  editVendorNo->OnExit = [this](TObject*) { ShowState(); };
  // On a posted invoice EditHeader refuses, so the Clear after it is not reached.
  cboVendor->OnKeyDown = [this](TObject*, TKey& k, TShiftState) {
    if (k != VK_DELETE) return;
    k = 0;
    EditHeader();
    tblAPInv->FieldByName("VendorID")->Clear();
  };
  btnVendor->OnClick = [this](TObject* s) { btnVendorClick(s); };
  editInvoiceDate->OnKeyPress = [this](TObject*, char& k) {
    DateKeyPress(tblAPInv->FieldByName("InvoiceDate"), k);
  };
  editDueDate->OnKeyPress = [this](TObject*, char& k) {
    DateKeyPress(tblAPInv->FieldByName("DueDate"), k);
  };
  // The handlers outlive the loop, so they capture the box, field name and caption by value.
  for (auto [button, box, field, caption] :
       {std::tuple{btnInvoiceDate, editInvoiceDate, "InvoiceDate", "Invoice Date"},
        std::tuple{btnDueDate, editDueDate, "DueDate", "Due Date"}})
    HookCalendar(button, box, [this, box, field, caption](TObject*) {
      OpenCalendar(caption, box, tblAPInv->FieldByName(field));
    });
  // The calculated boxes answer a key with the reason they can't be typed in, rather than staying
  // silent.
  editDiscountDate->OnKeyPress = [this](TObject*, char& k) {
    ReadOnlyKeyPress(kDiscountDateReadOnly, k);
  };
  editDiscountAmount->OnKeyPress = [this](TObject*, char& k) {
    ReadOnlyKeyPress(kDiscountAmountReadOnly, k);
  };
  editPaidAmount->OnKeyPress = [this](TObject*, char& k) {
    ReadOnlyKeyPress(kPaidAmountReadOnly, k);
  };
  editOwing->OnKeyPress = [this](TObject*, char& k) { ReadOnlyKeyPress(kOwingReadOnly, k); };
  // The percentage is read-only for some vendors only, so this is asked at each key; otherwise the
  // key goes through.
  editDiscPC->OnKeyPress = [this](TObject*, char& k) {
    if (DiscPCReadOnly()) ReadOnlyKeyPress(kDiscPCReadOnly, k);
  };
  editGLYear->OnExit = [this](TObject* s) { editGLYearExit(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnHelp->OnClick = [](TObject*) { Application->HelpContext(kHelpContext); };
  mnuNew->OnClick = [this](TObject* s) { mnuNewClick(s); };
  mnuDelete->OnClick = [this](TObject* s) { mnuDeleteClick(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  // With the preview on, the form sees keys before the focused control does; FormKeyPress and
  // FormKeyDown depend on it.
  SetKeyPreview(true);
  OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };
  OnKeyDown = [this](TObject* s, TKey& k, TShiftState shift) { FormKeyDown(s, k, shift); };

  // The company row decides whether this company uses invoice descriptions and purchase order
  // numbers; the unused boxes are hidden with their labels.
  if (!tblCompany->Active()) tblCompany->Open();
  tblCompany->First();
  const bool descriptions = IsTrue(tblCompany, "APInvDescriptions");
  const bool po_numbers = IsTrue(tblCompany, "APInvPONumbers");
  lblDescription->SetVisible(descriptions);
  editDescription->SetVisible(descriptions);
  lblPurchaseOrderNo->SetVisible(po_numbers);
  editPurchaseOrderNo->SetVisible(po_numbers);
  vendors_->Open();
  accounts_->Open();
  for (TMOVARITable* t : subs_) t->Open();
  // The header is opened before the lines, which follow it as their master.
  tblAPInv->Open();
  tblAPInvDet->Open();
  lines_->Open();
}

// The tables are components of the form and are freed by the base class, after document_ and the
// other members are gone. The handlers capture this form, so they are taken off first; otherwise
// an event raised while the tables close would reach a half-destroyed form.
TfrmAPInvoice::~TfrmAPInvoice() {
  dsAPInv->OnDataChange = nullptr;
  tblAPInvDet->OnCalcFields = nullptr;
  for (TMOVARITable* t : {tblAPInvDet, tblAPInv}) {
    t->BeforeInsert = t->BeforeEdit = t->BeforeDelete = t->BeforePost = nullptr;
    t->AfterPost = t->AfterDelete = t->OnNewRecord = nullptr;
  }
  // Only the header's fields were given change and validation handlers, so the line fields need no
  // such loop.
  for (TField* f : tblAPInv->Fields().List()) f->OnChange = f->OnValidate = nullptr;
}

// ---- ways in

void TfrmAPInvoice::NewInvoice() {
  // Insert sets off the BeforeInsert handler and then tblAPInvNewRecord, which takes the
  // identifier; an error there leaves this method before anything is shown.
  tblAPInv->Insert();
  ShowState();
}

// False means that no such invoice was found; the form still exists then and the caller has to
// release it.
bool TfrmAPInvoice::OpenInvoice(int32_t invoice_id) {
  if (!tblAPInv->Locate("APInvoiceID", Variant(invoice_id), {})) return false;
  ShowState();
  return true;
}

// copying_ is set just for the length of Insert, so that tblAPInvNewRecord uses the identifier the
// lines were stored under instead of taking another one. It points at the caller's object and is
// therefore reset on failure too.
void TfrmAPInvoice::NewCopiedInvoice(const TAPInvoiceCopy& copy) {
  copying_ = &copy;
  try {
    tblAPInv->Insert();
  } catch (...) {
    copying_ = nullptr;
    throw;
  }
  copying_ = nullptr;
  // The vendor goes first because VendorIDChange fills the description and the discount percentage
  // with the vendor's defaults; the source's values then replace them. In the other order the
  // defaults would win. A vendor suspended since the copy was made is refused here by
  // VendorIDValidate.
  tblAPInv->FieldByName("VendorID")->SetValue(copy.VendorID);
  tblAPInv->FieldByName("Description")->SetValue(copy.Description);
  tblAPInv->FieldByName("InvoiceAmount")->SetValue(copy.InvoiceAmount);
  tblAPInv->FieldByName("DiscPC")->SetValue(copy.DiscPC);
  // The lines are not added up here: their total is taken to be the source's amount, as
  // tblAPInvBeforeEdit does. If the user then changes the amount, the check before saving finds
  // the difference.
  lines_total_ = copy.InvoiceAmount.IsClear() ? Currency() : copy.InvoiceAmount.AsCurrency();
  // New lines continue after the copied ones, so they don't repeat a Seq already in use.
  document_->StartNumbersAt(copy.NextSeq);
  document_->CopyNoLines();
  // The copied lines were written through another table object, before this record existed here;
  // the refresh brings them into the grid.
  tblAPInvDet->Refresh();
  // ShowState compares the caption with this exact text to keep it during the insert, so the two
  // must stay the same.
  SetCaption("New (copied) Invoice");
}

// ---- the header

void TfrmAPInvoice::tblAPInvNewRecord(TDataSet* d) {
  // Another holder of the counter: the engine's error ends the new record.
  const int32_t id = copying_ ? copying_->APInvoiceID : TakeAPInvoiceID();
  d->FieldByName("APInvoiceID")->SetAsInteger(id);
  const TDateTime today = ClockToday();
  // The vendor is still empty at this point, so InvoiceDateChange returns without setting a due
  // date; VendorIDChange sets it once a vendor is chosen.
  d->FieldByName("InvoiceDate")->SetAsDateTime(today);
  d->FieldByName("Posted")->SetAsBoolean(false);
  // A default below 1 counts as not set. Period and year fall back separately: a default period of
  // 0 on a day in May gives period 5, whatever the default year is.
  tblCompany->First();
  const int default_period = IntOf(tblCompany, "DefaultPeriodPP");
  const int default_year = IntOf(tblCompany, "DefaultPeriodYYYY");
  int year = 0, month = 0, day = 0;
  DecodeDate(today, year, month, day);
  d->FieldByName("GLPeriod")->SetAsInteger(default_period >= 1 ? default_period : month);
  d->FieldByName("GLYear")->SetAsInteger(default_year >= 1 ? default_year : year);
}

// Abort stops the edit without a second message. Since every change to a line first puts the
// header into edit, this one test guards the lines of a posted invoice as well.
void TfrmAPInvoice::tblAPInvBeforeEdit(TDataSet* d) {
  if (IsTrue(d, "Posted")) {
    Application->MessageBox(kPostedAPInvoiceRefused, "", TMsgDlgType::mtInformation, mbOK);
    Abort();
  }
  // A saved invoice has passed the mismatch check, so its amount is its line total; the line
  // handlers adjust it from here.
  lines_total_ = MoneyOf(d, "InvoiceAmount");
  document_->CountStoredLines(lines_, d->FieldByName("APInvoiceID")->Value());
}

// Runs the checks in a fixed order and stops at the first that fails: vendor given, period, at
// least one line, lines against the amount, vendor still there. Each one moves the focus to the
// box concerned before it throws, so the user lands where the correction is due.
void TfrmAPInvoice::tblAPInvBeforePost(TDataSet* d) {
  if (d->FieldByName("VendorID")->IsNull()) {
    FocusControl(editVendorNo);
    throw Exception(kAPInvoiceVendorMissing);
  }
  tblCompany->First();
  // An empty year or period is passed on as no value, not as 0, so the period check can tell the
  // two apart.
  auto part = [d](const char* name) -> std::optional<int> {
    const TField* f = d->FieldByName(name);
    if (f->IsNull()) return std::nullopt;
    return f->AsInteger();
  };
  const TGLPeriodCheck check = CheckGLPeriod(ReadGLPeriodWindows(*tblCompany), part("GLYear"),
                                             part("GLPeriod"), StandardGLPeriodTexts());
  if (check.Refused()) {
    FocusControl(editGLPeriod);
    throw Exception(check.Message);
  }
  // A period that is merely unexpected is a question, not a refusal. If the user declines, Abort
  // ends the save quietly, as the question has already been shown.
  if (check.Fault == TGLPeriodFault::NotExpected && !ConfirmGLPeriodWarning(check.Message)) {
    FocusControl(editGLPeriod);
    Abort();
  }
  // The refresh comes before the test so that emptiness is judged on the rows now in the table.
  tblAPInvDet->Refresh();
  if (tblAPInvDet->IsEmpty()) {
    FocusControl(DBGrid1);
    throw Exception(kNoGLAmounts);
  }
  // Compares with the running total kept by LineAfterChange; nothing is added up here. A total of
  // 90.00 against an amount of 100.00 stops the save with the message that names the missing
  // 10.00.
  const std::string mismatch = APInvoiceLinesMismatch(lines_total_, MoneyOf(d, "InvoiceAmount"));
  if (!mismatch.empty()) {
    FocusControl(editInvoiceAmount);
    throw Exception(mismatch);
  }
  // Another user may have deleted the vendor since it was chosen, so the cursor is refreshed
  // before the search.
  vendors_->Refresh();
  if (!vendors_->FindKey({d->FieldByName("VendorID")->Value()})) {
    FocusControl(editVendorNo);
    throw Exception(kAPInvoiceVendorGone);
  }
}

void TfrmAPInvoice::VendorIDValidate(TField* f) {
  // An empty vendor passes here so that the box can be cleared while editing; the save refuses it.
  if (f->IsNull()) return;
  // Refreshed so that a vendor suspended or removed by another user a moment ago is noticed.
  vendors_->Refresh();
  if (!vendors_->FindKey({f->Value()})) throw Exception(kAPInvoiceVendorNotFound);
  if (IsTrue(vendors_, "Suspended"))
    throw Exception(APInvoiceVendorSuspended(vendors_->FieldByName("VendorNo")->AsString(),
                                             vendors_->FieldByName("VendorName")->AsString()));
}

// Takes the new vendor's defaults into the invoice, overwriting what was there. Without a vendor
// those fields are emptied, as they belonged to the previous one. The discount amount is not set
// here for a found vendor: writing DiscPC sets off DiscPCChange, which works it out.
void TfrmAPInvoice::VendorIDChange(TField* f) {
  TField* description = tblAPInv->FieldByName("Description");
  TField* currency = tblAPInv->FieldByName("CurrencyID");
  TField* disc_pc = tblAPInv->FieldByName("DiscPC");
  TField* due = tblAPInv->FieldByName("DueDate");
  TField* disc_date = tblAPInv->FieldByName("DiscountDate");
  if (f->IsNull() || !LocateVendor(f->Value())) {
    for (TField* cleared :
         {description, currency, disc_pc, tblAPInv->FieldByName("DiscountAmount"), due, disc_date})
      cleared->Clear();
    return;
  }
  description->SetValue(vendors_->FieldByName("DefaultInvDescription")->Value());
  currency->SetValue(vendors_->FieldByName("CurrencyID")->Value());
  // A percentage of 0 is stored as an empty field, which is what DiscPCReadOnly looks for.
  const double vendor_pc = FloatOf(vendors_, "DiscPC");
  if (vendor_pc > 0)
    disc_pc->SetAsFloat(vendor_pc);
  else
    disc_pc->Clear();
  const TField* date = tblAPInv->FieldByName("InvoiceDate");
  // Without an invoice date there is nothing to count from; InvoiceDateChange sets the dates when
  // one is entered.
  if (date->IsNull()) return;
  due->SetAsDateTime(APInvoiceDueDate(date->AsDateTime(), IntOf(vendors_, "DelayDays")));
  const auto discount_date = APInvoiceDiscountDate(date->AsDateTime(), IntOf(vendors_, "DiscDays"));
  if (discount_date)
    disc_date->SetAsDateTime(*discount_date);
  else
    disc_date->Clear();
}

// On success vendors_ stands on the vendor's row, and the callers read their values from it
// straight away. An unset identifier is answered without a search.
bool TfrmAPInvoice::LocateVendor(const Variant& vendor_id) {
  if (vendor_id.IsClear()) return false;
  return vendors_->FindKey({vendor_id});
}

// Both dates are counted anew from the invoice date. With 30 delay days and 10 discount days,
// moving the invoice date on by 5 days moves both by 5, and a due date typed by hand is replaced.
void TfrmAPInvoice::InvoiceDateChange(TField* f) {
  if (f->IsNull() || !LocateVendor(tblAPInv->FieldByName("VendorID")->Value())) return;
  tblAPInv->FieldByName("DueDate")->SetAsDateTime(
      APInvoiceDueDate(f->AsDateTime(), IntOf(vendors_, "DelayDays")));
  if (const auto discount_date =
          APInvoiceDiscountDate(f->AsDateTime(), IntOf(vendors_, "DiscDays")))
    tblAPInv->FieldByName("DiscountDate")->SetAsDateTime(*discount_date);
}

// An amount of 500.00 with nothing paid gives 500.00 owing and, at 2 percent, a discount of 10.00.
// Without a percentage the discount amount is left as it is.
void TfrmAPInvoice::InvoiceAmountChange(TField*) {
  const Currency amount = MoneyOf(tblAPInv, "InvoiceAmount");
  tblAPInv->FieldByName("Owing")->SetAsCurrency(
      APInvoiceOwing(amount, MoneyOf(tblAPInv, "PaidAmount"), MoneyOf(tblAPInv, "DiscountAmount"),
                     IsTrue(tblAPInv, "DiscountTaken")));
  const double pc = FloatOf(tblAPInv, "DiscPC");
  if (pc > 0)
    SetOrClear(tblAPInv->FieldByName("DiscountAmount"), APInvoiceDiscountAmount(amount, pc));
}

// An empty percentage reads as 0, for which APInvoiceDiscountAmount gives no value, so the
// discount amount is emptied with it.
void TfrmAPInvoice::DiscPCChange(TField*) {
  SetOrClear(
      tblAPInv->FieldByName("DiscountAmount"),
      APInvoiceDiscountAmount(MoneyOf(tblAPInv, "InvoiceAmount"), FloatOf(tblAPInv, "DiscPC")));
}

// The percentage is closed only when it is empty and the vendor was found without discount days. A
// percentage already present stays open so that it can be changed or removed, and without a vendor
// the box is open too.
bool TfrmAPInvoice::DiscPCReadOnly() {
  const Variant vendor = tblAPInv->FieldByName("VendorID")->Value();
  if (vendor.IsClear() || !tblAPInv->FieldByName("DiscPC")->IsNull()) return false;
  return LocateVendor(vendor) && vendors_->FieldByName("DiscDays")->IsNull();
}

// ---- the lines

void TfrmAPInvoice::LineBeforeChange(TDataSet* d, bool deleting) {
  // The header goes into edit before the line changes. For a posted invoice this is where the
  // change is stopped, and otherwise it makes tblAPInvBeforeEdit set the starting total before the
  // line is counted.
  EditHeader();
  document_->TakeLineCopy(lines_, tblAPInv->FieldByName("APInvoiceID")->Value());
  // Remembers what the line adds to the total now. In browse state that is the amount of the
  // current row. When a line already in edit is deleted, the amount taken when its edit began is
  // kept, because that is the one still in the total. Otherwise the line counts as zero.
  if (d->State() == dsBrowse && !d->IsEmpty())
    before_amount_ = MoneyOf(d, "GLAmount");
  else if (!deleting)
    before_amount_ = Currency();
}

void TfrmAPInvoice::tblAPInvDetBeforePost(TDataSet* d) {
  // A click on Cancel moves the focus there while a line may still be pending; Abort keeps that
  // line from being checked and stored on the way out.
  if (btnCancel->Focused()) Abort();
  if (const auto fault = CheckLineKey(*d, *accounts_, subs_)) {
    FocusControl(DBGrid1);
    // The faulty column is selected before the message, so the user returns to the cell to
    // correct.
    DBGrid1->SetSelectedIndex(fault->column);
    throw Exception(fault->message);
  }
  // The number is given after the checks, so a refused line takes none.
  document_->NumberLine(d);
}

// Takes out the line's old amount and puts in its new one: with a total of 100.00, a line changed
// from 40.00 to 55.00 gives 115.00. After a delete the table stands on another line, whose amount
// is already in the total, so nothing is added.
void TfrmAPInvoice::LineAfterChange(bool deleted) {
  tblAPInvDet->FlushBuffers();
  lines_total_ -= before_amount_;
  if (!deleted) lines_total_ += MoneyOf(tblAPInvDet, "GLAmount");
  // Cleared so that the same amount can't be taken out twice.
  before_amount_ = Currency();
}

void TfrmAPInvoice::tblAPInvDetCalcFields(TDataSet* d) {
  FillLineKeyNames(*d, *accounts_, subs_);
}

// The account and name columns open the same search, the name column searching by name. The amount
// column matches neither branch and opens nothing.
void TfrmAPInvoice::OpenLinePopup(char key) {
  const int column = DBGrid1->SelectedIndex();
  if (column == 1 || column == 5) {
    ChooseLineAccount(DBGrid1, tblAPInvDet, "GLAccountID", key, column == 5, kLineAccountNotFound);
  } else if (column >= 2 && column <= 4) {
    // Subaccounts are counted from 1 but start at column 2: column 3 gives list 2 and the field
    // SubAccount2ID.
    const int list = column - 1;
    ChooseLineSubAccount(DBGrid1, tblAPInvDet, list, "SubAccount" + std::to_string(list) + "ID",
                         key, LineSubAccountNotFound(list));
  }
}

void TfrmAPInvoice::DBGrid1KeyPress(TObject*, char& Key) {
  // Control characters up to Escape go on to the grid, and the amount column is typed in directly.
  // The cast keeps accented characters, which can be negative as a plain char, from being taken
  // for control characters.
  if (static_cast<unsigned char>(Key) <= 27 || DBGrid1->SelectedIndex() == 0) return;
  // The character is saved before it is swallowed: it opens the search instead of landing in the
  // cell. On a posted invoice it is swallowed and nothing opens.
  const char key = Key;
  Key = 0;
  if (!IsTrue(tblAPInv, "Posted")) OpenLinePopup(key);
}

void TfrmAPInvoice::DBGrid1KeyDown(TObject*, TKey& Key, TShiftState Shift) {
  // Shift+Tab goes back to the last header box that takes input: the discount percentage, or the
  // due date while the percentage is read-only.
  if (document_->ShiftTabToHeader(
          Key, Shift, 0,
          editDiscPC->ReadOnly() ? static_cast<TWinControl*>(editDueDate) : editDiscPC))
    return;
  // Delete empties the account or subaccount of the selected column; in
  // "Name" all four. In "Amount" it keeps its usual meaning.
  if (Key != VK_DELETE || IsTrue(tblAPInv, "Posted")) return;
  const int column = DBGrid1->SelectedIndex();
  // In the amount column the key is left alone, and with no lines there is nothing to clear.
  if (column < 1 || tblAPInvDet->IsEmpty()) return;
  Key = 0;
  // The line must be in edit before its fields can be cleared; this also runs LineBeforeChange, so
  // the total stays right.
  EditLine(tblAPInvDet);
  if (column == 1 || column == 5) tblAPInvDet->FieldByName("GLAccountID")->Clear();
  // List n stands in column n + 1, so column 3 clears SubAccount2ID, while the name column clears
  // all three.
  for (int list = 1; list <= 3; ++list)
    if (column == list + 1 || column == 5)
      tblAPInvDet->FieldByName("SubAccount" + std::to_string(list) + "ID")->Clear();
}

void TfrmAPInvoice::mnuNewClick(TObject*) {
  document_->NewLine();
}

void TfrmAPInvoice::mnuDeleteClick(TObject*) {
  document_->DeleteLine();
}

// ---- saving and closing

void TfrmAPInvoice::btnOKClick(TObject*) {
  // Pressing OK by its shortcut can leave the focus in the year box, whose exit handler hasn't run
  // then. It is called here so that the typed year is in GLYear before the save checks it.
  if (editGLYear->Focused()) editGLYearExit(this);
  document_->Save(editInvoiceNo, kAPInvoiceNoExists, kAPInvoicesWindow, "APInvoiceID");
}

void TfrmAPInvoice::btnCancelClick(TObject*) {
  document_->Cancel();
}

// Closing the window is given the same two handlers as the buttons, so a save made on closing goes
// through the year step and the checks too.
void TfrmAPInvoice::FormClose(TObject*, TCloseAction& Action) {
  document_->Close(
      Action, [this] { btnOKClick(this); }, [this] { btnCancelClick(this); },
      TMsgDlgType::mtWarning);
}

// ---- header controls

void TfrmAPInvoice::FormKeyPress(TObject*, char& Key) {
  // In the grid Enter walks the cells.
  if (!document_->InGrid()) document_->HeaderEnter(Key, editVendorNo, editInvoiceNo);
}

void TfrmAPInvoice::FormKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  document_->PageDown(Key, Shift, IsTrue(tblAPInv, "Posted"));
}

void TfrmAPInvoice::OpenVendorSearch(char key) {
  if (IsTrue(tblAPInv, "Posted")) {
    // EditHeader is called for its refusal alone, so the user sees the same message as for any
    // other change.
    EditHeader();  // refuses with the posted message
    return;
  }
  const std::optional<int32_t> vendor =
      ChooseVendor(this, editVendorNo, IntOf(tblAPInv, "VendorID"), false, key);
  // No choice leaves the invoice untouched: the header goes into edit only once a vendor was
  // picked. Setting the identifier then runs VendorIDValidate and VendorIDChange.
  if (!vendor) return;
  EditHeader();
  tblAPInv->FieldByName("VendorID")->SetAsInteger(*vendor);
  ShowState();
}

void TfrmAPInvoice::editVendorNoKeyPress(TObject*, char& Key) {
  if (Key == 27) {
    Key = 0;
    ShowState();
    return;
  }
  if (Key == '\r') {
    if (!editVendorNo->Text().empty()) {
      Key = 0;
      FocusControl(editInvoiceNo);
    }
    return;
  }
  // Other control characters go on to the box. Any printable character is taken away and starts
  // the vendor search with it, so a vendor is picked from the list and not typed in.
  if (static_cast<unsigned char>(Key) <= 27) return;
  const char key = Key;
  Key = 0;
  OpenVendorSearch(key);
}

void TfrmAPInvoice::btnVendorClick(TObject*) {
  BrowseUnfilteredList(kVendorsWindow, "Vendors", "Vendors", kVendorsFilterWindow,
                       tblAPInv->FieldByName("VendorID")->Value());
}

void TfrmAPInvoice::DateKeyPress(TField* date, char& Key) {
  StepDateKey(date, Key, [this] { EditHeader(); });
}

void TfrmAPInvoice::OpenCalendar(const char* caption, TDBEdit* box, TField* date) {
  ChooseDate(this, caption, box, date, [this] { EditHeader(); });
}

void TfrmAPInvoice::ReadOnlyKeyPress(const char* message, char& Key) {
  // The key is dropped before the message opens, so it has no effect on the box.
  Key = 0;
  Application->MessageBox(message, "", TMsgDlgType::mtInformation, mbOK);
}

void TfrmAPInvoice::editGLYearExit(TObject*) {
  const std::string shown = TwoDigitYearText(IntOf(tblAPInv, "GLYear"));
  // Text that still matches the stored year, in full or in its short form, is no change; returning
  // here keeps a mere walk through the box from putting the invoice into edit.
  if (editGLYear->Text() == std::to_string(IntOf(tblAPInv, "GLYear")) ||
      editGLYear->Text() == shown)
    return;
  const std::optional<int> year =
      TwoDigitYear(editGLYear->Text(), "Period invalid...\rEnter year as 2 digits");
  EditHeader();
  // No year empties the field; GLYear is a required field, so such an invoice can't be saved until
  // one is entered.
  if (year)
    tblAPInv->FieldByName("GLYear")->SetAsInteger(*year);
  else
    tblAPInv->FieldByName("GLYear")->Clear();
}

// Brings the controls that aren't bound to a field in line with the current record. It runs at
// each data change of the header, so it must not write to tblAPInv, which would call it again. It
// also moves vendors_, to the invoice's own vendor.
void TfrmAPInvoice::ShowState() {
  // The data source can report a change while the table is closed, when there is no record to
  // show.
  if (!tblAPInv->Active()) return;
  if (Caption() != "New (copied) Invoice" || tblAPInv->State() != dsInsert)
    SetCaption(APInvoiceCaption(tblAPInv->FieldByName("InvoiceNo")->AsString(),
                                tblAPInv->State() == dsInsert));
  const bool posted = IsTrue(tblAPInv, "Posted");
  lblPosted->SetVisible(posted);
  editVendorNo->SetReadOnly(posted);
  // A posted invoice loses the grid's menu, and with it the commands to add and delete lines.
  DBGrid1->SetPopupMenu(posted ? nullptr : PopupMenu1);
  const Variant vendor = tblAPInv->FieldByName("VendorID")->Value();
  const bool found = LocateVendor(vendor);
  txtAddress->SetVisible(!vendor.IsClear());
  txtTerms->SetVisible(!vendor.IsClear());
  if (found && dmLookUps->tblVendor->Locate("VendorID", vendor, {})) {
    txtAddress->SetCaption(dmLookUps->tblVendor->FieldByName("Address")->AsString());
    txtTerms->SetCaption(dmLookUps->tblVendor->FieldByName("Terms")->AsString());
  }
  // While the user is in the box its text is left alone; the same goes for the year below.
  if (!editVendorNo->Focused())
    editVendorNo->SetText(found ? vendors_->FieldByName("VendorNo")->AsString() : std::string());
  editDiscPC->SetReadOnly(DiscPCReadOnly());
  if (!editGLYear->Focused()) {
    const int year = IntOf(tblAPInv, "GLYear");
    // A year of 0 means none and shows as an empty box.
    editGLYear->SetText(year ? std::to_string(year) : std::string());
  }
}

// "AP" and "Inv" are the source and type that the posting run gives its vouchers, so a voucher can
// be followed back to its invoice here. They must stay the same in both places.
void RegisterAPInvoiceDrillDown() {
  RegisterDocumentOpener("AP", "Inv", [](int32_t id) {
    TfrmAPInvoice* editor = CreateForm<TfrmAPInvoice>(Application);
    // The form is shown only after the invoice was found; otherwise it is released and false tells
    // the caller that nothing was opened.
    if (!editor->OpenInvoice(id)) {
      editor->Release();
      return false;
    }
    editor->Show();
    return true;
  });
}

}  // namespace kt7
