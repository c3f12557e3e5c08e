// The customer payment editor (see ar_payment_window.h). Relies on the
// lookups module for customers, banks, currencies and accounts, on the
// customer, account and subaccount searches and the calendar as pickers,
// and on the payment rules for every decision.
#include "app/receivables/ar_payment_window.h"

#include <QWidget>
#include <algorithm>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common_ui/account_search.h"
#include "app/common_ui/document_lines.h"
#include "app/common_ui/jv_reports.h"
#include "app/receivables/ar_payments_window.h"
#include "app/receivables/customer_list.h"
#include "app/receivables/customer_search.h"
#include "app/receivables/receivables_filters.h"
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
#include "app/shell/users.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// Passed as LineBeforeChange's `kind`, so one handler can serve the line table's BeforeEdit,
// BeforeInsert and BeforeDelete events and still treat the old amount differently for each.
enum TLineChange { kLineEdit, kLineInsert, kLineDelete };

// The order matters: index i here pairs with the i-th subaccount lookup table in the `subs`
// arrays, with grid column kColSub1 + i, and with list number i + 1 in AccountValidate and
// OpenSubAccountSearch.
constexpr const char* kSubFields[3] = {"WriteOffSubAccount1ID", "WriteOffSubAccount2ID",
                                       "WriteOffSubAccount3ID"};

// The lookup tables are shared with other windows, so a table that is already open is left as it
// stands.
void OpenIfClosed(TDataSet* table) {
  if (!table->Active()) table->Open();
}

TButton* AddButton(TForm* form, const char* name, const char* caption, int left, int top,
                   int width) {
  return NewButton(form, name, caption, left, top, width, 25);
}

// A calculated field of `type` on `table`, owned by the table's owner.
void AddCalcField(TDataSet* table, const char* name, TFieldType type, int size = 0,
                  TFieldKind kind = TFieldKind::fkCalculated) {
  // Name, size and kind are all set before SetDataSet joins the field to its table. `size` counts
  // only for strings and is ignored for the other types.
  TField* field = CreateFieldForType(type, table->Owner());
  field->SetFieldName(name);
  if (type == ftString) field->SetSize(size);
  field->SetFieldKind(kind);
  field->SetDataSet(table);
}

// Keeps a null amount apart from a zero one, which the payment rules need. Callers that only want
// a number add value_or(Currency()).
std::optional<Currency> OptAmount(const TDataSet* d, const char* name) {
  const TField* f = d->FieldByName(name);
  if (f->IsNull()) return std::nullopt;
  return f->AsCurrency();
}

// The reverse of OptAmount: no value clears the field to null rather than writing zero.
void SetOptAmount(TDataSet* d, const char* name, const std::optional<Currency>& v) {
  if (v)
    d->FieldByName(name)->SetAsCurrency(*v);
  else
    d->FieldByName(name)->Clear();
}

// True while a record is being changed or added, which is when GridEnter has something to post.
bool InEdit(const TDataSet* d) {
  return d->State() == dsEdit || d->State() == dsInsert;
}

}  // namespace

// Decides where Enter goes from a grid column. With a write-off of 5.00, Enter walks Write-Off,
// W/O GL Acct., Sub1, Sub2, Sub3, Name and then the next line's invoice number. With neither
// write-off nor account, it leaves for the next line at W/O GL Acct. The `column + 1` step relies
// on the kCol constants running in grid order.
TGridStep PaymentGridEnter(int column, bool has_write_off, bool has_account) {
  // Invoice date and owing are read-only columns, so Enter jumps over them straight to the
  // payment.
  if (column <= kColOwing) return {kColPayment, false};
  if (column == kColAccount && !has_write_off && !has_account) return {kColInvoiceNo, true};
  if (column >= kColName) return {kColInvoiceNo, true};
  return {column + 1, false};
}

// The editor belongs to Application, not to the caller, so it lives on after the calling window or
// function is gone.
TfrmARPayment* NewARPaymentEditor() {
  return CreateForm<TfrmARPayment>(Application);
}

// Returns false when no payment has this ID. The editor was already created by then, so it is
// closed again without ever being shown.
bool OpenARPaymentEditor(int32_t payment_id) {
  TfrmARPayment* editor = NewARPaymentEditor();
  if (!editor->OpenPayment(payment_id)) {
    CloseEditorQuietly(editor);
    return false;
  }
  editor->Show();
  return true;
}

// ---- construction -------------------------------------------------------------------------------

