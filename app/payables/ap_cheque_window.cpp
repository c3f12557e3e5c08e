// The cheque editor (see ap_cheque_window.h).
#include "app/payables/ap_cheque_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "app/common/company_tables.h"
#include "app/common/drilldown.h"
#include "app/common_ui/document_lines.h"
#include "app/common_ui/vendor_search.h"
#include "app/payables/ap_cheque_rules.h"
#include "app/payables/ap_cheque_run.h"
#include "app/payables/ap_invoice_window.h"
#include "app/payables/ap_list_support.h"
#include "app/payables/banks.h"
#include "app/payables/vendors.h"
#include "app/payables/vendors_filter.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/document_editor.h"
#include "app/shell/edit_error.h"
#include "app/shell/field_values.h"
#include "app/shell/gl_period.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/users.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

// The part after the semicolon is for negative amounts: 1234.5 shows as 1,234.50 and -1234.5 as
// (1,234.50). A third decimal appears only when there is one.
constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";
constexpr int kHelpContext = 130;
// Index from 0 of PaymentAmount in the column list of the constructor. A column added or moved
// ahead of it there must change this number too, since the Enter key and the payment check both
// jump to it.
constexpr int kPaymentColumn = 6;

// `top` is that of the box beside the label; 4 pixels lower brings the 16-high text near the
// middle of a 22-high box.
TLabel* AddLabel(TForm* form, const char* caption, int left, int top, int width) {
  return NewLabel(form, "", caption, left, top + 4, width, 16);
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

// An empty amount counts as zero, so the sums and comparisons below need no null test of their
// own.
Currency MoneyOf(TDataSet* d, const char* field) {
  const TField* f = d->FieldByName(field);
  return f->IsNull() ? Currency() : f->AsCurrency();
}

// `size` is the width of a panel at the left or right and the height of one at the top or bottom;
// the alignment sets the other measure.
TPanel* NewPanel(TForm* form, const char* name, TAlign align, int size) {
  auto* panel = new TPanel(form);
  panel->SetName(name);
  panel->SetParent(form);
  panel->SetBevelOuter(TPanelBevel::bvNone);
  panel->SetAlign(align);
  if (align == TAlign::alLeft || align == TAlign::alRight)
    panel->SetWidth(size);
  else
    panel->SetHeight(size);
  return panel;
}

// The 1 keeps the slashes in the text and the underscore stands for a place not typed, so an empty
// date comes back as blanks and separators, which OnSetText of ChequeDate has to recognise.
constexpr char kDateMask[] = "!99/99/99;1;_";

// An empty date becomes 0, which APDefaultPayment takes as an invoice without a discount date.
TDateTime DateOf(TDataSet* d, const char* field) {
  const TField* f = d->FieldByName(field);
  return f->IsNull() ? 0 : f->AsDateTime();
}

}  // namespace

