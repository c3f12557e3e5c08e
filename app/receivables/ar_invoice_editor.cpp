// The receivable invoice editor (see ar_invoice_editor.h).
#include "app/receivables/ar_invoice_editor.h"

#include <QWidget>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common/drilldown.h"
#include "app/common/jv_documents.h"
#include "app/common_ui/item_search.h"
#include "app/receivables/ar_billing_window.h"
#include "app/receivables/ar_invoice_numbers.h"
#include "app/receivables/ar_posting_window.h"
#include "app/receivables/customer_list.h"
#include "app/receivables/customer_search.h"
#include "app/receivables/receivables_filters.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/document_editor.h"
#include "app/shell/edit_error.h"
#include "app/shell/field_values.h"
#include "app/shell/gl_period.h"
#include "app/shell/lookup_search.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/named_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_table.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Edits one receivable invoice as a header row with its lines, tied together by ARInvoiceID. A
// line change first puts the header into edit and notes the line's old amount and tax codes. Once
// the line is stored or deleted, the running totals_ are adjusted by the difference and written
// into the header. Header changes fire ShowState, which refills the controls that are not bound to
// a field. The checks sit in table and field events, so they hold whichever control starts a
// change. The form comes up without a chosen record: call NewInvoice or OpenInvoice before showing
// it.
constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";
constexpr int kHelpContext = 220;

// A label beside a box whose top is `top`.
TLabel* AddLabel(TForm* form, const char* caption, int left, int top, int width) {
  // The drop of 4 sets the 16-high caption near the middle of a 22-high box: a box at 36 gets its
  // label at 40.
  return NewLabel(form, "", caption, left, top + 4, width, 16);
}

// An empty amount counts as zero, so the sums for Owing work on a header whose paid, discount or
// write-off fields were never filled.
Currency MoneyOf(const TDataSet* d, const char* field) {
  const TField* f = d->FieldByName(field);
  return f->IsNull() ? Currency() : f->AsCurrency();
}

// The line's extended amount; 0 while quantity or price is empty.
Currency LineAmount(const TDataSet* d) {
  // The old and the new figure of a line both come through here, so what is later taken out of the
  // totals is worked out the same way as what was put in.
  const TField* q = d->FieldByName("Quantity");
  const TField* p = d->FieldByName("UnitPrice");
  if (q->IsNull() || p->IsNull()) return Currency();
  return ExtendedAmount(q->AsFloat(), p->AsCurrency());
}

// The lookup tables belong to dmLookUps, not to this form, so another window may have opened them
// already.
void OpenIfClosed(TDataSet* d) {
  if (!d->Active()) d->Open();
}

// The value of `field` in the row of `table` whose `key` is `id`.
Variant LookupOf(TMOVARITable* table, const char* key, const Variant& id, const char* field) {
  // An empty id skips the search and gives an empty Variant, which callers turn into blank text or
  // test with IsClear.
  if (id.IsClear()) return Variant();
  return table->Lookup(key, id, field);
}

TfrmItemSearch* ItemSearch() {
  return FoundOrMade<TfrmItemSearch>(kItemSearchWindow);
}

}  // namespace