TfrmARPayment::TfrmARPayment(TComponent* owner) : TForm(owner) {
  // Several editors may be open at once, each under its own name.
  SetName(UniqueWindowName(kARPaymentWindow));
  SetCaption("AR Payment");
  SetHelpContext(230);
  UseDesktopFont();
  SetKeyPreview(true);
  // Opened before anything else because the calculated fields, the customer and bank boxes and the
  // account checks all read these tables.
  for (TDataSet* lookup :
       {static_cast<TDataSet*>(dmLookUps->tblCustomer), static_cast<TDataSet*>(dmLookUps->tblBank),
        static_cast<TDataSet*>(dmLookUps->tblCurrency),
        static_cast<TDataSet*>(dmLookUps->tblGLAccnt),
        static_cast<TDataSet*>(dmLookUps->tblGLAcSub1),
        static_cast<TDataSet*>(dmLookUps->tblGLAcSub2),
        static_cast<TDataSet*>(dmLookUps->tblGLAcSub3)})
    OpenIfClosed(lookup);

  // The payment header. It is the master of both the invoice list and the payment lines, so moving
  // to another payment moves those two with it.
  tblARPmt = NewCompanyTable(this, "ARPmt", kCompanySessionName, kCompanyDatabaseName);
  tblARPmt->SetName("tblARPmt");
  // CustomerNo and Address are not stored with the payment; tblARPmtCalcFields fills them from the
  // customer. The address is cut there to the 100 characters given here.
  AddSchemaFields(tblARPmt, "ARPmt", {{"CustomerNo", 10}, {"Address", 100}});
  AddCalcField(tblARPmt, "CurrencyIDofCustomer", ftInteger);
  AddCalcField(tblARPmt, "CurrencyIDofBank", ftInteger);
  // A required field stops the header from being posted while the cheque number is blank.
  tblARPmt->FieldByName("ChequeNo")->Required = true;
  tblARPmt->FieldByName("ChequeNo")->SetDisplayLabel("Cheque no.");
  if (auto* date = dynamic_cast<TDateTimeField*>(tblARPmt->FieldByName("PaymentDate")))
    date->DisplayFormat = "dd mmm yy";
  // A typed date takes its century by the program's two-digit year rule.
  tblARPmt->FieldByName("PaymentDate")->OnSetText = [](TField* f, const std::string& text) {
    // Text holding nothing but spaces and date separators, such as "  /  /  ", counts as an empty
    // date and clears the field instead of failing as a bad date.
    if (text.find_first_not_of(" /-.") == std::string::npos)
      f->Clear();
    else
      f->SetAsDateTime(StrToDateWindowed(text));
  };
  if (auto* amount = dynamic_cast<TFloatField*>(tblARPmt->FieldByName("ChequeAmount")))
    amount->DisplayFormat = "#,###,##0.00#";
  // Besides feeding the header boxes, this source links the detail tables to the payment, and its
  // OnDataChange event keeps the rest of the window in step through ShowState.
  dsARPmt = new TDataSource(this);
  dsARPmt->SetName("dsARPmt");
  dsARPmt->SetDataSet(tblARPmt);

  // The invoices of the payment's customer, linked by CustomerID. The table is read-only here: the
  // editor takes amounts and dates from an invoice but never writes to it.
  tblARInv = NewCompanyTable(this, "ARInv", kCompanySessionName, kCompanyDatabaseName);
  tblARInv->SetName("tblARInv");
  tblARInv->SetReadOnly(true);
  tblARInv->SetIndexName("CustomerIDInvoiceNo");
  tblARInv->SetMasterSource(dsARPmt);
  tblARInv->SetMasterFields("CustomerID");
  dsARInv = new TDataSource(this);
  dsARInv->SetDataSet(tblARInv);

  // The payment's lines, linked by PaymentID and ordered by the PaymentIDSeq index. This is the
  // table the grid edits.
  tblARInvPmt = NewCompanyTable(this, "ARInvPmt", kCompanySessionName, kCompanyDatabaseName);
  tblARInvPmt->SetName("tblARInvPmt");
  tblARInvPmt->SetIndexName("PaymentIDSeq");
  tblARInvPmt->SetMasterSource(dsARPmt);
  tblARInvPmt->SetMasterFields("PaymentID");
  AddSchemaFields(tblARInvPmt, "ARInvPmt",
                  {{"WriteOffGLAccount", 10},
                   {"AccountName", 50},
                   {"SubAccount1", 5},
                   {"SubAccount2", 5},
                   {"SubAccount3", 5},
                   {"SubAccount1Name", 12},
                   {"SubAccount2Name", 12},
                   {"SubAccount3Name", 12},
                   {"AccountNamewSubs", 89}});
  // The invoice is chosen by its number: the cell shows the line's invoice
  // number and a typed or picked number sets ARInvoiceID.
  AddCalcField(tblARInvPmt, "InvoiceNo", ftString, 10, TFieldKind::fkInternalCalc);
  // These fields belong to the invoice, not to the line. tblARInvPmtCalcFields fills them from the
  // line's ARInvoiceID, and they stay empty when that invoice is not found.
  AddCalcField(tblARInvPmt, "InvoiceDate", ftDate);
  AddCalcField(tblARInvPmt, "Owing", ftCurrency);
  AddCalcField(tblARInvPmt, "InvoiceAmount", ftCurrency);
  AddCalcField(tblARInvPmt, "DiscPC", ftFloat);
  AddCalcField(tblARInvPmt, "DiscDays", ftInteger);
  AddCalcField(tblARInvPmt, "DiscountAmount", ftCurrency);
  AddCalcField(tblARInvPmt, "DiscountDate", ftDate);
  tblARInvPmt->FieldByName("PaymentID")->Required = true;
  TField* invoice_no = tblARInvPmt->FieldByName("InvoiceNo");
  // The displayed number is looked up from ARInvoiceID each time, so it cannot drift from the
  // stored invoice. Without an invoice the cell is blank.
  invoice_no->OnGetText = [this](TField*, std::string& text, bool) {
    text = InvoiceOf(tblARInvPmt->FieldByName("ARInvoiceID")->Value()).InvoiceNo;
  };
  // Typing writes to ARInvoiceID rather than to this field, so a typed number passes the same
  // checks as any other change of invoice.
  invoice_no->OnSetText = [this](TField*, const std::string& text) { InvoiceNoSetText(text); };
  for (const char* name : {"Owing", "PaymentAmount", "DiscTakenAmount", "WriteOffAmount"})
    if (auto* amount = dynamic_cast<TFloatField*>(tblARInvPmt->FieldByName(name)))
      amount->DisplayFormat = "#,###,##0.00#";
  if (auto* date = dynamic_cast<TDateTimeField*>(tblARInvPmt->FieldByName("InvoiceDate")))
    date->DisplayFormat = "dd mmm yy";
  dsARInvPmt = new TDataSource(this);
  dsARInvPmt->SetName("dsARInvPmt");
  dsARInvPmt->SetDataSet(tblARInvPmt);

  // A second, read-only cursor over the same lines. The stored lines can be counted, walked and
  // copied through it without moving the grid's current line or disturbing an edit in progress.
  tblARInvPmt2 = NewCompanyTable(this, "ARInvPmt", kCompanySessionName, kCompanyDatabaseName);
  tblARInvPmt2->SetName("tblARInvPmt2");
  tblARInvPmt2->SetReadOnly(true);
  tblARInvPmt2->SetIndexName("PaymentIDSeq");
  // The company row supplies the default period and year for a new payment and the period windows
  // checked when the header is posted.
  tblCompany = CompanyRowFor(this);

  // Header: customer, cheque, bank, amount; date and period; address.
  NewBoxLabel(this, this, "Customer:", 8, 8, 70);
  // Not bound to a field: ShowState fills it with the customer's number, and a key typed in it
  // opens the customer search instead of changing the text.
  editCustomerNo = NewEdit(this, "editCustomerNo", 84, 8, 70, 22);
  editCustomerNo->SetMaxLength(10);
  cboCustomer = new TDBLookupComboBox(this);
  cboCustomer->SetName("cboCustomer");
  cboCustomer->SetParent(this);
  cboCustomer->SetDataSource(dsARPmt);
  cboCustomer->SetDataField("CustomerID");
  cboCustomer->SetListSource(dmLookUps->dsCustomer);
  cboCustomer->SetKeyField("CustomerID");
  cboCustomer->SetListField("CustomerName;CustomerNo");
  cboCustomer->SetBounds(158, 8, 220, 22);
  btnCustomer = AddButton(this, "btnCustomer", "...", 382, 8, 24);
  NewBoxLabel(this, this, "Cheque no.:", 420, 8, 70);
  editChequeNo = NewDBEdit(this, "editChequeNo", dsARPmt, "ChequeNo", 494, 8, 80);
  NewBoxLabel(this, this, "Bank:", 8, 38, 70);
  cboBank = new TDBLookupComboBox(this);
  cboBank->SetName("cboBank");
  cboBank->SetParent(this);
  cboBank->SetDataSource(dsARPmt);
  cboBank->SetDataField("BankID");
  cboBank->SetListSource(dmLookUps->dsBank);
  cboBank->SetKeyField("BankID");
  cboBank->SetListField("BankName");
  cboBank->SetDropDownRows(3);
  cboBank->SetBounds(84, 38, 294, 22);
  btnBank = AddButton(this, "btnBank", "...", 382, 38, 24);
  NewBoxLabel(this, this, "Amount:", 420, 38, 70);
  editChequeAmount = NewDBEdit(this, "editChequeAmount", dsARPmt, "ChequeAmount", 494, 38, 80);
  NewBoxLabel(this, this, "Date:", 8, 68, 70);
  editPaymentDate = NewDBEdit(this, "editPaymentDate", dsARPmt, "PaymentDate", 84, 68, 80);
  btnPaymentDate = AddButton(this, "btnPaymentDate", "...", 168, 68, 24);
  NewBoxLabel(this, this, "Period:", 200, 68, 46);
  editGLPeriod = NewDBEdit(this, "editGLPeriod", dsARPmt, "GLPeriod", 250, 68, 30);
  // A plain box rather than a bound one, because it shows four digits but is edited as two.
  // editGLYearExit writes the year back to GLYear.
  editGLYear = NewEdit(this, "editGLYear", 284, 68, 34, 22);
  lblPosted = NewBoxLabel(this, this, "POSTED", 420, 68, 70);
  lblPosted->SetFontBold(true);
  lblPosted->Widget()->setStyleSheet("color: red;");
  lblReconciled = NewBoxLabel(this, this, "Reconciled", 494, 68, 80);
  lblReconciled->Widget()->setStyleSheet("color: purple;");
  txtAddress = NewBoxLabel(this, this, "", 84, 94, 490);

  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetDataSource(dsARInvPmt);
  struct Col {
    const char* field;
    const char* title;
    int width;
  };
  // The order must match the kCol constants. Read-only flags, picker buttons, Enter and Delete all
  // address columns by those numbers, so a column added or moved here has to be moved there too.
  const Col columns[] = {{"InvoiceNo", "Invoice no.", 70},
                         {"InvoiceDate", "Date", 64},
                         {"Owing", "Owing", 72},
                         {"PaymentAmount", "Payment", 72},
                         {"DiscTakenAmount", "Discount", 60},
                         {"WriteOffAmount", "Write-Off", 60},
                         {"WriteOffGLAccount", "W/O GL Acct.", 76},
                         {"SubAccount1", "Sub1", 36},
                         {"SubAccount2", "Sub2", 36},
                         {"SubAccount3", "Sub3", 36},
                         {"AccountNamewSubs", "Name", 200}};
  int width = 0;
  for (const Col& c : columns) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(c.field);
    column->SetTitleCaption(c.title);
    column->SetWidth(c.width);
    width += c.width;
  }
  // Both cells come from the invoice and cannot be typed over, which is also why PaymentGridEnter
  // skips them.
  DBGrid1->Columns(kColInvoiceDate)->SetReadOnly(true);
  DBGrid1->Columns(kColOwing)->SetReadOnly(true);
  // The account, the three subaccounts and the name are chosen through searches, so each gets a
  // button that ends in DBGrid1EditButtonClick.
  for (int column = kColAccount; column <= kColName; ++column)
    DBGrid1->Columns(column)->SetButtonStyle(cbsEllipsis);
  TDBGridOptions grid_options = DBGrid1->Options();
  // Row selection has to be off for single cells to be edited. ShowState later switches dgEditing
  // on and off with the posted state.
  grid_options.Include(dgEditing).Include(dgTabs).Exclude(dgRowSelect);
  DBGrid1->SetOptions(grid_options);
  const int grid_top = 120;
  const int grid_height = 7 * (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) + 6;
  // The column widths add up to 782, so the grid is 662 wide and the last columns are reached by
  // scrolling.
  DBGrid1->SetBounds(8, grid_top, width - 120, grid_height);

  PopupMenu1 = new TPopupMenu(this);
  auto add_item = [this](const char* name, const char* caption) {
    auto* item = new TMenuItem(this);
    item->SetName(name);
    item->SetCaption(caption);
    PopupMenu1->Items()->Add(item);
    return item;
  };
  popOutstanding = add_item("popOutstanding", "Outstanding");
  // A payment starts with only outstanding invoices on offer. The mark alone filters nothing;
  // FormShow and popOutstandingClick turn it into the table's filter.
  popOutstanding->SetChecked(true);
  mnuNew = add_item("mnuNew", "New");
  mnuNew->SetShortCut(ShortCut(VK_INSERT, TShiftState{ssCtrl}));
  mnuDelete = add_item("mnuDelete", "Delete");
  mnuDelete->SetShortCut(ShortCut(VK_DELETE, TShiftState{ssCtrl}));
  popPayDiscNo = add_item("popPayDiscNo", "Pay + no discount");
  popPayDiscYes = add_item("popPayDiscYes", "Pay + take discount");
  popPayDiscIf = add_item("popPayDiscIf", "Pay + discount if eligible");
  popWriteOff = add_item("popWriteOff", "Write-off");
  DBGrid1->SetPopupMenu(PopupMenu1);
  PopupMenu1->AttachTo(DBGrid1->Widget());

  const int bottom = grid_top + grid_height + 8;
  // The buttons are placed from the grid's right edge: each is 75 wide with 4 between them, so the
  // offsets are 236, 157 and 78.
  btnOK = AddButton(this, "btnOK", "&OK", DBGrid1->Width() - 236, bottom, 75);
  btnCancel = AddButton(this, "btnCancel", "&Cancel", DBGrid1->Width() - 157, bottom, 75);
  btnHelp = AddButton(this, "btnHelp", "&Help", DBGrid1->Width() - 78, bottom, 75);
  SetClientSize(DBGrid1->Width() + 16, bottom + 33);
  // The year shows in full ("2027") when the box is left.
  FitBoxToDigits(editGLYear, 4);
  // A chosen customer's or bank's name shows whole: the column to their
  // right, the buttons, the grid and the window move along or grow.
  const int narrow = cboCustomer->Width();
  FitBoxColumnToFields({cboCustomer, cboBank});
  const int delta = cboCustomer->Width() - narrow;
  DBGrid1->SetWidth(DBGrid1->Width() + delta);
  SetClientSize(ClientWidth() + delta, ClientHeight());
  FitCaptions(this);

  // Created once the grid and both tables exist, and before any table is opened, because the
  // handlers set below call it without checking for null.
  document_ = std::make_unique<TDocumentEditor>(this, tblARPmt, tblARInvPmt, DBGrid1);
  // A new payment has no lines yet, so the running total starts at zero and line numbers at 1.
  tblARPmt->BeforeInsert = [this](TDataSet*) {
    FLinesTotal = Currency();
    document_->StartNumbersAt(1);
  };
  tblARPmt->OnNewRecord = [this](TDataSet* d) { tblARPmtNewRecord(d); };
  tblARPmt->BeforeEdit = [this](TDataSet* d) { tblARPmtBeforeEdit(d); };
  tblARPmt->BeforePost = [this](TDataSet* d) { tblARPmtBeforePost(d); };
  tblARPmt->OnCalcFields = [this](TDataSet* d) { tblARPmtCalcFields(d); };
  // OnValidate can refuse a new customer by throwing before it takes effect; OnChange runs
  // afterwards and picks a matching bank.
  tblARPmt->FieldByName("CustomerID")->OnValidate = [this](TField* f) { CustomerIDValidate(f); };
  tblARPmt->FieldByName("CustomerID")->OnChange = [this](TField* f) { CustomerIDChange(f); };
  tblARPmt->OnEditError = EditError;
  tblARInvPmt->OnEditError = EditError;
  tblARInvPmt->BeforeEdit = [this](TDataSet* d) { LineBeforeChange(d, kLineEdit); };
  tblARInvPmt->BeforeInsert = [this](TDataSet* d) { LineBeforeChange(d, kLineInsert); };
  tblARInvPmt->BeforeDelete = [this](TDataSet* d) { LineBeforeChange(d, kLineDelete); };
  // Ties a new line to the payment being edited. Without the PaymentID it would not belong to this
  // master record, and the field is required.
  tblARInvPmt->OnNewRecord = [this](TDataSet* d) {
    d->FieldByName("PaymentID")->SetValue(tblARPmt->FieldByName("PaymentID")->Value());
  };
  tblARInvPmt->BeforePost = [this](TDataSet* d) { tblARInvPmtBeforePost(d); };
  tblARInvPmt->AfterPost = [this](TDataSet* d) { tblARInvPmtAfterPost(d); };
  tblARInvPmt->AfterDelete = [this](TDataSet* d) { tblARInvPmtAfterDelete(d); };
  tblARInvPmt->OnCalcFields = [this](TDataSet* d) { tblARInvPmtCalcFields(d); };
  tblARInvPmt->FieldByName("ARInvoiceID")->OnValidate = [this](TField* f) {
    ARInvoiceIDValidate(f);
  };
  tblARInvPmt->FieldByName("ARInvoiceID")->OnChange = [this](TField* f) { ARInvoiceIDChange(f); };
  tblARInvPmt->FieldByName("WriteOffAmount")->OnChange = [this](TField* f) {
    WriteOffAmountChange(f);
  };
  // The second argument tells AccountValidate which list to check: 0 is the GL account, 1 to 3 are
  // the subaccounts.
  tblARInvPmt->FieldByName("WriteOffGLAccountID")->OnValidate = [this](TField* f) {
    AccountValidate(f, 0);
  };
  for (int i = 0; i < 3; ++i)
    tblARInvPmt->FieldByName(kSubFields[i])->OnValidate = [this, i](TField* f) {
      // `i` is captured by value, so each handler keeps its own number. One is added because list
      // 0 is the main account.
      AccountValidate(f, i + 1);
    };
  // Setting the handler does not switch filtering on; that is SetFiltered's job, in FormShow and
  // popOutstandingClick.
  tblARInv->SetOnFilterRecord([this](TDataSet* d, bool& a) { tblARInvFilterRecord(d, a); });
  // Runs on each change the header source reports, whether a new record, a new state or a new
  // field value, so no other code has to refresh the caption, labels and grid options.
  dsARPmt->OnDataChange = [this](TObject*, TField*) { ShowState(); };

  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };
  OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { FormKeyDown(s, k, sh); };
  DBGrid1->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { DBGrid1KeyDown(s, k, sh); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { DBGrid1KeyPress(s, k); };
  DBGrid1->OnDblClick = [this](TObject* s) { DBGrid1EditButtonClick(s); };
  DBGrid1->OnEditButtonClick = [this](TObject* s) { DBGrid1EditButtonClick(s); };
  DBGrid1->OnColEnter = [this](TObject*) {
    // The list is refilled on each entry to the column, since the customer or the Outstanding
    // filter may have changed since the last visit.
    if (DBGrid1->SelectedIndex() == kColInvoiceNo) FillInvoicePickList();
  };
  DBGrid1->OnEnter = [this](TObject*) {
    // The grid is always entered at the invoice number. The pick list is filled here as well,
    // because that column may already be the selected one.
    DBGrid1->SetSelectedIndex(kColInvoiceNo);
    FillInvoicePickList();
  };
  DBGrid1->OnExit = [this](TObject*) {
    // Goes back to the first line when the focus leaves, so the next visit starts at the top left.
    if (tblARInvPmt->Active() && !tblARInvPmt->IsEmpty()) tblARInvPmt->First();
    DBGrid1->SetSelectedIndex(kColInvoiceNo);
  };
  editCustomerNo->OnKeyPress = [this](TObject* s, char& k) { editCustomerNoKeyPress(s, k); };
  editCustomerNo->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) {
    editCustomerNoKeyDown(s, k, sh);
  };
  editCustomerNo->OnClick = [this](TObject*) { OpenCustomerSearch(0); };
  editCustomerNo->OnExit = [this](TObject* s) { editCustomerNoExit(s); };
  cboCustomer->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) {
    cboCustomerKeyDown(s, k, sh);
  };
  cboBank->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { cboBankKeyDown(s, k, sh); };
  editPaymentDate->OnKeyPress = [this](TObject* s, char& k) { editPaymentDateKeyPress(s, k); };
  HookCalendar(btnPaymentDate, editPaymentDate, [this](TObject* s) { btnPaymentDateClick(s); });
  editGLYear->OnExit = [this](TObject* s) { editGLYearExit(s); };
  // Shows the year in its short form for editing, such as "27" for 2027. ShowState leaves the box
  // alone while it has the focus, so this text stays.
  editGLYear->OnEnter = [this](TObject*) {
    const TField* year = tblARPmt->FieldByName("GLYear");
    editGLYear->SetText(year->IsNull() ? "" : TwoDigitYearText(year->AsInteger()));
  };
  // A single click on an account, subaccount or name cell opens its search without a hit on the
  // small button. In other columns DBGrid1EditButtonClick does nothing.
  DBGrid1->OnMouseUp = [this](TObject* s, TMouseButton button, TShiftState, int x, int y) {
    // Inside the data area, clear of the indicator and the scroll bar.
    if (button == mbLeft && x > 12 && x < DBGrid1->Width() - 21 && y > DBGrid1->DefaultRowHeight())
      DBGrid1EditButtonClick(s);
  };
  btnCustomer->OnClick = [this](TObject* s) { btnCustomerClick(s); };
  btnBank->OnClick = [this](TObject* s) { btnBankClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnHelp->OnClick = [this](TObject*) { Application->HelpContext(230); };
  popOutstanding->OnClick = [this](TObject* s) { popOutstandingClick(s); };
  mnuNew->OnClick = [this](TObject* s) { mnuNewClick(s); };
  mnuDelete->OnClick = [this](TObject* s) { mnuDeleteClick(s); };
  popPayDiscNo->OnClick = [this](TObject* s) { popPayDiscNoClick(s); };
  popPayDiscYes->OnClick = [this](TObject* s) { popPayDiscYesClick(s); };
  popPayDiscIf->OnClick = [this](TObject* s) { popPayDiscIfClick(s); };
  popWriteOff->OnClick = [this](TObject* s) { popWriteOffClick(s); };

  // The order counts: the company row is open before a payment can be added, and the master
  // tblARPmt opens before the tables linked to it. Filtering stays off until FormShow knows
  // whether the payment is posted.
  if (!tblCompany->Active()) tblCompany->Open();
  tblARPmt->Open();
  tblARInv->SetFiltered(false);
  tblARInv->Open();
  tblARInvPmt->Open();
  tblARInvPmt2->Open();
}