// Builds the window in an order that matters: tables and their fields while closed, then the
// header controls, the panels that take them over, the grid, the sizes measured from all of these,
// the event handlers, and last the opening of the tables, whose first data events already need the
// rest.
TfrmAPCheque::TfrmAPCheque(TComponent* owner) : TForm(owner) {
  SetName(UniqueWindowName(kAPChequeWindow));
  SetCaption("AP Cheque");
  SetHelpContext(kHelpContext);
  UseDesktopFont();
  tblAPCheq = NewCompanyTable(this, "APCheq", kCompanySessionName, kCompanyDatabaseName);
  tblAPCheq->SetName("tblAPCheq");
  tblAPInvChq = NewCompanyTable(this, "APInvChq", kCompanySessionName, kCompanyDatabaseName);
  tblAPInvChq->SetName("tblAPInvChq");
  // A second cursor on the lines table. The duplicate check and the document editor can walk the
  // stored lines with it while the grid's own cursor stays on the line being edited.
  lines_ = NewCompanyTable(this, "APInvChq", kCompanySessionName, kCompanyDatabaseName);
  lines_->SetIndexName("ChequeIDSeq");
  vendors_ = NewCompanyTable(this, "Vendor", kCompanySessionName, kCompanyDatabaseName);
  banks_ = NewCompanyTable(this, "Bank", kCompanySessionName, kCompanyDatabaseName);
  banks_->SetIndexName("BankName1");
  // Two cursors on the invoices: this one finds a single invoice by its identifier, the next one
  // ranges over a vendor's invoices for the pick list. Sharing one would need an index switch at
  // each use.
  invoices_ = NewCompanyTable(this, "APInv", kCompanySessionName, kCompanyDatabaseName);
  vendor_invoices_ = NewCompanyTable(this, "APInv", kCompanySessionName, kCompanyDatabaseName);
  vendor_invoices_->SetIndexName("VendorIDInvoiceNo");
  company_ = CompanyRowFor(this);
  // Vendors, banks and invoices are only looked up here; this window writes to the cheque and its
  // lines alone.
  for (TMOVARITable* t : {vendors_, banks_, invoices_, vendor_invoices_}) t->SetReadOnly(true);
  AddSchemaFields(tblAPCheq, "APCheq");
  // The five names with a width are not stored in the line. tblAPInvChqCalcFields fills them with
  // formatted text from the invoice, which is why they have text widths.
  AddSchemaFields(tblAPInvChq, "APInvChq",
                  {{"InvoiceDate", 10},
                   {"DueDate", 10},
                   {"InvoiceAmount", 20},
                   {"Owing", 20},
                   {"DiscountAmount", 20}});
  if (auto* date = dynamic_cast<TDateTimeField*>(tblAPCheq->FieldByName("ChequeDate")))
    date->DisplayFormat = "dd mmm yy";
  if (auto* amount = dynamic_cast<TFloatField*>(tblAPCheq->FieldByName("ChequeAmount")))
    amount->DisplayFormat = kAmountMask;
  if (auto* amount = dynamic_cast<TFloatField*>(tblAPInvChq->FieldByName("PaymentAmount")))
    amount->DisplayFormat = kAmountMask;
  tblAPCheq->FieldByName("GLYear")->SetDisplayLabel("Year of Period");
  tblAPCheq->FieldByName("GLPeriod")->SetDisplayLabel("Period");
  // The field itself bounds the period to 1 through 12, ahead of the CheckGLPeriod test made when
  // the cheque is posted to the table.
  if (auto* period = dynamic_cast<TIntegerField*>(tblAPCheq->FieldByName("GLPeriod"))) {
    period->MinValue = 1;
    period->MaxValue = 12;
  }
  // The date is typed through the mask (the box takes it on entering and
  // drops it on leaving) as the short date with two digits a part; the
  // empty mask clears the date.
  TField* cheque_date = tblAPCheq->FieldByName("ChequeDate");
  // One field, two texts: a date at rest reads like 05 Mar 24, while the box being typed in gets
  // the form that fits the mask.
  cheque_date->OnGetText = [](TField* f, std::string& text, bool display) {
    text = f->IsNull() ? std::string()
                       : (display ? FormatDateTime("dd mmm yy", f->AsDateTime())
                                  : MaskedDate(f->AsDateTime()));
  };
  // A text such as __/__/__ has no character outside the listed blanks and separators, so the date
  // is cleared and never reaches the date conversion, while 05/03/24 has a digit at once and is
  // converted.
  cheque_date->OnSetText = [](TField* f, const std::string& text) {
    if (text.find_first_not_of(" _/-.") == std::string::npos)
      f->Clear();
    else
      f->SetAsDateTime(StrToDateWindowed(text));
  };
  // The invoice column shows the invoice's number and takes a typed or
  // picked number of one of the vendor's invoices. It is a text of its own
  // (kept with the record while it is edited), so that letters can be typed.
  TField* invoice = tblAPInvChq->FieldByName("APInvoiceID");
  TField* invoice_no = CreateFieldForType(ftString, this);
  invoice_no->SetFieldName("InvoiceNo");
  invoice_no->SetSize(20);
  invoice_no->SetFieldKind(TFieldKind::fkInternalCalc);
  invoice_no->SetDataSet(tblAPInvChq);
  // The text is looked up from APInvoiceID and not from what was typed, so the column shows the
  // invoice the line really holds.
  invoice_no->OnGetText = [this, invoice](TField*, std::string& text, bool) {
    text = invoice->IsNull()
               ? std::string()
               : VarToStr(invoices_->Lookup("APInvoiceID", invoice->Value(), "InvoiceNo"));
  };
  // Setting APInvoiceID here fires that field's own events, so a typed number passes through
  // InvoiceValidate and then gets its default payment from InvoiceChange, just as a picked one
  // does.
  invoice_no->OnSetText = [this, invoice](TField*, const std::string& text) {
    TField* f = invoice;
    if (text.empty()) {
      f->Clear();
      return;
    }
    // The number is looked up together with the cheque's vendor, because two vendors may use the
    // same invoice number.
    const Variant id = invoices_->Lookup(
        "VendorID;InvoiceNo", Variant::ArrayOf({tblAPCheq->FieldByName("VendorID")->Value(), text}),
        "APInvoiceID");
    if (id.IsClear()) throw Exception("Invoice '" + text + "' not found");
    f->SetValue(id);
  };
  dsAPCheq = new TDataSource(this);
  dsAPCheq->SetDataSet(tblAPCheq);
  dsAPInvChq = new TDataSource(this);
  dsAPInvChq->SetDataSet(tblAPInvChq);
  tblAPInvChq->SetIndexName("ChequeIDSeq");
  // With the index led by ChequeID, this link limits the lines to those of the current cheque.
  // LineCount depends on it: an empty lines table means a cheque without lines.
  tblAPInvChq->SetMasterSource(dsAPCheq);
  tblAPInvChq->SetMasterFields("ChequeID");

  // The combo boxes list from dmLookUps, whose tables may be open already; this window opens them
  // when needed and does not close them.
  if (!dmLookUps->tblVendor->Active()) dmLookUps->tblVendor->Open();
  if (!dmLookUps->tblBank->Active()) dmLookUps->tblBank->Open();
  AddLabel(this, "Vendor:", 8, 8, 70);
  editVendorNo = NewEdit(this, "editVendorNo", 84, 8, 70, 22);
  editVendorNo->SetMaxLength(10);
  cboVendor = new TDBLookupComboBox(this);
  cboVendor->SetName("cboVendor");
  cboVendor->SetParent(this);
  cboVendor->SetDataSource(dsAPCheq);
  cboVendor->SetDataField("VendorID");
  cboVendor->SetListSource(dmLookUps->dsVendor);
  cboVendor->SetKeyField("VendorID");
  cboVendor->SetListField("VendorName;VendorNo");
  // The names need more room than the box has.
  cboVendor->ComboBox()->view()->setMinimumWidth(ScaleRound(300, ProgramScreenScale()));
  cboVendor->SetBounds(158, 8, 220, 22);
  btnVendor = NewButton(this, "btnVendor", "...", 382, 8, 24, 22);
  btnVendor->SetHint("Vendor list");
  btnVendor->SetShowHint(true);
  txtAddress = NewLabel(this, "txtAddress", "", 84, 32, 400, 16);
  AddLabel(this, "Cheque no.:", 8, 56, 70);
  editChequeNo = AddDBEdit(this, dsAPCheq, "editChequeNo", "ChequeNo", 84, 56, 70);
  AddLabel(this, "Bank:", 170, 56, 40);
  cboBank = new TDBLookupComboBox(this);
  cboBank->SetName("cboBank");
  cboBank->SetParent(this);
  cboBank->SetDataSource(dsAPCheq);
  cboBank->SetDataField("BankID");
  cboBank->SetListSource(dmLookUps->dsBank);
  cboBank->SetKeyField("BankID");
  cboBank->SetListField("BankName");
  cboBank->SetDropDownRows(3);
  cboBank->SetBounds(214, 56, 164, 22);
  btnBank = NewButton(this, "btnBank", "...", 382, 56, 24, 22);
  btnBank->SetHint("Bank list");
  btnBank->SetShowHint(true);
  AddLabel(this, "Date:", 8, 84, 70);
  editChequeDate = AddDBEdit(this, dsAPCheq, "editChequeDate", "ChequeDate", 84, 84, 80);
  btnChequeDate = NewButton(this, "btnChequeDate", "...", 166, 84, 22, 22);
  AddLabel(this, "Amount:", 214, 84, 60);
  editChequeAmount = AddDBEdit(this, dsAPCheq, "editChequeAmount", "ChequeAmount", 278, 84, 100);
  editChequeAmount->SetReadOnly(true);
  editChequeAmount->SetColor(clBtnFace);  // greyed: the lines make the amount
  editChequeAmount->SetTabStop(false);
  AddLabel(this, "Period:", 8, 112, 70);
  editGLPeriod = AddDBEdit(this, dsAPCheq, "editGLPeriod", "GLPeriod", 84, 112, 26);
  // A plain box and not a bound one, because it shows two digits while typed in and four at rest.
  // editGLYearExit carries its text to the field and ShowState carries the field to it.
  editGLYear = NewEdit(this, "editGLYear", 114, 112, 50, 22);
  chkVoid = new TDBCheckBox(this);
  chkVoid->SetName("chkVoid");
  chkVoid->SetParent(this);
  chkVoid->SetCaption("Void:");
  chkVoid->SetDataSource(dsAPCheq);
  chkVoid->SetDataField("Void");
  chkVoid->SetBounds(214, 114, 70, 18);
  txtTerms = NewLabel(this, "txtTerms", "", 300, 116, 268, 16);
  lblPosted = NewLabel(this, "lblPosted", "POSTED", 400, 8, 70, 16);
  lblPosted->SetFontBold(true);
  lblPosted->Widget()->setStyleSheet("color: red;");
  lblReconciled = NewLabel(this, "lblReconciled", "Reconciled", 400, 30, 80, 16);
  lblReconciled->Widget()->setStyleSheet("color: purple;");

  // A chosen vendor's name shows whole: the vendor and bank lists widen
  // together and their buttons move along.
  WidenBoxRows({cboVendor, cboBank}, FieldBoxWidth(cboVendor) - cboVendor->Width());
  // The header sits on a panel of its own above the grid, which takes
  // whatever height the window has between it and the buttons.
  FitCaptions(this);
  int header_right = 0;
  // Gathered in a list first, since giving a control a new parent takes it out of the form's own
  // list and would upset a loop over that. Whatever the form holds at this point moves to Panel1,
  // so the other panels and the grid must be created afterwards.
  std::vector<TControl*> header;
  for (int i = 0; i < ControlCount(); ++i) {
    header.push_back(Controls(i));
    header_right = std::max(header_right, Controls(i)->BoundsRight());
  }
  Panel1 = NewPanel(this, "Panel1", TAlign::alTop, 140);
  for (TControl* control : header) control->SetParent(Panel1);
  Panel2 = NewPanel(this, "Panel2", TAlign::alBottom, 41);
  pnlLeft = NewPanel(this, "pnlLeft", TAlign::alLeft, 8);
  pnlRight = NewPanel(this, "pnlRight", TAlign::alRight, 8);

  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetAlign(TAlign::alClient);
  DBGrid1->SetDataSource(dsAPInvChq);
  const double scale = ProgramScreenScale();
  int columns = 0;
  // The order is relied on elsewhere: InvoiceNo must stay column 0, which has the pick list and
  // takes the focus after a refused invoice, and PaymentAmount must stay at kPaymentColumn.
  for (auto [field, title, width] :
       {std::tuple{"InvoiceNo", "Invoice no.", 80}, std::tuple{"InvoiceDate", "Date", 72},
        std::tuple{"DueDate", "Due", 72}, std::tuple{"InvoiceAmount", "Amount", 82},
        std::tuple{"Owing", "Owing", 82}, std::tuple{"DiscountAmount", "Discount", 70},
        std::tuple{"PaymentAmount", "Payment", 82}}) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(ScaleRound(width, scale));
    columns += column->Width();
  }
  const int sides = pnlLeft->Width() + pnlRight->Width();
  // At a scale of 1 the columns add up to 540, so this gives 540 + 16 + 16 for the side panels + 7
  // for the column lines + 16 = 595 pixels.
  const int rule = columns + ScaleRound(16, scale) + sides + DBGrid1->ColumnCount() + 16;
  // What this desktop's grid needs beside its columns (frame, indicator,
  // scroll bar), when that is more, so that no column is cut.
  QTableView* view = DBGrid1->View();
  int beside = 2 * view->frameWidth() + view->verticalHeader()->width();
  for (QScrollBar* bar : DBGrid1->Widget()->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
    beside += bar->sizeHint().width();
  // The largest of three needs wins: the computed rule, the header's right edge with a margin of
  // 8, and what the grid takes on this desktop with its frame and scroll bars.
  const int width = std::max({rule, header_right + 8,
                              std::max(columns, view->horizontalHeader()->length()) +
                                  DBGrid1->ColumnCount() + beside + sides});
  const TLinesPopup popup = NewLinesPopup(this, DBGrid1);
  PopupMenu1 = popup.Menu;
  mnuNew = popup.New;
  mnuDelete = popup.Delete;
  // The buttons are 75 wide and set 80 apart, counted back from the right edge of the grid, so
  // Help ends exactly there: with a right edge of 587 they start at 352, 432 and 512.
  const int right = width - pnlRight->Width();
  auto button = [this](const char* name, const char* caption, int left) {
    auto* b = PlaceOn(new TButton(this), Panel2, name, left, 8, 75, 25);
    b->SetCaption(caption);
    return b;
  };
  btnOK = button("btnOK", "&OK", right - 235);
  btnCancel = button("btnCancel", "&Cancel", right - 155);
  btnHelp = button("btnHelp", "&Help", right - 75);
  SetClientSize(width, Panel1->Height() +
                           8 * (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) + 4 +
                           Panel2->Height());

  // Needs both tables and the grid to exist, and must itself exist before the tables open or a
  // record is inserted, since the handlers below call it.
  document_ = std::make_unique<TDocumentEditor>(this, tblAPCheq, tblAPInvChq, DBGrid1);
  // A new cheque numbers its lines from 1; for a stored one tblAPCheqBeforeEdit has the lines
  // counted instead.
  tblAPCheq->BeforeInsert = [this](TDataSet*) { document_->StartNumbersAt(1); };
  tblAPCheq->OnNewRecord = [this](TDataSet* d) { tblAPCheqNewRecord(d); };
  tblAPCheq->BeforeEdit = [this](TDataSet* d) { tblAPCheqBeforeEdit(d); };
  tblAPCheq->BeforePost = [this](TDataSet* d) { tblAPCheqBeforePost(d); };
  tblAPCheq->OnEditError = EditError;
  tblAPInvChq->OnEditError = EditError;
  // Validation comes before the change event, so a vendor refused by VendorIDValidate never gets
  // as far as the choice of a bank in VendorIDChange.
  tblAPCheq->FieldByName("VendorID")->OnValidate = [this](TField* f) { VendorIDValidate(f); };
  tblAPCheq->FieldByName("VendorID")->OnChange = [this](TField* f) { VendorIDChange(f); };
  invoice->OnValidate = [this](TField* f) { InvoiceValidate(f); };
  invoice->OnChange = [this](TField* f) { InvoiceChange(f); };
  tblAPInvChq->BeforeInsert = [this](TDataSet* d) { LineBeforeChange(d, false); };
  tblAPInvChq->BeforeEdit = [this](TDataSet* d) { LineBeforeChange(d, false); };
  tblAPInvChq->BeforeDelete = [this](TDataSet* d) { LineBeforeChange(d, true); };
  tblAPInvChq->OnNewRecord = [this](TDataSet* d) {
    d->FieldByName("ChequeID")->SetValue(tblAPCheq->FieldByName("ChequeID")->Value());
    // LineBeforeChange runs first, while the table still stands on an existing line, and has taken
    // that line's payment. A new line replaces nothing, so without this reset the neighbour's
    // payment would be subtracted from the cheque amount.
    before_amount_ = Currency();
  };
  tblAPInvChq->BeforePost = [this](TDataSet* d) { tblAPInvChqBeforePost(d); };
  tblAPInvChq->AfterPost = [this](TDataSet*) { LineAfterChange(false); };
  tblAPInvChq->AfterDelete = [this](TDataSet*) { LineAfterChange(true); };
  tblAPInvChq->OnCalcFields = [this](TDataSet* d) { tblAPInvChqCalcFields(d); };
  dsAPCheq->OnDataChange = [this](TObject*, TField*) { ShowState(); };
  // Any printable character starts the vendor search with that character and is kept out of the
  // box. The cast matters where char is signed: an accented letter would be negative and pass for
  // a control key.
  editVendorNo->OnKeyPress = [this](TObject*, char& k) {
    if (static_cast<unsigned char>(k) <= 27) return;
    const char key = k;
    k = 0;
    OpenVendorSearch(key);
  };
  editChequeAmount->OnKeyPress = [](TObject*, char& k) {
    k = 0;
    Application->MessageBox(
        "Cheque Amount is read-only...\r\rThe cheque amount is calculated based on the invoice "
        "payment amounts.",
        "", TMsgDlgType::mtInformation, mbOK);
  };
  editVendorNo->OnKeyDown = [this](TObject*, TKey& k, TShiftState shift) {
    if (k == VK_RETURN && shift.Contains(ssCtrl)) {
      k = 0;
      OpenVendorSearch(0);
    } else if (k == VK_ESCAPE) {
      ShowState();  // the vendor's number again
    }
  };
  editVendorNo->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
    OpenVendorSearch(0);
  };
  editVendorNo->OnExit = [this](TObject*) { ShowState(); };
  btnVendor->OnClick = [this](TObject* s) { btnVendorClick(s); };
  btnBank->OnClick = [this](TObject* s) { btnBankClick(s); };
  HookCalendar(btnChequeDate, editChequeDate, [this](TObject*) { OpenCalendar(); });
  // Read after HookCalendar, so that a key handler the box has by then is kept and called behind
  // the Esc test instead of being replaced.
  const TKeyEvent calendar_key = editChequeDate->OnKeyDown;
  editChequeDate->OnKeyDown = [this, calendar_key](TObject* s, TKey& k, TShiftState shift) {
    // Esc drops what was typed: the date as it is, in the mask.
    if (!DateEscapeKey(editChequeDate, k, shift) && calendar_key) calendar_key(s, k, shift);
  };
  editChequeDate->OnEnter = [this](TObject*) {
    TField* date = tblAPCheq->FieldByName("ChequeDate");
    date->EditMask = kDateMask;  // kept while the box shows the field's changes
    editChequeDate->SetEditMask(kDateMask);
    // The field's edit text, not its display text: OnGetText gives the digits in the layout the
    // mask expects.
    editChequeDate->SetText(date->Text());
    editChequeDate->SelectAll();
  };
  editChequeDate->OnExit = [this](TObject*) {
    TField* date = tblAPCheq->FieldByName("ChequeDate");
    // The mask must go from both the field and the box before the display text is put back, since
    // a month name such as Mar does not fit places meant for digits.
    date->EditMask.clear();
    editChequeDate->SetEditMask("");
    editChequeDate->SetText(date->DisplayText());
  };
  // The callback puts the cheque into edit before a key changes the date, so a posted cheque is
  // refused here as well.
  editChequeDate->OnKeyPress = [this](TObject*, char& k) {
    StepDateKey(tblAPCheq->FieldByName("ChequeDate"), k, [this] { EditHeader(); });
  };
  DBGrid1->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { DBGrid1KeyDown(s, k, sh); };
  // Entering or leaving the grid selects its first column; leaving also
  // returns to the first line.
  const TNotifyEvent grid_enter = DBGrid1->OnEnter;
  DBGrid1->OnEnter = [this, grid_enter](TObject* s) {
    if (grid_enter) grid_enter(s);
    DBGrid1->SetSelectedIndex(0);
  };
  const TNotifyEvent grid_exit = DBGrid1->OnExit;
  DBGrid1->OnExit = [this, grid_exit](TObject* s) {
    if (grid_exit) grid_exit(s);
    if (tblAPInvChq->State() != dsBrowse) return;  // a refused line keeps its place
    DBGrid1->SetSelectedIndex(0);
    tblAPInvChq->First();
  };
  // A null field means the row as a whole has changed, by moving or re-reading. Changes to a
  // single field do not rebuild the list.
  dsAPInvChq->OnDataChange = [this](TObject*, TField* field) {
    if (field == nullptr) FillPickList();  // the current line's invoice is always offered
  };
  // Lets the form see keys before the focused control does; FormKeyPress and FormKeyDown rely on
  // it to take Enter and Delete away from the grid and the boxes.
  SetKeyPreview(true);
  OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };
  OnKeyDown = [this](TObject* s, TKey& k, TShiftState shift) { FormKeyDown(s, k, shift); };
  editGLYear->OnEnter = [this](TObject*) {
    const int year = IntOf(tblAPCheq, "GLYear");
    editGLYear->SetText(year ? TwoDigitYearText(year) : std::string());
    editGLYear->SelectAll();
  };
  editGLYear->OnExit = [this](TObject* s) { editGLYearExit(s); };
  chkVoid->OnClick = [this](TObject* s) { chkVoidClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnHelp->OnClick = [](TObject*) { Application->HelpContext(kHelpContext); };
  mnuNew->OnClick = [this](TObject* s) { mnuNewClick(s); };
  mnuDelete->OnClick = [this](TObject* s) { mnuDeleteClick(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnShow = [this](TObject* s) { FormShow(s); };
  Panel2->OnDblClick = [this](TObject* s) { Panel2DblClick(s); };

  if (!company_->Active()) company_->Open();
  // The cheque table opens before its lines, because the lines take their range from the cheque's
  // current row.
  for (TMOVARITable* t :
       {vendors_, banks_, invoices_, vendor_invoices_, tblAPCheq, tblAPInvChq, lines_})
    t->Open();
}

// The tables and data sources belong to the form and are freed only after this body and after
// members such as document_ are gone. Their closing can still raise events, so the handlers that
// would reach into those members are taken off first.
TfrmAPCheque::~TfrmAPCheque() {
  dsAPCheq->OnDataChange = nullptr;
  dsAPInvChq->OnDataChange = nullptr;
  tblAPInvChq->OnCalcFields = nullptr;
  for (TMOVARITable* t : {tblAPInvChq, tblAPCheq}) {
    t->BeforeInsert = t->BeforeEdit = t->BeforeDelete = t->BeforePost = nullptr;
    t->AfterPost = t->AfterDelete = t->OnNewRecord = nullptr;
    for (TField* f : t->Fields().List()) f->OnChange = f->OnValidate = nullptr;
  }
}

// The insert runs tblAPCheqNewRecord, which takes a ChequeID from the counter at once, before
// anything is typed. When another user holds the counter the engine's error passes out of here and
// there is no new record.
void TfrmAPCheque::NewCheque() {
  tblAPCheq->Insert();
  ShowState();
}

// Returns false when no cheque has this identifier. The window then stands on no chosen cheque,
// and the caller has to release it, as the drill-down opener at the end does.
bool TfrmAPCheque::OpenCheque(int32_t cheque_id) {
  if (!tblAPCheq->Locate("ChequeID", Variant(cheque_id), {})) return false;
  ShowState();
  return true;
}

void TfrmAPCheque::FormShow(TObject*) {
  document_->FitGridRows(7);
}

void TfrmAPCheque::Panel2DblClick(TObject*) {
  document_->RestoreFirstSize();
}

// ---- the header

void TfrmAPCheque::tblAPCheqNewRecord(TDataSet* d) {
  // Another holder of the counter: the engine's error ends the new record.
  d->FieldByName("ChequeID")->SetAsInteger(TakeAPChequeID());
  const TDateTime today = ClockToday();
  d->FieldByName("ChequeDate")->SetAsDateTime(today);
  for (const char* flag : {"Reconciled", "Posted", "Void"})
    d->FieldByName(flag)->SetAsBoolean(false);
  company_->First();
  int year = 0, month = 0, day = 0;
  DecodeDate(today, year, month, day);
  // The period and the year fall back separately: with no default period stored, a cheque made on
  // 5 March 2024 gets period 3, and the year is still the company's default when that is set,
  // otherwise 2024.
  const int pp = IntOf(company_, "DefaultPeriodPP");
  const int yyyy = IntOf(company_, "DefaultPeriodYYYY");
  d->FieldByName("GLPeriod")->SetAsInteger(pp >= 1 ? pp : month);
  d->FieldByName("GLYear")->SetAsInteger(yyyy >= 1 ? yyyy : year);
}

// The single gate for posted cheques. Whatever changes the header or a line first puts the cheque
// into edit, so refusing here stops all of them.
void TfrmAPCheque::tblAPCheqBeforeEdit(TDataSet* d) {
  if (IsTrue(d, "Posted")) {
    Application->MessageBox(kPostedChequeRefused, "", TMsgDlgType::mtInformation, mbOK);
    // Ends the edit with the silent exception, so the message just shown is not followed by a
    // second one.
    Abort();
  }
  document_->CountStoredLines(lines_, d->FieldByName("ChequeID")->Value());
}

// Despite the name this tells whether there is any line, not how many. It counts only the current
// cheque's lines through the master link.
bool TfrmAPCheque::LineCount() {
  return !tblAPInvChq->IsEmpty();
}

// The last check before the cheque is written. Each fault moves the focus to the control concerned
// and raises, which stops the post and leaves the cheque in edit. The order decides which of
// several faults the user sees first.
void TfrmAPCheque::tblAPCheqBeforePost(TDataSet* d) {
  if (IsTrue(d, "Posted")) return;
  // Tested ahead of the void branch, so a void cheque needs a bank too.
  if (d->FieldByName("BankID")->IsNull()) {
    FocusControl(cboBank);
    throw Exception(kChequeBankMissing);
  }
  // Read again so that the answer below rests on the stored lines.
  tblAPInvChq->Refresh();
  const bool has_lines = LineCount();
  if (IsTrue(d, "Void")) {
    // The braces fill TVoidChequeState by position, so a change to the order of its members must
    // be made here too. A year alone or a period alone already counts as having a period.
    if (const auto fault = CheckVoidCheque(
            {has_lines, !d->FieldByName("VendorID")->IsNull(), IntOf(d, "ChequeNo"),
             !d->FieldByName("ChequeDate")->IsNull(),
             !d->FieldByName("GLYear")->IsNull() || !d->FieldByName("GLPeriod")->IsNull()})) {
      FocusControl(editChequeNo);
      throw Exception(*fault);
    }
    // A void cheque is done here. The tests below demand a vendor, a date, a period and lines,
    // which such a cheque does not have.
    return;
  }
  if (d->FieldByName("VendorID")->IsNull()) {
    FocusControl(editVendorNo);
    throw Exception("Field 'Vendor' must have a value");
  }
  // Refreshed first, so a bank that another user has deleted since the window opened is noticed.
  banks_->Refresh();
  if (!banks_->Locate("BankID", d->FieldByName("BankID")->Value(), {})) {
    FocusControl(cboBank);
    throw Exception(kChequeBankGone);
  }
  const Variant vendor_currency =
      vendors_->Lookup("VendorID", d->FieldByName("VendorID")->Value(), "CurrencyID");
  // Relies on the Locate above having left banks_ on the cheque's bank. VendorIDChange picks a
  // matching bank, but the user can choose another one afterwards, so the currencies are compared
  // again.
  if (VarToStr(vendor_currency) != banks_->FieldByName("CurrencyID")->AsString()) {
    FocusControl(cboBank);
    throw Exception(kChequeBankCurrency);
  }
  if (d->FieldByName("ChequeDate")->IsNull()) {
    FocusControl(editChequeDate);
    throw Exception("Field 'Cheque Date' must have a value");
  }
  // The allowed periods may have been changed by another user while this window was open, so the
  // company row is read afresh.
  company_->Refresh();
  company_->First();
  TGLPeriodTexts texts = StandardGLPeriodTexts();
  texts.YearMissing = "Field 'Year of Period' must have a value";
  texts.PeriodMissing = "Field 'Period' must have a value";
  // Passes an empty field on as no value, so that CheckGLPeriod can tell a missing year or period
  // from a wrong one.
  auto part = [d](const char* name) -> std::optional<int> {
    const TField* f = d->FieldByName(name);
    if (f->IsNull()) return std::nullopt;
    return f->AsInteger();
  };
  const TGLPeriodCheck check =
      CheckGLPeriod(ReadGLPeriodWindows(*company_), part("GLYear"), part("GLPeriod"), texts);
  if (check.Refused()) {
    FocusControl(check.Fault == TGLPeriodFault::YearMissing ? static_cast<TWinControl*>(editGLYear)
                                                            : editGLPeriod);
    throw Exception(check.Message);
  }
  // This fault is a warning only: the user may accept a period that is not the expected one.
  // Declining stops the post without a further message.
  if (check.Fault == TGLPeriodFault::NotExpected && !ConfirmGLPeriodWarning(check.Message)) {
    FocusControl(editGLPeriod);
    Abort();
  }
  if (!has_lines) {
    FocusControl(DBGrid1);
    throw Exception(kNoInvoicesOnCheque);
  }
  // Lines may be negative, so the sum can be too: 100.00 and -150.00 make -50.00, which is
  // refused. Exactly zero passes, as it does in the cheque run.
  if (MoneyOf(d, "ChequeAmount") < Currency()) {
    FocusControl(DBGrid1);
    throw Exception(kChequeAmountNegative);
  }
}

// The lines pay invoices of the present vendor, so the vendor is fixed until the last of them is
// removed.
void TfrmAPCheque::VendorIDValidate(TField*) {
  if (LineCount()) throw Exception(kChequeVendorChangeRefused);
}

// Keeps the chosen bank when its currency is the vendor's; otherwise takes the first bank by name
// in that currency. When there is none the bank stays as it was, and tblAPCheqBeforePost refuses
// the cheque later.
void TfrmAPCheque::VendorIDChange(TField* f) {
  if (f->IsNull()) return;
  const Variant currency = vendors_->Lookup("VendorID", f->Value(), "CurrencyID");
  const Variant bank = tblAPCheq->FieldByName("BankID")->Value();
  if (!bank.IsClear() &&
      VarToStr(banks_->Lookup("BankID", bank, "CurrencyID")) == VarToStr(currency))
    return;
  for (banks_->First(); !banks_->Eof(); banks_->Next())
    if (banks_->FieldByName("CurrencyID")->AsString() == VarToStr(currency)) {
      tblAPCheq->FieldByName("BankID")->SetValue(banks_->FieldByName("BankID")->Value());
      return;
    }
}

void TfrmAPCheque::chkVoidClick(TObject*) {
  // Only a click by the user counts. A box that changes because another record is shown does not
  // have the focus and must not put the cheque into edit.
  if (!chkVoid->Focused()) return;
  EditHeader();
  // The box writes its field only when left; the rule needs it now.
  tblAPCheq->FieldByName("Void")->SetAsBoolean(chkVoid->Checked());
  TField* date = tblAPCheq->FieldByName("ChequeDate");
  TField* period = tblAPCheq->FieldByName("GLPeriod");
  TField* year = tblAPCheq->FieldByName("GLYear");
  if (IsTrue(tblAPCheq, "Void")) {
    // Cleared here because CheckVoidCheque looks for a date and a period on a void cheque when it
    // is saved.
    for (TField* f : {date, period, year}) f->Clear();
    return;
  }
  date->SetAsDateTime(ClockToday());
  company_->First();
  // Unlike a new cheque, one that is no longer void does not fall back on today's month and year:
  // without company defaults both stay empty and the user has to enter them.
  if (IntOf(company_, "DefaultPeriodPP") > 0)
    period->SetAsInteger(IntOf(company_, "DefaultPeriodPP"));
  if (IntOf(company_, "DefaultPeriodYYYY") > 0)
    year->SetAsInteger(IntOf(company_, "DefaultPeriodYYYY"));
}

// ---- the lines

void TfrmAPCheque::InvoiceValidate(TField* f) {
  // Clicking Cancel makes the grid give up its unfinished entry, which ends up here. Stopping
  // silently spares the user a complaint about a line that is being thrown away.
  if (btnCancel->Focused()) Abort();
  // Emptying the column is allowed while editing; a line still without an invoice is refused in
  // tblAPInvChqBeforePost.
  if (f->IsNull()) return;
  if (!invoices_->FindKey({f->Value()})) throw Exception("Invoice not found");
  const std::string number = invoices_->FieldByName("InvoiceNo")->AsString();
  if (!IsTrue(invoices_, "Posted")) throw Exception(APInvoiceNotPosted(number));
  const int32_t seq = IntOf(tblAPInvChq, "Seq");
  const int32_t id = IntOf(tblAPCheq, "ChequeID");
  lines_->Refresh();
  // The index starts with ChequeID, so a range on that one value holds just this cheque's lines.
  // It must be cancelled before any exception leaves, since the document editor uses the same
  // cursor.
  lines_->SetRange({id}, {id});
  bool twice = false;
  for (lines_->First(); !lines_->Eof(); lines_->Next())
    twice = twice || (lines_->FieldByName("APInvoiceID")->Value() == f->Value() &&
                      IntOf(lines_, "Seq") != seq);
  lines_->CancelRange();
  if (twice) throw Exception(APInvoiceAlreadyOnCheque(number));
}

// Fills in the default payment, replacing one typed earlier. An invoice owing 500.00 with an
// untaken discount of 10.00 until 15 March is paid 490.00 on a cheque dated 10 March and 500.00 on
// one dated 20 March.
void TfrmAPCheque::InvoiceChange(TField* f) {
  if (f->IsNull() || !invoices_->FindKey({f->Value()})) return;
  tblAPInvChq->FieldByName("PaymentAmount")
      ->SetAsCurrency(
          APDefaultPayment(MoneyOf(invoices_, "Owing"), MoneyOf(invoices_, "DiscountAmount"),
                           DateOf(invoices_, "DiscountDate"), IsTrue(invoices_, "DiscountTaken"),
                           DateOf(tblAPCheq, "ChequeDate")));
}

// Runs before a line is inserted, edited or deleted. The header goes into edit first, both to
// refuse a posted cheque before its line changes and because LineAfterChange writes the new amount
// into the header.
void TfrmAPCheque::LineBeforeChange(TDataSet* d, bool deleting) {
  EditHeader();
  document_->TakeLineCopy(lines_, tblAPCheq->FieldByName("ChequeID")->Value());
  // Remembers what the line counts for in the cheque amount now. A delete begun while the line is
  // in edit keeps the figure taken when that edit started, since the field may already hold an
  // unsaved payment.
  if (d->State() == dsBrowse && !d->IsEmpty())
    before_amount_ = MoneyOf(d, "PaymentAmount");
  else if (!deleting)
    before_amount_ = Currency();
}

// Runs at each change of row. The list stays empty until both tables are open and the cheque has a
// vendor.
void TfrmAPCheque::FillPickList() {
  // The vendor's invoices still owing, by number, and always the current
  // line's invoice; a posted cheque offers all of them.
  TStringList* pick = DBGrid1->Columns(0)->PickList();
  pick->Clear();
  if (!tblAPCheq->Active() || !tblAPInvChq->Active()) return;
  const Variant vendor = tblAPCheq->FieldByName("VendorID")->Value();
  if (vendor.IsClear()) return;
  const bool all = IsTrue(tblAPCheq, "Posted");
  const Variant current = tblAPInvChq->FieldByName("APInvoiceID")->Value();
  TMOVARITable* t = vendor_invoices_;
  // The index runs by vendor and then by invoice number, so the range comes out already sorted.
  // Credits are offered too, because the test is for an amount other than zero, not above it.
  t->SetRange({vendor}, {vendor});
  for (t->First(); !t->Eof(); t->Next())
    if (all || MoneyOf(t, "Owing") != Currency() ||
        (!current.IsClear() && t->FieldByName("APInvoiceID")->Value() == current))
      pick->Add(t->FieldByName("InvoiceNo")->AsString());
  t->CancelRange();
}

void TfrmAPCheque::tblAPInvChqBeforePost(TDataSet* d) {
  if (btnCancel->Focused()) Abort();
  if (d->FieldByName("APInvoiceID")->IsNull()) {
    FocusControl(DBGrid1);
    DBGrid1->SetSelectedIndex(0);
    throw Exception("Field 'Invoice' must have a value...\rMake changes or press Esc to undo");
  }
  // The search must come right before the reads, as it puts invoices_ on the line's invoice. Owing
  // 500.00 with 10.00 discount still open, a payment of 495.00 is refused because 490.00 is due;
  // owing -200.00 without a discount, -250.00 is refused and -150.00 passes.
  if (invoices_->FindKey({d->FieldByName("APInvoiceID")->Value()}) &&
      PaymentExceedsDue(MoneyOf(invoices_, "Owing"), MoneyOf(invoices_, "DiscountAmount"),
                        DateOf(invoices_, "DiscountDate"), DateOf(tblAPCheq, "ChequeDate"),
                        MoneyOf(d, "PaymentAmount"))) {
    FocusControl(DBGrid1);
    DBGrid1->SetSelectedIndex(kPaymentColumn);
    throw Exception(kPaymentExceedsDue);
  }
  // Numbered last, so a line refused above uses up no number.
  document_->NumberLine(d);
}

// Keeps the cheque amount in step by the difference instead of adding up all lines: at 300.00,
// changing a line from 100.00 to 80.00 gives 300.00 - 100.00 + 80.00 = 280.00, and deleting it
// gives 200.00.
void TfrmAPCheque::LineAfterChange(bool deleted) {
  tblAPInvChq->FlushBuffers();
  Currency amount = MoneyOf(tblAPCheq, "ChequeAmount") - before_amount_;
  if (!deleted) amount += MoneyOf(tblAPInvChq, "PaymentAmount");
  // Reset once used, so that the same payment cannot be taken off a second time.
  before_amount_ = Currency();
  // With the last line gone the amount becomes empty and not 0.00, as on a cheque that never had
  // lines.
  if (deleted && !LineCount())
    tblAPCheq->FieldByName("ChequeAmount")->Clear();
  else
    tblAPCheq->FieldByName("ChequeAmount")->SetAsCurrency(amount);
}

// Moves invoices_ to the invoice of whichever line is being calculated, at times the grid decides.
// Code that reads invoices_ must therefore find its own row directly beforehand and not count on
// an earlier position.
void TfrmAPCheque::tblAPInvChqCalcFields(TDataSet* d) {
  const Variant id = d->FieldByName("APInvoiceID")->Value();
  // A line without an invoice, or whose invoice is not found, leaves these columns blank.
  if (id.IsClear() || !invoices_->FindKey({id})) return;
  for (const char* name : {"InvoiceDate", "DueDate"}) {
    const TField* date = invoices_->FieldByName(name);
    if (!date->IsNull())
      d->FieldByName(name)->SetAsString(FormatDateTime("dd mmm yy", date->AsDateTime()));
  }
  for (const char* name : {"InvoiceAmount", "Owing", "DiscountAmount"})
    d->FieldByName(name)->SetAsString(FormatCurr(kAmountMask, MoneyOf(invoices_, name)));
}

void TfrmAPCheque::mnuNewClick(TObject*) {
  document_->NewLine();
}

void TfrmAPCheque::mnuDeleteClick(TObject*) {
  document_->DeleteLine();
}

// ---- saving and closing

void TfrmAPCheque::btnOKClick(TObject*) {
  // The OK shortcut key can come while the year box still has the focus, when its exit handler has
  // not run. Without this call the typed year would be missing from the saved cheque; a year that
  // cannot be read raises here and nothing is saved.
  if (editGLYear->Focused()) editGLYearExit(this);
  document_->Save(nullptr, nullptr, kAPChequesWindow, "ChequeID");
}

void TfrmAPCheque::btnCancelClick(TObject*) {
  document_->Cancel();
}

void TfrmAPCheque::FormClose(TObject*, TCloseAction& Action) {
  // Saving or cancelling on the way out uses the same handlers as the buttons, so a year still
  // being typed is taken over here as well.
  document_->Close(
      Action, [this] { btnOKClick(this); }, [this] { btnCancelClick(this); },
      TMsgDlgType::mtWarning);
}

// ---- header controls

void TfrmAPCheque::OpenVendorSearch(char key) {
  if (IsTrue(tblAPCheq, "Posted")) {
    EditHeader();  // refuses with the posted message
    return;
  }
  const std::optional<int32_t> vendor =
      ChooseVendor(this, editVendorNo, IntOf(tblAPCheq, "VendorID"), true, key);
  // The search was dismissed without a choice. The cheque goes into edit only after this point, so
  // looking up a vendor alone does not mark it as changed.
  if (!vendor) return;
  EditHeader();
  tblAPCheq->FieldByName("VendorID")->SetAsInteger(*vendor);
  ShowState();
}

namespace {

// A list already open shows what has changed since it was last read; one
// that read it already (activated meanwhile) is not read twice.
void RefreshOpenList(const char* name) {
  // Gives null both when no window of that name is open and when it is not a list window; either
  // way there is nothing to refresh.
  auto* list = dynamic_cast<TSetupListForm*>(Application->FindForm(name));
  if (list == nullptr) return;
  try {
    if (list->Table()->ChangedSinceRead()) list->Table()->Refresh();
  } catch (...) {
    // the list shows what it read before
  }
}

}  // namespace

void TfrmAPCheque::btnVendorClick(TObject*) {
  if (!CheckUserAccess("Vendors", "Vendors")) return;
  RefreshOpenList(kVendorsWindow);
  BrowseUnfilteredList(kVendorsWindow, "Vendors", "Vendors", kVendorsFilterWindow,
                       tblAPCheq->FieldByName("VendorID")->Value());
}

void TfrmAPCheque::btnBankClick(TObject*) {
  if (!CheckUserAccess("Banks", "Banks")) return;
  RefreshOpenList(kBanksWindow);
  BrowseWindow(kBanksWindow, "Banks", "Banks", tblAPCheq->FieldByName("BankID")->Value());
}

void TfrmAPCheque::OpenCalendar() {
  ChooseDate(this, "Cheque Date", editChequeDate, tblAPCheq->FieldByName("ChequeDate"),
             [this] { EditHeader(); });
}

void TfrmAPCheque::ClearHeaderField(const char* field) {
  // Returns quietly for a posted cheque, where EditHeader would show the refusal message for a
  // mere press of Delete.
  if (IsTrue(tblAPCheq, "Posted")) return;
  EditHeader();
  tblAPCheq->FieldByName(field)->Clear();
}

void TfrmAPCheque::FormKeyPress(TObject*, char& Key) {
  if (Key != '\r') return;
  if (document_->InGrid()) {
    Key = 0;
    // In the grid Enter goes from any column before the payment to the payment, and from there to
    // the invoice column of the next line.
    if (DBGrid1->SelectedIndex() < kPaymentColumn) {
      DBGrid1->SetSelectedIndex(kPaymentColumn);
      return;
    }
    if (IsTrue(tblAPCheq, "Posted")) return;
    // The text still in the cell editor has to reach the field before the post. If the post is
    // refused the exception leaves here, so the selection stays on the faulty line.
    DBGrid1->UpdateData();
    if (tblAPInvChq->State() != dsBrowse) tblAPInvChq->Post();
    tblAPInvChq->Next();
    // Past the last line a new one is started, so invoices can be entered one after another with
    // Enter alone.
    if (tblAPInvChq->Eof()) tblAPInvChq->Append();
    DBGrid1->SetSelectedIndex(0);
    return;
  }
  document_->HeaderEnter(Key, editVendorNo, editChequeNo);
}

void TfrmAPCheque::FormKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  // Only a plain Delete clears the box; with Shift, Ctrl or Alt it goes on as usual. The number
  // box and the name list both stand for VendorID.
  if (Key == VK_DELETE && Shift.Empty() &&
      (ActiveControl() == cboVendor || ActiveControl() == editVendorNo ||
       ActiveControl() == cboBank)) {
    Key = 0;
    ClearHeaderField(ActiveControl() == cboBank ? "BankID" : "VendorID");
    return;
  }
  document_->PageDown(Key, Shift, IsTrue(tblAPCheq, "Posted"));
}

void TfrmAPCheque::DBGrid1KeyDown(TObject*, TKey& Key, TShiftState Shift) {
  document_->ShiftTabToHeader(Key, Shift, 0, chkVoid);
}

void TfrmAPCheque::editGLYearExit(TObject*) {
  const int stored = IntOf(tblAPCheq, "GLYear");
  const std::string text = editGLYear->Text();
  // Leaves the cheque alone when the box was only passed through. With 2024 stored, both 24, as
  // shown on entering, and 2024, as shown at rest, count as unchanged.
  if (text != (stored ? TwoDigitYearText(stored) : std::string()) &&
      text != (stored ? std::to_string(stored) : std::string())) {
    // Read before the cheque goes into edit, so a year that cannot be understood raises without
    // having started a change.
    const std::optional<int> year = TwoDigitYear(text, "Period invalid...\rEnter year as 2 digits");
    EditHeader();
    if (year)
      tblAPCheq->FieldByName("GLYear")->SetAsInteger(*year);
    else
      tblAPCheq->FieldByName("GLYear")->Clear();
  }
  const int year = IntOf(tblAPCheq, "GLYear");
  editGLYear->SetText(year ? std::to_string(year) : std::string());  // four digits once left
}

// Brings everything not bound to a field in line with the current record. It runs at each data
// change of the cheque, so it must not change the record itself.
void TfrmAPCheque::ShowState() {
  // The data source also reports while the table is opening or closing, when there are no values
  // to read.
  if (!tblAPCheq->Active()) return;
  SetCaption(APChequeCaption(tblAPCheq->State() == dsInsert,
                             !tblAPCheq->FieldByName("VendorID")->IsNull(),
                             IntOf(tblAPCheq, "ChequeNo")));
  const bool posted = IsTrue(tblAPCheq, "Posted");
  lblPosted->SetVisible(posted);
  lblReconciled->SetVisible(IsTrue(tblAPCheq, "Reconciled"));
  editVendorNo->SetReadOnly(posted);
  DBGrid1->SetPopupMenu(posted ? nullptr : PopupMenu1);
  // A posted cheque keeps its grid for viewing but loses cell editing and the menu for adding and
  // deleting lines. The options are set both ways because the same window can move from one cheque
  // to another.
  TDBGridOptions options = DBGrid1->Options();
  if (posted)
    options.Exclude(dgEditing);
  else
    options.Include(dgEditing).Include(dgTabs);
  options.Exclude(dgRowSelect);
  DBGrid1->SetOptions(options);
  const Variant vendor = tblAPCheq->FieldByName("VendorID")->Value();
  txtAddress->SetVisible(!vendor.IsClear());
  txtTerms->SetVisible(!vendor.IsClear());
  if (!vendor.IsClear() && dmLookUps->tblVendor->Locate("VendorID", vendor, {})) {
    txtAddress->SetCaption(dmLookUps->tblVendor->FieldByName("Address")->AsString());
    txtTerms->SetCaption(dmLookUps->tblVendor->FieldByName("Terms")->AsString());
  }
  // A box being typed in is left alone here and below; otherwise a data change elsewhere in the
  // cheque would overwrite the half-typed text.
  if (!editVendorNo->Focused())
    editVendorNo->SetText(vendor.IsClear()
                              ? std::string()
                              : VarToStr(vendors_->Lookup("VendorID", vendor, "VendorNo")));
  if (!editGLYear->Focused()) {
    const int year = IntOf(tblAPCheq, "GLYear");
    editGLYear->SetText(year ? std::to_string(year) : std::string());
  }
}

// Lets other parts of the program open an AP cheque from its identifier, each time in a new
// window. The result tells the caller whether the cheque was found.
void RegisterAPChequeDrillDown() {
  RegisterDocumentOpener("AP", "Chq", [](int32_t id) {
    auto* editor = CreateForm<TfrmAPCheque>(Application);
    if (!editor->OpenCheque(id)) {
      // Release puts off freeing the window until its pending events are done; it was never shown,
      // so the user sees nothing of it.
      editor->Release();
      return false;
    }
    editor->Show();
    return true;
  });
}

}  // namespace kt7