// The order matters: the fields are created before formats and handlers are attached to them, and
// the tables are opened last, so the handlers already work for the first rows read.
TfrmARInvoice::TfrmARInvoice(TComponent* owner) : TForm(owner) {
  // Named by NewARInvoiceEditor: one name per open editor.
  SetCaption("AR Invoice");
  SetHelpContext(kHelpContext);
  UseDesktopFont();
  auto table = [this](const char* name) {
    return NewCompanyTable(this, name, kCompanySessionName, kCompanyDatabaseName);
  };
  tblARInv = table("ARInv");
  tblARInv->SetName("tblARInv");
  tblARInvDet = table("ARInvDet");
  tblARInvDet->SetName("tblARInvDet");
  // A second cursor on the line table. It can walk, range and copy the stored lines without moving
  // the row the user is on in the grid.
  lines_ = table("ARInvDet");
  tblCompany = CompanyRowFor(this);
  customers_ = table("Customer");
  items_ = table("Item");
  taxes_ = table("Tax");
  currencies_ = table("Currency");
  warehouses_ = table("Warehse");
  for (TMOVARITable* t : {customers_, items_, taxes_, currencies_, warehouses_})
    t->SetReadOnly(true);
  // The fields in braces are filled by the two OnCalcFields handlers and serve display only; edits
  // go to the stored fields behind them, such as ItemID.
  AddSchemaFields(tblARInv, "ARInv", {{"Terms", 60}});
  AddSchemaFields(tblARInvDet, "ARInvDet",
                  {{"ItemNo", 20}, {"ItemDescription", 40}, {"ExtAmount", 20}});
  if (auto* date = dynamic_cast<TDateTimeField*>(tblARInv->FieldByName("InvoiceDate")))
    date->DisplayFormat = "dd mmm yy";
  for (const char* f : {"InvoiceAmount", "PaidAmount", "Owing"})
    if (auto* amount = dynamic_cast<TFloatField*>(tblARInv->FieldByName(f)))
      amount->DisplayFormat = kAmountMask;
  // The price is edited without separators or brackets: 1234.5 shows as 1,234.50 but opens for
  // editing as 1234.50.
  if (auto* price = dynamic_cast<TFloatField*>(tblARInvDet->FieldByName("UnitPrice"))) {
    price->DisplayFormat = kAmountMask;
    price->EditFormat = "0.00#";
  }
  dsARInv = new TDataSource(this);
  dsARInv->SetDataSet(tblARInv);
  dsARInvDet = new TDataSource(this);
  dsARInvDet->SetDataSet(tblARInvDet);
  // ARInvoiceID must lead the index because the master link selects the lines by it; Seq then
  // keeps them in their numbered order.
  tblARInvDet->SetIndexFieldNames("ARInvoiceID;Seq");
  tblARInvDet->SetMasterSource(dsARInv);
  tblARInvDet->SetMasterFields("ARInvoiceID");

  AddLabel(this, "Invoice no.:", 8, 8, 70);
  editInvoiceNo = NewDBEdit(this, "editInvoiceNo", dsARInv, "InvoiceNo", 82, 8, 90);
  chkPrinted = new TDBCheckBox(this);
  chkPrinted->SetName("chkPrinted");
  chkPrinted->SetParent(this);
  chkPrinted->SetCaption("Printed");
  chkPrinted->SetDataSource(dsARInv);
  chkPrinted->SetDataField("Printed");
  chkPrinted->SetBounds(180, 10, 80, 18);
  lblPosted = AddLabel(this, "POSTED", 268, 8, 60);
  lblPosted->SetName("lblPosted");
  lblPosted->SetFontBold(true);
  lblPosted->Widget()->setStyleSheet("color: red;");

  AddLabel(this, "Customer:", 8, 36, 70);
  // Not bound to a field: the invoice stores only CustomerID, so ShowState looks the number up,
  // and typing here opens the customer search.
  editCustomerNo = new TEdit(this);
  editCustomerNo->SetName("editCustomerNo");
  editCustomerNo->SetParent(this);
  editCustomerNo->SetMaxLength(10);
  editCustomerNo->SetBounds(82, 36, 90, 22);
  cboCustomer = new TDBLookupComboBox(this);
  cboCustomer->SetName("cboCustomer");
  cboCustomer->SetParent(this);
  cboCustomer->SetDataSource(dsARInv);
  cboCustomer->SetDataField("CustomerID");
  cboCustomer->SetListSource(dmLookUps->dsCustomer);
  cboCustomer->SetKeyField("CustomerID");
  cboCustomer->SetListField("CustomerName;CustomerNo");
  cboCustomer->SetBounds(176, 36, 220, 22);
  btnCustomer = new TButton(this);
  btnCustomer->SetName("btnCustomer");
  btnCustomer->SetParent(this);
  btnCustomer->SetCaption("...");
  btnCustomer->SetBounds(400, 36, 80, 22);
  txtAddress = AddLabel(this, "", 82, 60, 340);
  txtAddress->SetName("txtAddress");
  AddLabel(this, "Ship to:", 8, 82, 70);
  editShipToName = new TEdit(this);
  editShipToName->SetName("editShipToName");
  editShipToName->SetParent(this);
  editShipToName->SetReadOnly(true);
  editShipToName->SetBounds(82, 82, 200, 22);
  txtShipToAddress = AddLabel(this, "", 82, 106, 340);
  txtShipToAddress->SetName("txtShipToAddress");
  txtCurrencyName = AddLabel(this, "", 290, 82, 130);
  txtCurrencyName->SetName("txtCurrencyName");

  AddLabel(this, "Amount:", 500, 8, 60);
  editInvoiceAmount = NewDBEdit(this, "editInvoiceAmount", dsARInv, "InvoiceAmount", 564, 8, 100);
  AddLabel(this, "Paid:", 500, 36, 60);
  editPaidAmount = NewDBEdit(this, "editPaidAmount", dsARInv, "PaidAmount", 564, 36, 100);
  AddLabel(this, "Owing:", 500, 64, 60);
  editOwing = NewDBEdit(this, "editOwing", dsARInv, "Owing", 564, 64, 100);
  for (TDBEdit* e : {editInvoiceAmount, editPaidAmount, editOwing}) e->SetReadOnly(true);
  AddLabel(this, "Date:", 500, 92, 60);
  editInvoiceDate = NewDBEdit(this, "editInvoiceDate", dsARInv, "InvoiceDate", 564, 92, 100);
  btnInvoiceDate = NewButton(this, "btnInvoiceDate", "...", 668, 92, 24, 22);
  AddLabel(this, "Period:", 500, 120, 60);
  editGLPeriod = NewDBEdit(this, "editGLPeriod", dsARInv, "GLPeriod", 564, 120, 30);
  // A plain edit because it has two forms, four digits at rest and two while it has the focus,
  // which a bound box could not switch between.
  editGLYear = new TEdit(this);
  editGLYear->SetName("editGLYear");
  editGLYear->SetParent(this);
  editGLYear->SetBounds(598, 120, 48, 22);
  txtTerms = AddLabel(this, "", 8, 130, 420);
  txtTerms->SetName("txtTerms");
  AddLabel(this, "PO:", 8, 152, 70);
  editPurchaseOrderNo =
      NewDBEdit(this, "editPurchaseOrderNo", dsARInv, "PurchaseOrderNo", 82, 152, 100);
  editPurchaseOrderNo->SetHint("Purchase Order no.");
  editPurchaseOrderNo->SetShowHint(true);
  AddLabel(this, "Warehouse:", 500, 152, 60);
  cboWarehouse = new TDBLookupComboBox(this);
  cboWarehouse->SetName("cboWarehouse");
  cboWarehouse->SetParent(this);
  cboWarehouse->SetDataSource(dsARInv);
  cboWarehouse->SetDataField("WarehouseID");
  cboWarehouse->SetListSource(dmLookUps->dsWarehse);
  cboWarehouse->SetKeyField("WarehouseID");
  cboWarehouse->SetListField("WarehouseName");
  cboWarehouse->SetBounds(564, 152, 150, 22);
  AddLabel(this, "Description:", 8, 180, 70);
  editDescription = NewDBEdit(this, "editDescription", dsARInv, "Description", 82, 180, 340);

  DBGrid1 = new TDBGrid(this);
  document_ = std::make_unique<TDocumentEditor>(this, tblARInv, tblARInvDet, DBGrid1);
  // Cancel puts back every copied line as the grid holds them.
  document_->RereadBeforeRestore = false;
  document_->SkipUnnumberedOnRestore = false;
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetDataSource(dsARInvDet);
  DBGrid1->SetOptions(DBGrid1->Options().Include(dgEditing).Include(dgTabs));
  const int grid_top = 210;
  // Everything below the grid follows from the row height. With rows of 18 the grid is 6 * 18 + 24
  // = 132 high and the buttons start at 210 + 132 + 8 = 350.
  const int grid_height = 6 * DBGrid1->DefaultRowHeight() + 24;
  DBGrid1->SetBounds(8, grid_top, 720, grid_height);
  // Other methods rely on these positions: FormShow retitles column 0, and DBGrid1KeyPress and
  // ItemIDValidate take 1 as the item number and 2 as the description. Both item columns are
  // read-only because an item is chosen through the search, not typed into the cell.
  for (auto [field, title, width, read_only] :
       {std::tuple{"Quantity", "Qty", 60, false}, std::tuple{"ItemNo", "Item no.", 90, true},
        std::tuple{"ItemDescription", "Description", 160, true},
        std::tuple{"UnitPrice", "Unit Price", 80, false},
        std::tuple{"ExtAmount", "Amount", 90, true}, std::tuple{"TaxCodes", "Tax", 40, false},
        std::tuple{"ItemOvDesc", "Override Description", 150, false}}) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
    column->SetReadOnly(read_only);
    if (std::string(field) == "ItemNo" || std::string(field) == "ItemDescription")
      column->SetButtonStyle(cbsEllipsis);
    // ExtAmount holds formatted text rather than a number, so the alignment has to be set by hand.
    if (std::string(field) == "ExtAmount") column->SetAlignment(TAlignment::taRightJustify);
  }
  const TLinesPopup popup = NewLinesPopup(this, DBGrid1);
  PopupMenu1 = popup.Menu;
  mnuNew = popup.New;
  mnuDelete = popup.Delete;

  const int bottom = grid_top + grid_height + 8;
  lblTaxes = AddLabel(this, "", 8, bottom, 380);
  lblTaxes->SetName("lblTaxes");
  btnOK = NewButton(this, "btnOK", "&OK", 490, bottom, 75, 25);
  btnCancel = NewButton(this, "btnCancel", "&Cancel", 570, bottom, 75, 25);
  btnHelp = NewButton(this, "btnHelp", "&Help", 650, bottom, 75, 25);
  SetClientSize(736, bottom + 33);
  // A chosen customer's name shows whole: the columns to its right, the
  // buttons, the grid and the window move along or grow with the list.
  const int narrow = cboCustomer->Width();
  FitBoxColumnToFields({cboCustomer});
  // If the box grows from 220 to 260, delta is 40, the grid widens from 720 to 760 and the client
  // area from 736 to 776.
  const int delta = cboCustomer->Width() - narrow;
  DBGrid1->SetWidth(DBGrid1->Width() + delta);
  SetClientSize(ClientWidth() + delta, ClientHeight());
  FitCaptions(this);

  tblARInv->OnNewRecord = [this](TDataSet* d) { tblARInvNewRecord(d); };
  tblARInv->BeforeEdit = [this](TDataSet* d) { tblARInvBeforeEdit(d); };
  tblARInv->BeforePost = [this](TDataSet* d) { tblARInvBeforePost(d); };
  tblARInv->OnCalcFields = [this](TDataSet* d) { tblARInvCalcFields(d); };
  tblARInv->OnEditError = EditError;
  tblARInvDet->OnEditError = EditError;
  tblARInv->FieldByName("CustomerID")->OnValidate = [this](TField* f) { CustomerIDValidate(f); };
  tblARInv->FieldByName("CustomerID")->OnChange = [this](TField* f) { CustomerIDChange(f); };
  tblARInvDet->FieldByName("ItemID")->OnChange = [this](TField* f) { ItemIDChange(f); };
  tblARInvDet->FieldByName("ItemID")->OnValidate = [this](TField* f) { ItemIDValidate(f); };
  // Insert, edit and delete share one handler, so the old figures and the line copy are taken on
  // each of the three ways a line can change.
  tblARInvDet->BeforeInsert = [this](TDataSet* d) { LineBeforeChange(d, TLineChange::Insert); };
  tblARInvDet->BeforeEdit = [this](TDataSet* d) { LineBeforeChange(d, TLineChange::Edit); };
  tblARInvDet->BeforeDelete = [this](TDataSet* d) { LineBeforeChange(d, TLineChange::Delete); };
  tblARInvDet->OnNewRecord = [this](TDataSet* d) {
    d->FieldByName("ARInvoiceID")->SetValue(tblARInv->FieldByName("ARInvoiceID")->Value());
    // A time invoice taking its first item line needs a warehouse.
    if (IsTrue(tblARInv, "TimeInvoice") && tblARInv->FieldByName("WarehouseID")->IsNull()) {
      // BeforeInsert has already run LineBeforeChange, which puts the header into edit, so the
      // warehouse can be set from here. With no warehouse on file the field stays empty and the
      // check on saving deals with it.
      warehouses_->First();
      if (!warehouses_->Eof())
        tblARInv->FieldByName("WarehouseID")
            ->SetValue(warehouses_->FieldByName("WarehouseID")->Value());
    }
  };
  tblARInvDet->BeforePost = [this](TDataSet* d) { tblARInvDetBeforePost(d); };
  tblARInvDet->AfterPost = [this](TDataSet*) { LineAfterChange(false); };
  tblARInvDet->AfterDelete = [this](TDataSet*) { LineAfterChange(true); };
  tblARInvDet->OnCalcFields = [this](TDataSet* d) { tblARInvDetCalcFields(d); };
  // Fires on a move to another row as well as on a change of a header field, so ShowState must be
  // cheap to repeat and must not itself change the header.
  dsARInv->OnDataChange = [this](TObject*, TField*) { ShowState(); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { DBGrid1KeyPress(s, k); };
  DBGrid1->OnEditButtonClick = [this](TObject* s) {
    char none = 1;  // not printable: the search opens without a key
    DBGrid1KeyPress(s, none);
  };
  editGLYear->OnExit = [this](TObject* s) { editGLYearExit(s); };
  // On entry the stored year, say 2024, is shown as 24 and selected, so typing replaces it;
  // editGLYearExit turns the two digits back into a full year.
  editGLYear->OnEnter = [this](TObject*) {
    const int year = IntOf(tblARInv, "GLYear");
    editGLYear->SetText(year == 0 ? std::string() : TwoDigitYearText(year));
    editGLYear->SelectAll();
  };
  editCustomerNo->OnKeyPress = [this](TObject* s, char& k) { editCustomerNoKeyPress(s, k); };
  // ShowState leaves this box alone while it has the focus, so it is run again on leaving to bring
  // back the number of the stored customer.
  editCustomerNo->OnExit = [this](TObject*) { ShowState(); };
  // Plus and minus move the date by one day. An empty date counts from today, so plus gives
  // tomorrow. The key is zeroed so that the sign does not end up in the date text.
  editInvoiceDate->OnKeyPress = [this](TObject*, char& key) {
    if (key != '+' && key != '-') return;
    const int step = key == '+' ? 1 : -1;
    key = 0;
    EditInvoice();
    TField* date = tblARInv->FieldByName("InvoiceDate");
    date->SetAsDateTime((date->IsNull() ? ClockToday() : date->AsDateTime()) + step);
  };
  for (TEdit* e : {static_cast<TEdit*>(editInvoiceAmount), static_cast<TEdit*>(editPaidAmount),
                   static_cast<TEdit*>(editOwing), editShipToName})
    e->OnKeyPress = [this, e](TObject*, char& key) {
      // Each box keeps its own pointer in e, and the message explains where its figure comes from
      // instead of leaving the keystroke without an answer.
      key = 0;
      const char* text =
          e == editInvoiceAmount
              ? "Invoice Amount is read-only...\r\rThe invoice amount is calculated based on the "
                "item totals and any taxes."
          : e == editPaidAmount
              ? "Amount Paid is read-only...\r\rThe amount paid is calculated based on any "
                "payments already entered for this invoice."
          : e == editOwing ? "Amount Owing is read-only...\r\rThe amount owing is calculated as "
                             "the original invoice amount minus any payments and discount taken."
                           : "Ship-to is read-only...\r\rShip-to name and address is specified "
                             "on the customer.";
      Application->MessageBox(text, "", TMsgDlgType::mtInformation, mbOK);
    };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCustomer->OnClick = [this](TObject* s) { btnCustomerClick(s); };
  btnInvoiceDate->OnClick = [this](TObject* s) { btnInvoiceDateClick(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  // Lets the form see keys before the focused control does, which both the Page Down and the Enter
  // handling need.
  SetKeyPreview(true);
  OnKeyDown = [this](TObject* s, TKey& key, TShiftState shift) { FormKeyDown(s, key, shift); };
  OnKeyPress = [this](TObject* s, char& key) { FormKeyPress(s, key); };
  for (TDBLookupComboBox* combo : {cboCustomer, cboWarehouse})
    combo->OnKeyDown = [this, combo](TObject*, TKey& key, TShiftState) {
      // A lookup box offers no empty entry to pick, so Delete clears the field. Clearing the
      // customer runs CustomerIDChange, which also empties the copied taxes and terms. A read-only
      // box, as on a time invoice, ignores the key.
      if (key != VK_DELETE || combo->ReadOnly()) return;
      key = 0;
      EditInvoice();
      tblARInv->FieldByName(combo == cboCustomer ? "CustomerID" : "WarehouseID")->Clear();
    };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnHelp->OnClick = [this](TObject*) { Application->HelpContext(kHelpContext); };
  mnuNew->OnClick = [this](TObject* s) { mnuNewClick(s); };
  mnuDelete->OnClick = [this](TObject* s) { mnuDeleteClick(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  // The lookup tables are opened before the invoice tables, because opening those can fire
  // calculated fields and ShowState, which look up items, customers and currencies.
  OpenIfClosed(dmLookUps->tblCustomer);
  OpenIfClosed(dmLookUps->tblWarehse);
  if (!tblCompany->Active()) tblCompany->Open();
  for (TMOVARITable* t : {customers_, items_, taxes_, currencies_, warehouses_}) t->Open();
  tblARInv->Open();
  tblARInvDet->Open();
  // The index must start with ARInvoiceID, since tblARInvBeforePost sets a range on that column
  // alone.
  lines_->SetIndexFieldNames("ARInvoiceID;Seq");
  lines_->Open();
}

// The handlers capture this form, while the tables are owned components that outlive the body of
// this destructor. They are unhooked first so that a late table event cannot reach members such as
// document_ and totals_ after those are gone.
TfrmARInvoice::~TfrmARInvoice() {
  dsARInv->OnDataChange = nullptr;
  tblARInvDet->OnCalcFields = nullptr;
  tblARInv->OnCalcFields = nullptr;
  tblARInv->FieldByName("CustomerID")->OnChange = nullptr;
  tblARInvDet->FieldByName("ItemID")->OnChange = nullptr;
  tblARInvDet->FieldByName("ItemID")->OnValidate = nullptr;
  for (TMOVARITable* t : {tblARInvDet, tblARInv}) {
    t->BeforeInsert = t->BeforeEdit = t->BeforeDelete = t->BeforePost = nullptr;
    t->AfterPost = t->AfterDelete = t->OnNewRecord = nullptr;
  }
}

// Insert fires tblARInvNewRecord, which supplies the numbers, date, period and warehouse. Nothing
// is stored until the row is posted.
void TfrmARInvoice::NewInvoice() {
  tblARInv->Insert();
}

// Returns false when no such invoice exists, and the caller then has to dispose of the editor. The
// row found is only being browsed, so the refresh updates the labels and writes nothing to it.
bool TfrmARInvoice::OpenInvoice(int32_t invoice_id) {
  if (!tblARInv->Locate("ARInvoiceID", Variant(invoice_id), {})) return false;
  RefreshShipToAndTaxes();
  ShowState();
  return true;
}

void TfrmARInvoice::FormKeyPress(TObject*, char& Key) {
  // In the grid Enter walks the cells.
  if (!document_->InGrid()) document_->HeaderEnter(Key, editCustomerNo, editInvoiceDate);
}

void TfrmARInvoice::FormKeyDown(TObject*, TKey& Key, TShiftState) {
  // On a posted invoice the key is left alone, so it still pages and cannot start a line.
  if (Key != VK_NEXT || IsTrue(tblARInv, "Posted")) return;
  Key = 0;
  // While a cell is being edited the focus is on the in-place editor rather than the grid, so both
  // are tested. Inside the grid Page Down starts a new line; from the header it goes to the first
  // one.
  if (DBGrid1->Focused() || (DBGrid1->InplaceEditor() && DBGrid1->InplaceEditor()->Focused())) {
    tblARInvDet->Append();
    return;
  }
  FocusControl(DBGrid1);
  tblARInvDet->First();
}

void TfrmARInvoice::MarkLinesCopied(int32_t next_seq) {
  document_->StartNumbersAt(next_seq);
  document_->CopyNoLines();
}

// Runs on showing rather than in the constructor because only then has an invoice been chosen. The
// customer of a time invoice is locked in both the number box and the list.
void TfrmARInvoice::FormShow(TObject*) {
  if (!IsTrue(tblARInv, "TimeInvoice")) return;
  DBGrid1->Columns(0)->SetTitleCaption("Hours/Qty");
  editCustomerNo->SetReadOnly(true);
  cboCustomer->SetReadOnly(true);
}

void TfrmARInvoice::btnCustomerClick(TObject*) {
  TForm* list = FindOrCreateForm(kCustomersWindow, "Customers", "Customers");
  auto* customers = dynamic_cast<TfrmCustomers*>(list);
  if (customers == nullptr) return;
  // A filter left on in the list could hide this customer, so it is removed before the search for
  // the key.
  customers->FilterItem()->SetChecked(false);
  customers->ListTable()->SetFiltered(false);
  customers->LocateKey(tblARInv->FieldByName("CustomerID")->Value());
}

void TfrmARInvoice::btnInvoiceDateClick(TObject*) {
  if (frmCalendar == nullptr) return;
  const TField* date = tblARInv->FieldByName("InvoiceDate");
  frmCalendar->SetCaption("Invoice Date");
  frmCalendar->SetDate(date->IsNull() ? ClockToday() : date->AsDateTime());
  frmCalendar->PlaceBelow(this, editInvoiceDate);
  if (frmCalendar->ShowModal() != mrOk) return;
  // The invoice goes into edit only after OK, so closing the calendar without a choice leaves it
  // unchanged.
  EditInvoice();
  tblARInv->FieldByName("InvoiceDate")->SetAsDateTime(frmCalendar->GetDate());
  FocusControl(editInvoiceDate);
  editInvoiceDate->SelectAll();
}

// ReadTotals must come before WriteTotals, or the figures of an earlier state would be written
// over those of this row.
void TfrmARInvoice::RefreshShipToAndTaxes() {
  ShowShipTo();
  ReadTotals();
  WriteTotals();
}

void TfrmARInvoice::ShowShipTo() {
  const Variant customer = tblARInv->FieldByName("CustomerID")->Value();
  std::string ship_to_name, ship_to_address;
  if (!customer.IsClear() && dmLookUps->tblCustomer->Locate("CustomerID", customer, {})) {
    ship_to_name = dmLookUps->tblCustomer->FieldByName("ShipToName")->AsString();
    ship_to_address = dmLookUps->tblCustomer->FieldByName("ShipToAddress")->AsString();
  }
  // No customer leaves the box blank. A customer without a ship-to name or address still goes
  // through ShipToBoxText, which decides the wording.
  editShipToName->SetText(customer.IsClear() ? std::string()
                                             : ShipToBoxText(ship_to_name, ship_to_address));
  txtShipToAddress->SetCaption(ship_to_address);
}

// Takes the totals from the header instead of adding up the lines again, so they are right only as
// long as each line change has been carried through WriteTotals.
void TfrmARInvoice::ReadTotals() {
  totals_.Taxes = ReadInvoiceTaxes(*tblARInv);
  totals_.Amount = MoneyOf(tblARInv, "InvoiceAmount");
  totals_.Tax1 = totals_.Taxes.Tax1();
  totals_.Tax2 = totals_.Taxes.Tax2();
}

void TfrmARInvoice::WriteTotals() {
  // Header fields can be set only in an editing or inserting row; while browsing, just the tax
  // label below is refreshed.
  if (tblARInv->State() != dsBrowse) {
    bool empty = true;
    for (const TTaxBucket& b : totals_.Taxes.Buckets) empty = empty && b.Code.empty();
    // Eof and Bof together mean that the grid has no rows. Only then are the amount and the
    // taxable fields emptied; an invoice whose lines happen to add up to zero keeps a stored 0.
    const bool no_lines =
        empty && totals_.Amount == Currency() && tblARInvDet->Eof() && tblARInvDet->Bof();
    if (no_lines) {
      for (const char* f : {"InvoiceAmount", "TaxableAmount1", "TaxableAmount2", "TaxableAmount3",
                            "TaxableAmtCode1", "TaxableAmtCode2", "TaxableAmtCode3"})
        tblARInv->FieldByName(f)->Clear();
    } else {
      tblARInv->FieldByName("InvoiceAmount")->SetAsCurrency(totals_.Amount);
      WriteTaxBuckets(*tblARInv, totals_.Taxes.Buckets);
    }
    // Owing is worked out afresh each time instead of being adjusted: an amount of 110 with 40
    // paid, 2 discount and no write-off gives 68.
    tblARInv->FieldByName("Owing")->SetAsCurrency(totals_.Amount - MoneyOf(tblARInv, "PaidAmount") -
                                                  MoneyOf(tblARInv, "DiscTakenAmount") -
                                                  MoneyOf(tblARInv, "WriteOffAmount"));
  }
  auto description = [this](const char* tax_id) {
    return VarToStr(
        LookupOf(taxes_, "TaxID", tblARInv->FieldByName(tax_id)->Value(), "TaxDescription"));
  };
  lblTaxes->SetCaption(
      InvoiceTaxLabel(description("Tax1ID"), totals_.Tax1, description("Tax2ID"), totals_.Tax2));
}

// Fills in a fresh row. The customer is left empty on purpose of the later check:
// tblARInvBeforePost refuses a row without one.
void TfrmARInvoice::tblARInvNewRecord(TDataSet* d) {
  const TARInvoiceNumbers numbers = TakeInvoiceNumbers();
  d->FieldByName("ARInvoiceID")->SetAsInteger(numbers.ARInvoiceID);
  d->FieldByName("InvoiceNo")->SetAsString(numbers.InvoiceNo);
  const TDateTime today = ClockToday();
  d->FieldByName("InvoiceDate")->SetAsDateTime(today);
  d->FieldByName("Printed")->SetAsBoolean(false);
  d->FieldByName("Posted")->SetAsBoolean(false);
  tblCompany->First();
  // The company's default period and today's date both go into the choice, and the user can still
  // change the result before saving.
  const auto [year, period] = NewJVPeriod(IntOf(tblCompany, "DefaultPeriodYYYY"),
                                          IntOf(tblCompany, "DefaultPeriodPP"), today);
  d->FieldByName("GLYear")->SetAsInteger(year);
  d->FieldByName("GLPeriod")->SetAsInteger(period);
  dmLookUps->tblWarehse->First();
  if (!dmLookUps->tblWarehse->Eof())
    d->FieldByName("WarehouseID")
        ->SetValue(dmLookUps->tblWarehse->FieldByName("WarehouseID")->Value());
  // Clears what an earlier invoice in this window may have left: lines are numbered from 1 again,
  // the totals are empty and the old line copy is dropped.
  document_->StartNumbersAt(1);
  totals_ = TInvoiceTotals();
  document_->ForgetLineCopy();
}

// The gate for changes to a stored invoice. Line changes pass it too, because LineBeforeChange
// calls EditInvoice first. Abort stops the edit without a second message, as the user has just
// been told why.
void TfrmARInvoice::tblARInvBeforeEdit(TDataSet* d) {
  if (IsTrue(d, "Posted")) {
    Application->MessageBox(kPostedInvoiceNoChange, "", TMsgDlgType::mtInformation, mbOK);
    Abort();
  }
  // The totals and the line count are taken before anything changes, since later line events only
  // add or remove differences. The count uses lines_, so the grid stays where it is.
  ReadTotals();
  document_->CountStoredLines(lines_, d->FieldByName("ARInvoiceID")->Value());
}

// Runs as the header is about to be stored. An exception or Abort leaves the row unsaved and still
// in edit, with the focus moved to the control concerned in most of the checks. A row marked
// Posted needs a customer but skips the rest.
void TfrmARInvoice::tblARInvBeforePost(TDataSet* d) {
  if (d->FieldByName("CustomerID")->IsNull()) {
    FocusControl(editCustomerNo);
    throw Exception(kInvoiceCustomerRequired);
  }
  if (IsTrue(d, "Posted")) return;
  tblCompany->First();
  // There are two kinds of fault: a refused period raises its message, while one that is merely
  // not expected can be confirmed by the user. Declining ends in a silent Abort because the
  // question has already been seen.
  const TGLPeriodCheck check = CheckGLPeriod(ReadGLPeriodWindows(*tblCompany), IntOf(d, "GLYear"),
                                             IntOf(d, "GLPeriod"), StandardGLPeriodTexts());
  if (check.Refused()) {
    FocusControl(editGLPeriod);
    throw Exception(check.Message);
  }
  if (check.Fault == TGLPeriodFault::NotExpected && !ConfirmGLPeriodWarning(check.Message)) {
    FocusControl(editGLPeriod);
    Abort();
  }
  TInvoiceSaveFacts facts;
  // The lines were written through the grid's own cursor, so this one is refreshed first. The
  // range must be lifted after the walk, because the line count and the line copy use the same
  // cursor.
  lines_->Refresh();
  const int32_t id = IntOf(d, "ARInvoiceID");
  lines_->SetRange({id}, {id});
  for (lines_->First(); !lines_->Eof(); lines_->Next()) {
    facts.HasLines = true;
    // A line with ItemID 0 counts as a line but not as an item line, so an invoice of time lines
    // alone gives HasLines true and HasItemLines false.
    facts.HasItemLines = facts.HasItemLines || IntOf(lines_, "ItemID") != 0;
  }
  lines_->CancelRange();
  facts.CustomerExists =
      customers_->Locate("CustomerID", d->FieldByName("CustomerID")->Value(), {});
  const Variant warehouse = d->FieldByName("WarehouseID")->Value();
  facts.HasWarehouse = !warehouse.IsClear();
  facts.WarehouseExists = facts.HasWarehouse && warehouses_->Locate("WarehouseID", warehouse, {});
  facts.TimeInvoice = IsTrue(d, "TimeInvoice");
  const TInvoiceSaveFault fault = CheckInvoiceSave(facts);
  if (fault != TInvoiceSaveFault::None) {
    // Missing lines lead to the grid and a missing customer to the number box; the remaining
    // faults go to the warehouse list.
    FocusControl(fault == TInvoiceSaveFault::NoLines ? static_cast<TWinControl*>(DBGrid1)
                 : fault == TInvoiceSaveFault::CustomerGone
                     ? static_cast<TWinControl*>(editCustomerNo)
                     : cboWarehouse);
    throw Exception(InvoiceSaveMessage(fault));
  }
  // Each pair is a field and the name shown for it, so an empty GLYear reads "Field 'Year of
  // Period' must have a value".
  for (auto [field, label] :
       {std::pair{"InvoiceNo", "InvoiceNo"}, std::pair{"InvoiceDate", "InvoiceDate"},
        std::pair{"InvoiceAmount", "Invoice Amount"}, std::pair{"GLPeriod", "Period"},
        std::pair{"GLYear", "Year of Period"}})
    if (d->FieldByName(field)->IsNull())
      throw Exception(std::string("Field '") + label + "' must have a value");
}

void TfrmARInvoice::CustomerIDValidate(TField* f) {
  // An empty customer is let through so that the box can be cleared; it is refused only on saving.
  // The exceptions below come before the value is accepted, so the field keeps its former customer
  // and CustomerIDChange does not run.
  if (f->IsNull()) return;
  if (!customers_->Locate("CustomerID", f->Value(), {})) throw Exception("Customer not found");
  if (IsTrue(customers_, "Suspended"))
    throw Exception("Customer '" + customers_->FieldByName("CustomerNo")->AsString() + ": " +
                    customers_->FieldByName("CustomerName")->AsString() + "' has been suspended");
}

// Copies the customer's taxes, terms and currency into the invoice, which then holds its own
// values, and reworks the totals at the new rates. Without a customer all of these fields are
// emptied.
void TfrmARInvoice::CustomerIDChange(TField* f) {
  TDataSet* d = tblARInv;
  std::string code[2];
  double rate[2] = {0, 0};
  if (!f->IsNull() && customers_->Locate("CustomerID", f->Value(), {})) {
    for (int n = 0; n < 2; ++n) {
      const std::string k = std::to_string(n + 1);
      // An exemption number switches off that tax alone: with Tax1ExemptionNo filled, Tax1ID stays
      // empty while the second tax is still copied.
      const bool exempt = !customers_->FieldByName("Tax" + k + "ExemptionNo")->AsString().empty();
      const Variant tax = exempt ? Variant() : customers_->FieldByName("Tax" + k + "ID")->Value();
      d->FieldByName("Tax" + k + "ID")->SetValue(tax);
      if (!tax.IsClear() && taxes_->Locate("TaxID", tax, {})) {
        code[n] = taxes_->FieldByName("TaxCode")->AsString();
        rate[n] =
            taxes_->FieldByName("Rate")->IsNull() ? 0 : taxes_->FieldByName("Rate")->AsFloat();
        d->FieldByName("Tax" + k + "Code")->SetAsString(code[n]);
        d->FieldByName("Tax" + k + "Rate")->SetAsFloat(rate[n]);
      } else {
        d->FieldByName("Tax" + k + "Code")->Clear();
        d->FieldByName("Tax" + k + "Rate")->Clear();
      }
    }
    for (const char* name : {"DiscPC", "DiscDays", "NetDays", "COD", "CurrencyID"})
      d->FieldByName(name)->SetValue(customers_->FieldByName(name)->Value());
  } else {
    for (const char* name : {"Tax1ID", "Tax2ID", "Tax1Code", "Tax2Code", "Tax1Rate", "Tax2Rate",
                             "DiscPC", "DiscDays", "NetDays", "COD", "CurrencyID"})
      d->FieldByName(name)->Clear();
  }
  // A tax that was not found goes in as an empty code with rate 0. The rates must be set before
  // WriteTotals, whose label shows the tax amounts.
  totals_.SetTaxes(code[0], rate[0], code[1], rate[1]);
  ShowShipTo();
  WriteTotals();
}

void TfrmARInvoice::LineBeforeChange(TDataSet* d, TLineChange change) {
  // Time lines, those with a TaskID above 0, may be neither edited nor deleted. The check comes
  // before EditInvoice, so a refused attempt does not put the header into edit.
  if (change != TLineChange::Insert && d->State() == dsBrowse && IntOf(d, "TaskID") > 0)
    throw Exception(change == TLineChange::Edit ? kTimeLineNoEdit : kTimeLineNoDelete);
  EditInvoice();
  // The copy has to be taken before the first change reaches the table, because Cancel puts the
  // lines back from it.
  document_->TakeLineCopy(lines_, tblARInv->FieldByName("ARInvoiceID")->Value());
  // A new line has nothing to take out of the totals, so its old figures are zero and blank.
  if (change == TLineChange::Insert) {
    before_amount_ = Currency();
    before_codes_.clear();
  } else if (d->State() == dsBrowse) {
    // Read only while browsing, when the row still holds its stored values. In a row already being
    // edited they would be the half-changed ones, and the totals would drift.
    before_amount_ = LineAmount(d);
    before_codes_ = d->FieldByName("TaxCodes")->AsString();
  }
}

void TfrmARInvoice::ItemIDValidate(TField* f) {
  if (f->IsNull() || f->AsInteger() == 0) return;
  // Column 2 means that the item is being picked by description. An item not found then passes
  // without a message here, but tblARInvDetBeforePost still refuses to store the line.
  const bool by_description = DBGrid1->SelectedIndex() == 2;
  if (!items_->Locate("ItemID", f->Value(), {})) {
    if (!by_description) throw Exception(kARInvoiceItemNotFound);
    return;
  }
  if (!IsTrue(items_, "Suspended")) return;
  if (!by_description) throw Exception("Item has been suspended");
  DBGrid1->SetSelectedIndex(1);
  throw Exception("Item '" + items_->FieldByName("ItemNo")->AsString() + ": " +
                  items_->FieldByName("ItemDescription")->AsString() + "' has been suspended");
}

// Choosing an item overwrites the line's price and tax codes, including any typed before, so an
// own price has to be entered after the item.
void TfrmARInvoice::ItemIDChange(TField* f) {
  if (f->IsNull() || !items_->Locate("ItemID", f->Value(), {})) return;
  const Currency price = MoneyOf(items_, "UnitPrice");
  const Variant found = LookupOf(currencies_, "CurrencyID",
                                 tblARInv->FieldByName("CurrencyID")->Value(), "ExchangeRate");
  // A missing currency or rate becomes 0. The item's own price stands unless a conversion is
  // called for and the user agrees to it.
  const double rate = found.IsClear() ? 0 : found.AsDouble();
  Currency line_price = price;
  if (PriceNeedsConversion(rate) &&
      Application->MessageBox(
          ConvertPriceQuestion(items_->FieldByName("ItemDescription")->AsString(), rate), "",
          TMsgDlgType::mtConfirmation, mbYesNo) == mrYes)
    line_price = ConvertPriceToCustomer(price, rate);
  tblARInvDet->FieldByName("UnitPrice")->SetAsCurrency(line_price);
  tblARInvDet->FieldByName("TaxCodes")->SetAsString(items_->FieldByName("TaxCodes")->AsString());
}

void TfrmARInvoice::tblARInvDetBeforePost(TDataSet* d) {
  // With the focus on Cancel a half-entered line is being abandoned, so it is dropped silently
  // instead of raising a message about its missing item.
  if (btnCancel->Focused()) Abort();
  const Variant item = d->FieldByName("ItemID")->Value();
  // Time lines carry no item; only item lines are entered here.
  if (IntOf(d, "TaskID") == 0) {
    if (item.IsClear()) {
      FocusControl(DBGrid1);
      throw Exception(kLineItemRequired);
    }
    if (!items_->Locate("ItemID", item, {})) {
      FocusControl(DBGrid1);
      throw Exception(kLineItemMissing);
    }
  }
  // A fourth letter is refused before the line is written.
  TInvoiceTotals trial = totals_;
  // The change is tried on a copy. The real totals_ move only in LineAfterChange, so a line that
  // fails here or while being written leaves them as they were.
  trial.ChangeLine(before_amount_, before_codes_, LineAmount(d),
                   d->FieldByName("TaxCodes")->AsString());
  // Comes last so that a refused line does not use up a number.
  document_->NumberLine(d);
}

// Replaces the line's old share of the totals with the new one: a line going from 100 to 150 takes
// out 100 and puts in 150. The header is already in edit through LineBeforeChange, so WriteTotals
// can store the result.
void TfrmARInvoice::LineAfterChange(bool deleted) {
  tblARInvDet->FlushBuffers();
  if (deleted)
    totals_.RemoveLine(before_amount_, before_codes_);
  else
    totals_.ChangeLine(before_amount_, before_codes_, LineAmount(tblARInvDet),
                       tblARInvDet->FieldByName("TaxCodes")->AsString());
  // The old figures are used once. Left in place, they could be taken out of the totals a second
  // time.
  before_amount_ = Currency();
  before_codes_.clear();
  // With the last line gone the totals are reset outright, as WriteTotals empties the header
  // amounts only when the amount is zero and no tax code remains.
  if (deleted && tblARInvDet->Eof() && tblARInvDet->Bof()) totals_.Clear();
  WriteTotals();
}

void TfrmARInvoice::tblARInvDetCalcFields(TDataSet* d) {
  const Variant item = d->FieldByName("ItemID")->Value();
  // Time lines have no item, so their item number and description stay blank.
  if (!item.IsClear()) {
    d->FieldByName("ItemNo")->SetAsString(VarToStr(LookupOf(items_, "ItemID", item, "ItemNo")));
    d->FieldByName("ItemDescription")
        ->SetAsString(VarToStr(LookupOf(items_, "ItemID", item, "ItemDescription")));
  }
  // A line lacking quantity or price shows a blank amount rather than 0.00; 2 at 10.50 shows
  // 21.00.
  if (!d->FieldByName("Quantity")->IsNull() && !d->FieldByName("UnitPrice")->IsNull())
    d->FieldByName("ExtAmount")->SetAsString(FormatCurr(kAmountMask, LineAmount(d)));
}

void TfrmARInvoice::tblARInvCalcFields(TDataSet* d) {
  const TField* days = d->FieldByName("DiscDays");
  const TField* net = d->FieldByName("NetDays");
  const TField* pc = d->FieldByName("DiscPC");
  // The days are passed as text so that an empty field stays distinct from 0 days; an empty
  // discount percentage does count as 0.
  d->FieldByName("Terms")->SetAsString(
      InvoiceTerms(IsTrue(d, "COD"), pc->IsNull() ? 0 : pc->AsFloat(),
                   days->IsNull() ? "" : days->AsString(), net->IsNull() ? "" : net->AsString()));
}

void TfrmARInvoice::btnOKClick(TObject*) {
  document_->Save(editInvoiceNo, kInvoiceNoUnique, kARInvoicesWindow, "ARInvoiceID");
}

void TfrmARInvoice::btnCancelClick(TObject*) {
  document_->Cancel();
}

void TfrmARInvoice::FormClose(TObject*, TCloseAction& Action) {
  // The OK and Cancel handlers are handed over, so closing the window by its frame saves or
  // restores in the same way as the buttons.
  document_->Close(
      Action, [this] { btnOKClick(this); }, [this] { btnCancelClick(this); },
      TMsgDlgType::mtWarning);
}

void TfrmARInvoice::editGLYearExit(TObject*) {
  const std::optional<int> year = TwoDigitYear(editGLYear->Text(), kTwoDigitYearMessage);
  const Variant now = tblARInv->FieldByName("GLYear")->Value();
  // Leaving the box with the same year changes nothing. Without this test, merely tabbing through
  // would put the invoice into edit, and on a posted one bring up the refusal.
  if (year && !now.IsClear() && now.AsInteger() == *year) return;
  EditInvoice();
  if (year)
    tblARInv->FieldByName("GLYear")->SetAsInteger(*year);
  else
    tblARInv->FieldByName("GLYear")->Clear();
}

void TfrmARInvoice::editCustomerNoKeyPress(TObject*, char& Key) {
  // Control keys such as Backspace and Enter pass through. The cast keeps letters above 127 from
  // counting as negative and being taken for control keys.
  if (static_cast<unsigned char>(Key) < ' ' || editCustomerNo->ReadOnly()) return;
  const char key = Key;
  Key = 0;
  TfrmCustomerSearch* search = CustomerSearch();
  search->SetCaption("Customer");
  // The search window may still hold the filter and order of an earlier use, so they are set again
  // each time. Suspended customers are left out, in line with CustomerIDValidate, which would
  // refuse them.
  search->tblCustomer->SetFiltered(false);
  search->BaseFilter.clear();
  search->AllowSuspended = false;
  search->tblCustomer->SetIndexName("CustomerNo");
  search->LocateCustomer(IntOf(tblARInv, "CustomerID"));
  search->ReplayKey = key;
  if (!ShowBoxSearch({search, search->tblCustomer, "CustomerNo", false, key, "Customer not found"},
                     editCustomerNo))
    return;
  EditInvoice();
  // Setting the field runs CustomerIDValidate and then CustomerIDChange, so the taxes, terms and
  // totals follow from this one line.
  tblARInv->FieldByName("CustomerID")->SetAsInteger(search->SelectedCustomerID());
}

void TfrmARInvoice::ChooseItem(int32_t item_id) {
  // The line must be in edit before the item is set. The assignment then runs ItemIDValidate and
  // ItemIDChange, which brings in the price and tax codes.
  EditLine(tblARInvDet);
  tblARInvDet->FieldByName("ItemID")->SetAsInteger(item_id);
}

void TfrmARInvoice::DBGrid1KeyPress(TObject*, char& Key) {
  const int column = DBGrid1->SelectedIndex();
  if (column != 1 && column != 2) return;
  if (Key != 1 && static_cast<unsigned char>(Key) < ' ') return;
  // The value 1 comes from the ellipsis button and means that no key was typed; it becomes 0 so
  // that the search opens without a first letter. Other control keys were turned away above and
  // stay with the grid.
  const char key = Key == 1 ? 0 : Key;
  Key = 0;
  TfrmItemSearch* search = ItemSearch();
  search->SetCaption("Item");
  search->BaseFilter.clear();
  search->tblItem->SetIndexName(column == 1 ? "ItemNo" : "ItemDescription1");
  search->LocateItem(IntOf(tblARInvDet, "ItemID"));
  search->OpeningKey = key;
  DBGrid1->PlaceBelowCell(search, column);
  TKey end_key = 0;
  if (!ShowLookupSearch({search, search->tblItem, column == 1 ? "ItemNo" : "ItemDescription",
                         column != 1, key, kARInvoiceItemNotFound},
                        &end_key))
    return;
  ChooseItem(search->SelectedItemID());
  // Tab closed the search window and never reached the grid, so the move to the next cell is made
  // here.
  if (end_key == VK_TAB) MoveOnAfterTab(DBGrid1);
}

void TfrmARInvoice::mnuNewClick(TObject*) {
  tblARInvDet->Append();
}

void TfrmARInvoice::mnuDeleteClick(TObject*) {
  // On an empty grid the field is null and there is no line to delete.
  if (tblARInvDet->FieldByName("ARInvoiceID")->IsNull()) return;
  tblARInvDet->Delete();
}

void TfrmARInvoice::ShowState() {
  // Table events can arrive while the header table is closed, when there is no row to read.
  if (!tblARInv->Active()) return;
  const bool posted = IsTrue(tblARInv, "Posted");
  const Variant customer = tblARInv->FieldByName("CustomerID")->Value();
  SetCaption(InvoiceCaption(tblARInv->State() == dsInsert,
                            tblARInv->FieldByName("InvoiceNo")->AsString(), !customer.IsClear()));
  lblPosted->SetVisible(posted);
  // Without the menu a posted invoice offers no New or Delete; the table events refuse such
  // changes as well.
  DBGrid1->SetPopupMenu(posted ? nullptr : PopupMenu1);
  editCustomerNo->SetReadOnly(posted || IsTrue(tblARInv, "TimeInvoice"));
  // Skipped while the user is in the box, because a data change elsewhere would otherwise
  // overwrite what is there. The year box below is guarded likewise, as it shows two digits while
  // it has the focus.
  if (!editCustomerNo->Focused())
    editCustomerNo->SetText(VarToStr(LookupOf(customers_, "CustomerID", customer, "CustomerNo")));
  std::string address, currency_name;
  if (!customer.IsClear() && dmLookUps->tblCustomer->Locate("CustomerID", customer, {}))
    address = dmLookUps->tblCustomer->FieldByName("Address")->AsString();
  currency_name = VarToStr(LookupOf(currencies_, "CurrencyID",
                                    tblARInv->FieldByName("CurrencyID")->Value(), "CurrencyName"));
  txtAddress->SetCaption(address);
  txtCurrencyName->SetCaption(currency_name);
  txtTerms->SetCaption(tblARInv->FieldByName("Terms")->AsString());
  for (TLabel* l : {txtAddress, txtShipToAddress, txtTerms}) l->SetVisible(!customer.IsClear());
  if (!editGLYear->Focused()) {
    const int year = IntOf(tblARInv, "GLYear");
    editGLYear->SetText(year == 0 ? std::string() : std::to_string(year));
  }
}

TfrmARInvoice* NewARInvoiceEditor() {
  // A name of its own for each editor lets several invoices be open at once. The caller still has
  // to choose a record and show the window.
  const std::string name = UniqueWindowName(kARInvoiceWindow);
  auto* editor = CreateForm<TfrmARInvoice>(Application);
  editor->SetName(name);
  return editor;
}

void RegisterARInvoiceWindows() {
  // The owner passed in is ignored, since NewARInvoiceEditor makes Application the owner.
  RegisterWindowClass(kARInvoiceWindow, [](TComponent*) -> TForm* { return NewARInvoiceEditor(); });
  RegisterWindowClass(kARInvoiceNewWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmARInvoiceNew>(owner);
  });
  RegisterWindowClass(kARInvoicesPostWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmARInvoicesPost>(owner);
  });
  RegisterDocumentOpener("AR", "Inv", [](int32_t id) {
    TfrmARInvoice* editor = NewARInvoiceEditor();
    if (!editor->OpenInvoice(id)) {
      // An editor that was never shown would not be freed by closing, so it is deleted here, and
      // false tells the caller that the invoice was not found.
      delete editor;
      return false;
    }
    editor->Show();
    return true;
  });
}

}  // namespace kt7