// Handlers come off before the tables close. Closing changes a table's state and data, and a
// handler that still ran would work on a window that is being taken apart.
TfrmARPayment::~TfrmARPayment() {
  dsARPmt->OnDataChange = nullptr;
  for (TMOVARITable* t : {tblARInvPmt, tblARPmt}) {
    t->BeforeInsert = t->BeforeEdit = t->BeforeDelete = t->BeforePost = nullptr;
    t->AfterPost = t->AfterDelete = t->OnNewRecord = nullptr;
    t->OnCalcFields = nullptr;
  }
  // The linked tables tblARInvPmt and tblARInv close before their master. Each close has its own
  // try block, so one failure does not keep the others open.
  for (TMOVARITable* t : {tblARInvPmt, tblARInv, tblARPmt, tblARInvPmt2}) {
    try {
      t->Close();
    } catch (...) {
      // closing a window must not fail on a table
    }
  }
}

// Insert runs BeforeInsert and then tblARPmtNewRecord, so the payment has its number, date and
// period before the window is shown.
void TfrmARPayment::NewPayment() {
  tblARPmt->Insert();
}

// Returns false when there is no such payment. The match must be exact, as no locate options are
// given.
bool TfrmARPayment::OpenPayment(int32_t payment_id) {
  if (!tblARPmt->Locate("PaymentID", Variant(payment_id), {})) return false;
  ShowState();
  return true;
}

// A posted payment shows its invoices unfiltered, since those it paid may have nothing left owing.
// For any other payment the Outstanding mark decides.
void TfrmARPayment::FormShow(TObject*) {
  const bool posted = IsTrue(tblARPmt, "Posted");
  tblARInv->SetFiltered(!posted && popOutstanding->Checked());
}

// ---- header -------------------------------------------------------------------------------------

void TfrmARPayment::tblARPmtNewRecord(TDataSet* d) {
  // The payment number is taken as soon as the record is begun, not when it is stored, so that
  // lines can carry it from the start.
  d->FieldByName("PaymentID")->SetAsInteger(TakeNextPaymentID());
  const TDateTime today = ClockToday();
  d->FieldByName("PaymentDate")->SetAsDateTime(today);
  d->FieldByName("Reconciled")->SetAsBoolean(false);
  d->FieldByName("Posted")->SetAsBoolean(false);
  tblCompany->First();
  int year = 0, month = 0, day = 0;
  DecodeDate(today, year, month, day);
  const int default_period = IntOf(tblCompany, "DefaultPeriodPP");
  const int default_year = IntOf(tblCompany, "DefaultPeriodYYYY");
  // Period and year fall back separately. With a default period of 0 and a default year of 2027, a
  // payment begun on 15 March gets period 3 of 2027.
  d->FieldByName("GLPeriod")->SetAsInteger(default_period >= 1 ? default_period : month);
  d->FieldByName("GLYear")->SetAsInteger(default_year >= 1 ? default_year : year);
}

// Runs when the header enters edit, which LineBeforeChange also triggers for a line. Stopping a
// posted payment here therefore covers header and lines alike; Abort ends the edit with no second
// message.
void TfrmARPayment::tblARPmtBeforeEdit(TDataSet* d) {
  if (IsTrue(d, "Posted")) {
    Application->MessageBox(kPostedPaymentRefusal, "", TMsgDlgType::mtInformation, mbOK);
    Abort();
  }
  // The running total starts from the stored cheque amount, not from a sum of the lines. Later
  // line changes are added to or taken from it, so it relies on a stored payment's amount agreeing
  // with its lines.
  FLinesTotal = OptAmount(d, "ChequeAmount").value_or(Currency());
  const int32_t id = IntOf(d, "PaymentID");
  document_->CountStoredLines(tblARInvPmt2, id);
  // Each invoice once per payment: the stored lines' invoices, kept up to
  // date as lines are stored and deleted.
  FLines.clear();
  // With the PaymentIDSeq index a one-part range selects all the lines of this payment. It is
  // cancelled after the loop so that later users of the table see it whole.
  tblARInvPmt2->SetRange({id}, {id});
  // Each entry pairs an invoice with the line's Seq. The Seq lets ARInvoiceIDValidate tell the
  // line being edited from the others.
  for (tblARInvPmt2->First(); !tblARInvPmt2->Eof(); tblARInvPmt2->Next())
    FLines.emplace_back(IntOf(tblARInvPmt2, "ARInvoiceID"), IntOf(tblARInvPmt2, "Seq"));
  tblARInvPmt2->CancelRange();
}

// Collects the header's values, lets CheckPaymentHeader judge them, and then carries out the
// verdict: focus, amount, and refusal or abandonment. A new rule belongs in that function; only
// the reading of fields and tables belongs here.
void TfrmARPayment::tblARPmtBeforePost(TDataSet* d) {
  TPaymentHeaderValues h;
  h.Posted = IsTrue(d, "Posted");
  const Variant bank_id = d->FieldByName("BankID")->Value();
  const Variant customer_id = d->FieldByName("CustomerID")->Value();
  h.HasBank = !bank_id.IsClear();
  h.HasCustomer = !customer_id.IsClear();
  if (h.HasBank) {
    // The bank's existence is looked up apart from its currency, because an empty currency could
    // mean either a missing bank or one without a currency.
    const Variant bank_currency = dmLookUps->tblBank->Lookup("BankID", bank_id, "CurrencyID");
    h.BankFound = !dmLookUps->tblBank->Lookup("BankID", bank_id, "BankID").IsClear();
    h.BankCurrencyID = bank_currency.IsClear() ? 0 : bank_currency.AsInteger();
  }
  if (h.HasCustomer) {
    const Variant currency =
        dmLookUps->tblCustomer->Lookup("CustomerID", customer_id, "CurrencyID");
    // Zero stands for no currency, both here and for the bank.
    h.CustomerCurrencyID = currency.IsClear() ? 0 : currency.AsInteger();
  }
  h.HasDate = !d->FieldByName("PaymentDate")->IsNull();
  if (!d->FieldByName("GLYear")->IsNull()) h.GLYear = IntOf(d, "GLYear");
  if (!d->FieldByName("GLPeriod")->IsNull()) h.GLPeriod = IntOf(d, "GLPeriod");
  h.HasLines = !tblARInvPmt->IsEmpty();
  h.ChequeAmount = OptAmount(d, "ChequeAmount");
  // The total kept up by the line handlers, so the lines need not be walked at each post.
  h.LinesTotal = FLinesTotal;
  tblCompany->First();
  // The rules ask their questions through these two callbacks and never touch the window
  // themselves. Anything but Yes to the second question counts as no.
  const THeaderCheck check = CheckPaymentHeader(
      h, ReadGLPeriodWindows(*tblCompany),
      {ConfirmGLPeriodWarning, [](const std::string& m) {
         return Application->MessageBox(m, "", TMsgDlgType::mtConfirmation, mbYesNo) == mrYes;
       }});
  // The focus moves before any exception is thrown, so the user is already at the box in question
  // when the message appears.
  switch (check.Focus) {
    case THeaderFocus::kBank:
      FocusControl(cboBank);
      break;
    case THeaderFocus::kCustomerNo:
      FocusControl(editCustomerNo);
      break;
    case THeaderFocus::kDate:
      FocusControl(editPaymentDate);
      break;
    case THeaderFocus::kYear:
      FocusControl(editGLYear);
      break;
    case THeaderFocus::kPeriod:
      FocusControl(editGLPeriod);
      break;
    case THeaderFocus::kGrid:
      FocusControl(DBGrid1);
      break;
    case THeaderFocus::kAmount:
      FocusControl(editChequeAmount);
      break;
    case THeaderFocus::kNone:
      break;
  }
  // Written before the outcome is tested, so an amount set by the rules stays in the record even
  // when the post is then stopped.
  if (check.SetChequeAmount) d->FieldByName("ChequeAmount")->SetAsCurrency(*check.SetChequeAmount);
  // A refusal carries a message to show. Abandoning is silent and simply leaves the record in
  // edit, unsaved.
  if (check.Outcome == TCheckOutcome::kRefused) throw Exception(check.Message);
  if (check.Outcome == TCheckOutcome::kAbandon) Abort();
}

// Only sets what it can find. With no customer, a closed lookup table or an unknown ID, the
// calculated fields are left empty.
void TfrmARPayment::tblARPmtCalcFields(TDataSet* d) {
  const Variant customer_id = d->FieldByName("CustomerID")->Value();
  TDataSet* customers = dmLookUps->tblCustomer;
  if (!customer_id.IsClear() && customers->Active()) {
    const Variant row =
        customers->Lookup("CustomerID", customer_id,
                          "CustomerNo;CurrencyID;AddressLine1;AddressLine2;City;StateProv;ZipCode");
    if (row.IsArray()) {
      d->FieldByName("CustomerNo")->SetAsString(VarToStr(row[0]));
      d->FieldByName("CurrencyIDofCustomer")->SetValue(row[1]);
      std::string address;
      for (int i = 2; i <= 6; ++i) {
        const std::string part = VarToStr(row[i]);
        if (part.empty()) continue;
        // Empty parts are skipped and leave no stray separator. Both address lines and the city
        // are joined with commas, the state and zip code with spaces: parts A, nothing, C, D and E
        // give "A, C D E".
        if (!address.empty()) address += i <= 4 ? ", " : " ";
        address += part;
      }
      d->FieldByName("Address")->SetAsString(address.substr(0, 100));
    }
  }
  const Variant bank_id = d->FieldByName("BankID")->Value();
  if (!bank_id.IsClear() && dmLookUps->tblBank->Active())
    d->FieldByName("CurrencyIDofBank")
        ->SetValue(dmLookUps->tblBank->Lookup("BankID", bank_id, "CurrencyID"));
}

// The lines refer to invoices of the current customer, so the customer cannot change or be cleared
// while lines exist. An empty choice counts as 0. The comparison is with customer_id_, which
// ShowState last set, and choosing the same customer again passes.
void TfrmARPayment::CustomerIDValidate(TField* f) {
  const int32_t chosen = f->IsNull() ? 0 : f->AsInteger();
  if (chosen == customer_id_) return;  // the same customer again changes nothing
  if (tblARInvPmt->Active() && !tblARInvPmt->IsEmpty()) throw Exception(kCustomerChangeRefused);
}

// Keeps the bank in the customer's currency. A bank that already matches stays; otherwise the
// first bank found with that currency is taken. If the customer has no currency or no bank
// matches, the current bank is left alone.
void TfrmARPayment::CustomerIDChange(TField* f) {
  if (f->IsNull()) return;
  const Variant currency = dmLookUps->tblCustomer->Lookup("CustomerID", f->Value(), "CurrencyID");
  TField* bank = tblARPmt->FieldByName("BankID");
  if (!bank->IsNull()) {
    const Variant bank_currency = dmLookUps->tblBank->Lookup("BankID", bank->Value(), "CurrencyID");
    if (!bank_currency.IsClear() && !currency.IsClear() &&
        bank_currency.AsInteger() == currency.AsInteger())
      return;
  }
  if (currency.IsClear()) return;
  TDataSet* banks = dmLookUps->tblBank;
  const Variant first = banks->Lookup("CurrencyID", currency, "BankID");
  if (!first.IsClear()) bank->SetValue(first);
}

// ---- lines --------------------------------------------------------------------------------------

TfrmARPayment::TInvoiceRow TfrmARPayment::InvoiceOf(const Variant& invoice_id) const {
  // An empty or unknown ID returns this row with Found false, so callers need not test for null
  // first.
  TInvoiceRow row;
  if (invoice_id.IsClear()) return row;
  const Variant v =
      tblARInv->Lookup("ARInvoiceID", invoice_id,
                       "InvoiceNo;InvoiceDate;InvoiceAmount;Owing;DiscPC;DiscDays;Posted");
  if (!v.IsArray()) return row;
  row.Found = true;
  row.InvoiceNo = VarToStr(v[0]);
  // Missing dates and numbers become zero and a missing Posted becomes false. Callers that must
  // tell "no invoice" from "nothing owing" check Found or the ID.
  row.InvoiceDate = v[1].IsClear() ? 0 : v[1].AsDateTime();
  row.InvoiceAmount = v[2].IsClear() ? Currency() : v[2].AsCurrency();
  row.Owing = v[3].IsClear() ? Currency() : v[3].AsCurrency();
  row.DiscPC = v[4].IsClear() ? 0 : v[4].AsDouble();
  row.DiscDays = v[5].IsClear() ? 0 : v[5].AsInteger();
  row.Posted = !v[6].IsClear() && v[6].AsBoolean();
  return row;
}

// Runs before a line is edited, added or deleted. It brings the header into edit and notes what
// the after-events need, because by then the old amount or the deleted line's Seq can no longer be
// read.
void TfrmARPayment::LineBeforeChange(TDataSet* d, int kind) {
  HeaderEdit();  // a posted payment refuses here
  // The payment before the edit; tblARInvPmtAfterPost takes it off the running total. A new line
  // has no earlier amount, so it starts from zero.
  if (kind == kLineEdit) FOldLineAmount = OptAmount(d, "PaymentAmount").value_or(Currency());
  if (kind == kLineInsert) FOldLineAmount = Currency();
  if (kind == kLineDelete) {
    // If the line is already being edited, the payment field may hold an unsaved figure. The
    // amount noted when the edit began is then the one to keep.
    if (d->State() == dsBrowse) FOldLineAmount = OptAmount(d, "PaymentAmount").value_or(Currency());
    FDeletedSeq = IntOf(d, "Seq");
  }
  // Copied once per editing session, before the first line change reaches the table. A later copy
  // would already contain the changes.
  if (!document_->LinesCopied()) {
    HourglassCursor wait;
    document_->TakeLineCopy(tblARInvPmt2, tblARPmt->FieldByName("PaymentID")->Value());
  }
}

void TfrmARPayment::tblARInvPmtBeforePost(TDataSet* d) {
  // Moving the focus to Cancel can make the grid try to store the line. Stopping here spares the
  // user checks and questions about a line being thrown away.
  if (btnCancel->Focused()) Abort();
  TPaymentLineValues line;
  const Variant invoice_id = d->FieldByName("ARInvoiceID")->Value();
  line.HasInvoice = !invoice_id.IsClear();
  // Without an invoice this is zero; HasInvoice tells the rules the difference.
  line.Owing = InvoiceOf(invoice_id).Owing;
  line.Payment = OptAmount(d, "PaymentAmount");
  line.Discount = OptAmount(d, "DiscTakenAmount");
  line.WriteOff = OptAmount(d, "WriteOffAmount");
  const Variant account = d->FieldByName("WriteOffGLAccountID")->Value();
  line.HasAccount = !account.IsClear();
  if (line.HasAccount)
    line.AccountFound =
        !dmLookUps->tblGLAccnt->Lookup("GLAccountID", account, "GLAccountID").IsClear();
  // Same order as kSubFields, so one index covers the field, its lookup table and the flags in
  // `line`.
  TMOVARITable* subs[3] = {dmLookUps->tblGLAcSub1, dmLookUps->tblGLAcSub2, dmLookUps->tblGLAcSub3};
  for (int i = 0; i < 3; ++i) {
    const Variant sub = d->FieldByName(kSubFields[i])->Value();
    line.HasSub[i] = !sub.IsClear();
    if (line.HasSub[i])
      line.SubFound[i] = !subs[i]->Lookup("SubAccountID", sub, "SubAccountID").IsClear();
  }
  // The rules get two kinds of question: a Yes/No one, where No puts the focus back in the grid,
  // and a warning where only OK goes on.
  const TLineCheck check = CheckPaymentLine(
      line, {[this](const std::string& m) {
               const bool yes =
                   Application->MessageBox(m, "", TMsgDlgType::mtConfirmation, mbYesNo) == mrYes;
               if (!yes) FocusControl(DBGrid1);
               return yes;
             },
             [](const std::string& m) {
               return Application->MessageBox(m, "Warning", TMsgDlgType::mtWarning, mbOKCancel,
                                              mbCancel) == mrOk;
             }});
  // Setting the amount runs WriteOffAmountChange, which may fill in the default account or, for
  // zero, clear the account and subaccounts.
  if (check.SetWriteOff) d->FieldByName("WriteOffAmount")->SetAsCurrency(*check.SetWriteOff);
  // A negative column means there is none to point at. The cursor stays where it is when the line
  // is going to be stored.
  if (check.Column >= 0 && check.Outcome != TCheckOutcome::kStore) FocusColumn(check.Column);
  if (check.Outcome == TCheckOutcome::kRefused) throw Exception(check.Message);
  if (check.Outcome == TCheckOutcome::kAbandon) Abort();
  // Comes last, so a line that was refused or abandoned is never given a number.
  document_->NumberLine(d);
}

void TfrmARPayment::tblARInvPmtAfterPost(TDataSet* d) {
  tblARInvPmt->FlushBuffers();
  // Adds the new payment and removes the old. With a total of 500.00, changing a line from 100.00
  // to 80.00 gives 80 + 500 - 100 = 480.00; for a new line the old amount is zero.
  FLinesTotal = OptAmount(d, "PaymentAmount").value_or(Currency()) + FLinesTotal - FOldLineAmount;
  FOldLineAmount = Currency();
  const int32_t seq = IntOf(d, "Seq");
  const int32_t invoice = IntOf(d, "ARInvoiceID");
  // The line is found by Seq, not by invoice, because the edit may have changed the invoice. A new
  // line is added; an existing one gets its new invoice.
  auto it = std::find_if(FLines.begin(), FLines.end(), [seq](auto& l) { return l.second == seq; });
  if (it == FLines.end())
    FLines.emplace_back(invoice, seq);
  else
    it->first = invoice;
}

void TfrmARPayment::tblARInvPmtAfterDelete(TDataSet*) {
  tblARInvPmt->FlushBuffers();
  // Uses the amount noted by LineBeforeChange, since the deleted record is no longer current.
  FLinesTotal -= FOldLineAmount;
  // With no lines left the total is set to exactly zero, whatever figure it started from in
  // tblARPmtBeforeEdit.
  if (tblARInvPmt->IsEmpty()) FLinesTotal = Currency();
  FOldLineAmount = Currency();
  // Releases the deleted line's invoice, so it can be chosen again on another line.
  std::erase_if(FLines, [this](auto& l) { return l.second == FDeletedSeq; });
}

void TfrmARPayment::tblARInvPmtCalcFields(TDataSet* d) {
  const TInvoiceRow invoice = InvoiceOf(d->FieldByName("ARInvoiceID")->Value());
  // For an unknown invoice the fields stay empty, so the grid shows blanks rather than zeros.
  if (invoice.Found) {
    d->FieldByName("InvoiceDate")->SetAsDateTime(invoice.InvoiceDate);
    d->FieldByName("Owing")->SetAsCurrency(invoice.Owing);
    d->FieldByName("InvoiceAmount")->SetAsCurrency(invoice.InvoiceAmount);
    d->FieldByName("DiscPC")->SetAsFloat(invoice.DiscPC);
    d->FieldByName("DiscDays")->SetAsInteger(invoice.DiscDays);
    // The discount amount and the discount date are each optional; one that does not apply leaves
    // its field empty.
    if (auto amount = InvoiceDiscountAmount(invoice.InvoiceAmount, invoice.DiscPC))
      d->FieldByName("DiscountAmount")->SetAsCurrency(*amount);
    if (auto date = InvoiceDiscountDate(invoice.InvoiceDate, invoice.DiscDays, invoice.DiscPC))
      d->FieldByName("DiscountDate")->SetAsDateTime(*date);
  }
  std::string name;
  const Variant account = d->FieldByName("WriteOffGLAccountID")->Value();
  if (!account.IsClear()) {
    const Variant row =
        dmLookUps->tblGLAccnt->Lookup("GLAccountID", account, "GLAccount;AccountName");
    if (row.IsArray()) {
      d->FieldByName("WriteOffGLAccount")->SetAsString(VarToStr(row[0]));
      name = VarToStr(row[1]);
      d->FieldByName("AccountName")->SetAsString(name);
    }
  }
  TMOVARITable* subs[3] = {dmLookUps->tblGLAcSub1, dmLookUps->tblGLAcSub2, dmLookUps->tblGLAcSub3};
  std::string sub_names[3];
  // An empty or unknown subaccount is skipped by itself; the others still show. The names are
  // collected for the combined text in the Name column.
  for (int i = 0; i < 3; ++i) {
    const Variant sub = d->FieldByName(kSubFields[i])->Value();
    if (sub.IsClear()) continue;
    const Variant row = subs[i]->Lookup("SubAccountID", sub, "SubAccount;SubAccountName");
    if (!row.IsArray()) continue;
    const std::string n = std::to_string(i + 1);
    d->FieldByName("SubAccount" + n)->SetAsString(VarToStr(row[0]));
    sub_names[i] = VarToStr(row[1]);
    d->FieldByName("SubAccount" + n + "Name")->SetAsString(sub_names[i]);
  }
  d->FieldByName("AccountNamewSubs")->SetAsString(AccountNameWithSubs(name, sub_names));
}

void TfrmARPayment::ARInvoiceIDValidate(TField* f) {
  if (f->IsNull()) return;
  const TInvoiceRow invoice = InvoiceOf(f->Value());
  const int32_t id = f->AsInteger();
  const int32_t seq = IntOf(tblARInvPmt, "Seq");
  const bool other_line = std::any_of(FLines.begin(), FLines.end(),
                                      [&](auto& l) { return l.first == id && l.second != seq; });
  const std::string refusal = InvoiceChoiceRefusal(invoice.InvoiceNo, invoice.Posted, other_line);
  if (!refusal.empty()) throw Exception(refusal);
}

// Choosing an invoice fills the line's amounts at once, the same way as "Pay + discount if
// eligible". Clearing the invoice leaves the amounts as they are.
void TfrmARPayment::ARInvoiceIDChange(TField* f) {
  if (f->IsNull()) return;
  ApplyAction(TPayAction::kDiscountIf);
}

// Keeps the write-off account in step with the amount. No write-off means no account or
// subaccounts; a write-off without an account gets the default of the customer's currency, if
// there is one.
void TfrmARPayment::WriteOffAmountChange(TField* f) {
  const bool zero = f->IsNull() || f->AsCurrency() == Currency();
  TField* account = tblARInvPmt->FieldByName("WriteOffGLAccountID");
  if (zero) {
    account->Clear();
    for (const char* sub : kSubFields) tblARInvPmt->FieldByName(sub)->Clear();
    return;
  }
  // An account already on the line is kept, so changing the write-off amount does not replace the
  // user's choice.
  if (!account->IsNull()) return;
  const Variant currency = tblARPmt->FieldByName("CurrencyIDofCustomer")->Value();
  if (currency.IsClear()) return;
  OpenIfClosed(dmLookUps->tblCurrency);
  const Variant dflt =
      dmLookUps->tblCurrency->Lookup("CurrencyID", currency, "DfltWriteOffGLAccountID");
  // Setting the account passes through AccountValidate like a typed one, so an unknown or
  // suspended default is refused too.
  if (!dflt.IsClear()) account->SetValue(dflt);
}

// Throws to refuse an account that is missing or suspended. An empty value or zero passes, so
// clearing is always possible, and an empty Suspended flag counts as not suspended.
void TfrmARPayment::AccountValidate(TField* f, int list) {
  if (f->IsNull() || f->AsInteger() == 0) return;
  if (list == 0) {
    const Variant suspended = dmLookUps->tblGLAccnt->Lookup("GLAccountID", f->Value(), "Suspended");
    if (dmLookUps->tblGLAccnt->Lookup("GLAccountID", f->Value(), "GLAccountID").IsClear())
      throw Exception(kPaymentAccountNotFound);
    if (!suspended.IsClear() && suspended.AsBoolean())
      throw Exception("GL Account has been suspended");
    return;
  }
  TMOVARITable* subs[3] = {dmLookUps->tblGLAcSub1, dmLookUps->tblGLAcSub2, dmLookUps->tblGLAcSub3};
  TMOVARITable* table = subs[list - 1];
  if (table->Lookup("SubAccountID", f->Value(), "SubAccountID").IsClear())
    throw Exception(kPaymentSubAccountNotFound);
  const Variant suspended = table->Lookup("SubAccountID", f->Value(), "Suspended");
  if (!suspended.IsClear() && suspended.AsBoolean())
    throw Exception("Subaccount has been suspended");
}

void TfrmARPayment::tblARInvFilterRecord(TDataSet* d, bool& Accept) {
  const TField* owing = d->FieldByName("Owing");
  // Any amount other than zero counts as outstanding, negative ones included; an empty amount does
  // not.
  const bool open = !owing->IsNull() && owing->AsCurrency() != Currency();
  // The current line's own invoice passes even when nothing is owing on it, so its number and
  // amounts can still be looked up while filtering is on.
  const bool current =
      tblARInvPmt->Active() && !tblARInvPmt->FieldByName("ARInvoiceID")->IsNull() &&
      tblARInvPmt->FieldByName("ARInvoiceID")->AsInteger() == IntOf(d, "ARInvoiceID");
  Accept = open || current;
}

void TfrmARPayment::FillInvoicePickList() {
  TStringList* list = DBGrid1->Columns(kColInvoiceNo)->PickList();
  list->Clear();
  if (!tblARInv->Active()) return;
  // Walks the table through its current filter and leaves it at the end, so code that runs after
  // this must not count on tblARInv's position.
  for (tblARInv->First(); !tblARInv->Eof(); tblARInv->Next())
    list->Add(tblARInv->FieldByName("InvoiceNo")->AsString());
}

// Turns a typed or picked number into an ARInvoiceID. Setting the ID runs ARInvoiceIDValidate and
// then ARInvoiceIDChange, which fills in the amounts. An unknown number throws and leaves the
// line's invoice unchanged.
void TfrmARPayment::InvoiceNoSetText(const std::string& text) {
  TField* invoice = tblARInvPmt->FieldByName("ARInvoiceID");
  if (text.empty()) {
    invoice->Clear();
    return;
  }
  const Variant id = tblARInv->Lookup("InvoiceNo", text, "ARInvoiceID");
  if (id.IsClear()) throw Exception("Invoice '" + text + "' not found");
  invoice->SetValue(id);
}

void TfrmARPayment::LineEdit() {
  EditLine(tblARInvPmt);
}

// Shared by the four payment menu items and by the choice of an invoice. It reads the invoice,
// lets ApplyPayAction work out the amounts, and writes all three, so amounts typed earlier are
// replaced or cleared.
void TfrmARPayment::ApplyAction(TPayAction action) {
  LineEdit();
  TDataSet* d = tblARInvPmt;
  const TInvoiceRow invoice = InvoiceOf(d->FieldByName("ARInvoiceID")->Value());
  const TField* date = tblARPmt->FieldByName("PaymentDate");
  // Eligibility is judged by the payment's own date, not today's. An empty date is passed on as no
  // date.
  const TPayAmounts amounts = ApplyPayAction(
      action, invoice.Owing, InvoiceDiscountAmount(invoice.InvoiceAmount, invoice.DiscPC),
      InvoiceDiscountDate(invoice.InvoiceDate, invoice.DiscDays, invoice.DiscPC),
      date->IsNull() ? std::nullopt : std::optional<TDateTime>(date->AsDateTime()));
  SetOptAmount(d, "PaymentAmount", amounts.Payment);
  SetOptAmount(d, "DiscTakenAmount", amounts.Discount);
  // Raises WriteOffAmountChange, which fills or clears the write-off account to suit the new
  // amount.
  SetOptAmount(d, "WriteOffAmount", amounts.WriteOff);
}

void TfrmARPayment::popPayDiscNoClick(TObject*) {
  ApplyAction(TPayAction::kNoDiscount);
}
void TfrmARPayment::popPayDiscYesClick(TObject*) {
  ApplyAction(TPayAction::kTakeDiscount);
}
void TfrmARPayment::popPayDiscIfClick(TObject*) {
  ApplyAction(TPayAction::kDiscountIf);
}
void TfrmARPayment::popWriteOffClick(TObject*) {
  ApplyAction(TPayAction::kWriteOff);
}

// Uses the same condition as FormShow, so a posted payment stays unfiltered whatever the mark
// says.
void TfrmARPayment::popOutstandingClick(TObject*) {
  popOutstanding->SetChecked(!popOutstanding->Checked());
  tblARInv->SetFiltered(popOutstanding->Checked() && !IsTrue(tblARPmt, "Posted"));
}

void TfrmARPayment::mnuNewClick(TObject*) {
  document_->NewLine(kColInvoiceNo);
}

void TfrmARPayment::mnuDeleteClick(TObject*) {
  document_->DeleteLine();
}

// The focus comes first: entering the grid runs its OnEnter handler, which selects the invoice
// column and would undo a column set earlier.
void TfrmARPayment::FocusColumn(int column) {
  FocusControl(DBGrid1);
  DBGrid1->SetSelectedIndex(column);
}

// ---- OK, Cancel, closing ------------------------------------------------------------------------

void TfrmARPayment::btnOKClick(TObject*) {
  // No checks are made here. They run in the tables' BeforePost handlers, so a record stored in
  // another way, such as by Enter in the grid, meets the same rules.
  document_->Save(nullptr, nullptr, kARPaymentsWindow, "PaymentID");
}

void TfrmARPayment::btnCancelClick(TObject*) {
  document_->Cancel();
}

void TfrmARPayment::FormClose(TObject*, TCloseAction& Action) {
  // Closing is given the same save and cancel actions as the two buttons, so all three ways out
  // behave alike.
  document_->Close(
      Action, [this] { btnOKClick(this); }, [this] { btnCancelClick(this); },
      TMsgDlgType::mtWarning);
}

// ---- display ------------------------------------------------------------------------------------

void TfrmARPayment::ShowState() {
  // The header source may report changes while its table is closed, when there are no field values
  // to read.
  if (!tblARPmt->Active()) return;
  SetCaption(
      PaymentCaption(tblARPmt->State() == dsInsert, tblARPmt->FieldByName("ChequeNo")->AsString()));
  const bool posted = IsTrue(tblARPmt, "Posted");
  // Remembers the customer as last shown; CustomerIDValidate compares a new choice with it.
  customer_id_ = IntOf(tblARPmt, "CustomerID");
  // A box being used is not overwritten. editCustomerNoExit puts the stored number back when it is
  // left.
  if (!editCustomerNo->Focused())
    editCustomerNo->SetText(tblARPmt->FieldByName("CustomerNo")->AsString());
  editCustomerNo->SetReadOnly(posted);
  lblPosted->SetVisible(posted);
  lblReconciled->SetVisible(IsTrue(tblARPmt, "Reconciled"));
  // A posted payment loses the line menu, and cell editing is switched off below. This is for
  // display only; the actual refusal comes from tblARPmtBeforeEdit.
  DBGrid1->SetPopupMenu(posted ? nullptr : PopupMenu1);
  TDBGridOptions options = DBGrid1->Options();
  if (posted)
    options.Exclude(dgEditing).Exclude(dgAlwaysShowEditor);
  else
    options.Include(dgEditing);
  DBGrid1->SetOptions(options);
  const bool customer = !tblARPmt->FieldByName("CustomerID")->IsNull();
  txtAddress->SetCaption(customer ? tblARPmt->FieldByName("Address")->AsString() : "");
  // The year shows four digits and is edited as two.
  if (!editGLYear->Focused()) {
    const TField* year = tblARPmt->FieldByName("GLYear");
    editGLYear->SetText(year->IsNull() ? "" : std::to_string(year->AsInteger()));
  }
}

// ---- keys ---------------------------------------------------------------------------------------

void TfrmARPayment::GridEnter() {
  // Reads the line's write-off state, asks PaymentGridEnter for the next cell, and stores the line
  // first if that cell is on another line.
  const int column = DBGrid1->SelectedIndex();
  const TField* write_off = tblARInvPmt->FieldByName("WriteOffAmount");
  const bool has_write_off = !write_off->IsNull() && write_off->AsCurrency() != Currency();
  const bool has_account = !tblARInvPmt->FieldByName("WriteOffGLAccountID")->IsNull();
  const TGridStep step = PaymentGridEnter(column, has_write_off, has_account);
  if (step.NextLine) {
    // If the rules stop the line, Post throws and the cursor stays on it. Moving on happens only
    // after a successful post, or when nothing was changed.
    if (InEdit(tblARInvPmt)) tblARInvPmt->Post();
    tblARInvPmt->Next();
    // Enter on the last line starts a new one.
    if (tblARInvPmt->Eof()) tblARInvPmt->Append();
  }
  DBGrid1->SetSelectedIndex(step.Column);
}

// KeyPreview lets the form see Enter before its controls do. In the header Enter is left to the
// document editor; in the grid it is used up here and moves by GridEnter.
void TfrmARPayment::FormKeyPress(TObject*, char& Key) {
  if (Key != '\r') return;
  if (!document_->InGrid()) {
    document_->HeaderEnter(Key, editCustomerNo, editChequeNo);
    return;
  }
  Key = 0;
  GridEnter();
}

void TfrmARPayment::FormKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  // A posted payment's own refusal answers a new line there.
  if (document_->PageDown(Key, Shift, false, kColInvoiceNo)) return;
  // Only plain Delete clears a cell. Ctrl+Delete is the menu's shortcut for deleting the whole
  // line and must get through.
  if (Key == VK_DELETE && document_->InGrid() && !Shift.Contains(ssCtrl)) {
    const int column = DBGrid1->SelectedIndex();
    // In the invoice and amount columns the key is not touched, so it keeps its normal meaning
    // there.
    if (column < kColAccount) return;
    Key = 0;
    LineEdit();
    // Delete on the account clears the account only, on Sub2 that subaccount only, and on the name
    // the account and all three subaccounts, since the name is made up of them all.
    if (column == kColAccount || column == kColName)
      tblARInvPmt->FieldByName("WriteOffGLAccountID")->Clear();
    for (int i = 0; i < 3; ++i)
      if (column == kColSub1 + i || column == kColName)
        tblARInvPmt->FieldByName(kSubFields[i])->Clear();
  }
}

void TfrmARPayment::DBGrid1KeyDown(TObject*, TKey& Key, TShiftState Shift) {
  document_->ShiftTabToHeader(Key, Shift, kColInvoiceNo, editGLYear);
}

void TfrmARPayment::DBGrid1KeyPress(TObject*, char& Key) {
  const int column = DBGrid1->SelectedIndex();
  if (column < kColAccount) return;
  if (Key == '\n') {
    Key = 0;
    return;
  }
  // Control characters such as Backspace, Tab and Escape keep their usual effect. The cast is
  // needed because a plain char may be signed, and letters above 127 would then be negative and
  // pass for control characters.
  if (static_cast<unsigned char>(Key) <= 27) return;
  // The key is saved before it is cleared. Clearing keeps it out of the cell, and the saved copy
  // starts the search with what the user typed.
  const char key = Key;
  Key = 0;
  if (column == kColAccount || column == kColName)
    OpenAccountSearch(key, column == kColName);
  else
    OpenSubAccountSearch(column - kColSub1 + 1, key);
}

// Serves the cell button, a double click and a single click. The key is 0 because nothing was
// typed, and columns without a search are ignored.
void TfrmARPayment::DBGrid1EditButtonClick(TObject*) {
  const int column = DBGrid1->SelectedIndex();
  if (column == kColAccount || column == kColName)
    OpenAccountSearch(0, column == kColName);
  else if (column >= kColSub1 && column <= kColSub3)
    OpenSubAccountSearch(column - kColSub1 + 1, 0);
}

// Nothing is typed into the box itself. Escape puts the stored number back, Ctrl+Enter opens the
// search empty, and any printable key opens it with that character.
void TfrmARPayment::editCustomerNoKeyPress(TObject*, char& Key) {
  if (Key == '\x1b') {
    Key = 0;
    editCustomerNo->SetText(tblARPmt->FieldByName("CustomerNo")->AsString());
    return;
  }
  if (Key == '\n') {
    Key = 0;
    OpenCustomerSearch(0);
    return;
  }
  if (static_cast<unsigned char>(Key) <= 27) return;
  const char key = Key;
  Key = 0;
  OpenCustomerSearch(key);
}

void TfrmARPayment::editCustomerNoKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  Key = 0;
  // HeaderEdit comes first so that a posted payment refuses. Clearing the customer then passes
  // through CustomerIDValidate, which refuses while the payment has lines.
  HeaderEdit();
  tblARPmt->FieldByName("CustomerID")->Clear();
}

// Whatever is in the box, leaving it brings back the number of the customer actually on the
// payment.
void TfrmARPayment::editCustomerNoExit(TObject*) {
  editCustomerNo->SetText(tblARPmt->FieldByName("CustomerNo")->AsString());
}

void TfrmARPayment::cboCustomerKeyDown(TObject* Sender, TKey& Key, TShiftState Shift) {
  editCustomerNoKeyDown(Sender, Key, Shift);
}

// Like the customer box, but the bank can be cleared even when the payment has lines.
void TfrmARPayment::cboBankKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  Key = 0;
  HeaderEdit();
  tblARPmt->FieldByName("BankID")->Clear();
}

void TfrmARPayment::editPaymentDateKeyPress(TObject*, char& Key) {
  // HeaderEdit is handed over as a callback, so a date changed by key is subject to the same
  // posted check as any other header change.
  StepDateKey(tblARPmt->FieldByName("PaymentDate"), Key, [this] { HeaderEdit(); });
}

void TfrmARPayment::editGLYearExit(TObject*) {
  TField* stored = tblARPmt->FieldByName("GLYear");
  const std::string text = editGLYear->Text();
  // The stored year matches in either form: for 2027 both "27" and "2027" count as unchanged.
  // Merely passing through the box therefore does not put the payment into edit.
  const bool same = stored->IsNull() ? text.empty()
                                     : text == TwoDigitYearText(stored->AsInteger()) ||
                                           text == std::to_string(stored->AsInteger());
  if (!same) {
    const std::optional<int> year = TwoDigitYear(text, kPeriodYearInvalid);
    HeaderEdit();
    // An empty result clears the year, which the header check then sees as missing.
    if (year)
      stored->SetAsInteger(*year);
    else
      stored->Clear();
  }
  // Left, the box shows the year's four digits again, changed or not.
  editGLYear->SetText(stored->IsNull() ? "" : std::to_string(stored->AsInteger()));
}

// ---- pickers ------------------------------------------------------------------------------------

void TfrmARPayment::btnPaymentDateClick(TObject*) {
  ChooseDate(this, "Payment Date", editPaymentDate, tblARPmt->FieldByName("PaymentDate"),
             [this] { HeaderEdit(); });
}

// Resets the search window, shows it, and sets the payment's customer only if one was chosen.
// `key` is the character that opened it, or 0 for a click or Ctrl+Enter.
void TfrmARPayment::OpenCustomerSearch(char key) {
  TfrmCustomerSearch* search;
  {
    // The inner block ends the wait cursor before the search is shown to the user.
    HourglassCursor wait;
    search = CustomerSearch();
    search->SetBorderStyle(TFormBorderStyle::bsToolWindow);
    search->SetCaption("Customer");
    // The filter, base filter and index are set each time, so the search starts with the full list
    // in number order whatever it was last used for.
    search->tblCustomer->SetFiltered(false);
    search->BaseFilter.clear();
    if (search->tblCustomer->IndexName() != "CustomerNo")
      search->tblCustomer->SetIndexName("CustomerNo");
    // Suspended customers can be chosen for a payment.
    search->AllowSuspended = true;
    // Opened by a click or Ctrl+Enter: the invoice list's current customer.
    int customer = IntOf(tblARPmt, "CustomerID");
    if (key == 0)
      customer = tblARInv->Active() && !tblARInv->IsEmpty() ? IntOf(tblARInv, "CustomerID") : 0;
    search->SetCustomer(customer);
    search->ReplayKey = key;
  }
  if (!ShowBoxSearch({search, search->tblCustomer, "CustomerNo", false, key, "Customer not found"},
                     editCustomerNo))
    return;
  // The header enters edit only after a choice, so opening the search and leaving it changes
  // nothing.
  HeaderEdit();
  // Runs CustomerIDValidate, which may still refuse, and then CustomerIDChange, which may switch
  // the bank.
  tblARPmt->FieldByName("CustomerID")->SetAsInteger(search->GetCustomerID());
}

void TfrmARPayment::btnCustomerClick(TObject*) {
  if (!CheckUserAccess("Customers", "Customers")) return;
  TForm* form;
  {
    HourglassCursor wait;
    form = FindOrCreateWindow(kCustomersWindow);
    // Without a window there is nothing to show, so the function ends quietly.
    if (form == nullptr) return;
    // The whole list, with the dialog's old choices forgotten.
    if (auto* dialog =
            dynamic_cast<TFilterWindow*>(Application->FindForm(kCustomersFilterWindow))) {
      try {
        dialog->btnResetClick(nullptr);
      } catch (...) {
        // a failed reset leaves the dialog's old choices; the list is unfiltered anyway
      }
    }
    // The filter is lifted so that LocateKey below can reach the payment's customer even if the
    // list had been narrowed.
    if (auto* list = dynamic_cast<TTableListWindow*>(form)) {
      list->FilterItem()->SetChecked(false);
      list->ListTable()->SetFiltered(false);
    }
  }
  ShowFound(form);
  if (auto* browse = dynamic_cast<TBrowseWindow*>(form))
    browse->LocateKey(tblARPmt->FieldByName("CustomerID")->Value());
}

void TfrmARPayment::btnBankClick(TObject*) {
  // The bank list belongs to banking; it is found by its component name.
  BrowseWindow("frmBanks", "Banks", "Banks", tblARPmt->FieldByName("BankID")->Value());
}

void TfrmARPayment::OpenAccountSearch(char key, bool by_name) {
  // The choice goes into the line's account field, where AccountValidate checks it. `by_name` is
  // set when the search was opened from the Name column.
  ChooseLineAccount(DBGrid1, tblARInvPmt, "WriteOffGLAccountID", key, by_name,
                    kPaymentAccountNotFound);
}

// `list` runs from 1 to 3, one ahead of the index into kSubFields: column Sub2 gives list 2 and
// the field at index 1.
void TfrmARPayment::OpenSubAccountSearch(int list, char key) {
  ChooseLineSubAccount(DBGrid1, tblARInvPmt, list, kSubFields[list - 1], key,
                       kPaymentSubAccountNotFound);
}

}  // namespace kt7
