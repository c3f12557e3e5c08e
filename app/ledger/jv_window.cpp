// The voucher editor (see jv_window.h).
#include "app/ledger/jv_window.h"

#include <QWidget>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common/jv_documents.h"
#include "app/common/jv_numbers.h"
#include "app/common_ui/account_search.h"
#include "app/common_ui/document_lines.h"
#include "app/common_ui/jv_reports.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/ledger/jv_unpost.h"
#include "app/ledger/jvs_window.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/document_editor.h"
#include "app/shell/edit_error.h"
#include "app/shell/field_values.h"
#include "app/shell/gl_period.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// The grid's columns, in order.
enum JVColumn { kAmountColumn, kAccountColumn, kSub1Column, kSub3Column = 4, kNameColumn };

// The rows the grid shows at first, the title row among them.
constexpr int kFirstRows = 10;
// Two digits for each part, with "_" for a blank. The mask sits on the field while the date box
// has the focus; editDateEnter sets it and editDateExit takes it off.
constexpr char kDateMask[] = "!99/99/00;1;_";

// The position is the list number used throughout: 0 is the account, 1 to 3 are the subaccounts.
// `subs_` starts at 0, so list 2 goes with subs_[1].
const char* const kKeyFields[] = {"GLAccountID", "SubAccount1ID", "SubAccount2ID", "SubAccount3ID"};

// Half away from zero on the raw count (1/10,000 units): exact, no floating
// point.
Currency RoundedToCents(Currency value) {
  // With a scale of 10,000 a cent is 100 raw units. 1.2350 is 12,350: 123 cents and a rest of 50,
  // and since 2 * 50 reaches 100 it becomes 124 cents, or 1.24. Division truncates toward zero, so
  // -12,350 leaves -123 and -50 and gives -1.24.
  const int64_t per_cent = Currency::kScale / 100;
  int64_t cents = value.value / per_cent;
  const int64_t rest = value.value % per_cent;
  if (2 * rest >= per_cent) ++cents;
  if (2 * rest <= -per_cent) --cents;
  return Currency::FromRaw(cents * per_cent);
}

}  // namespace

// The order matters. Tables and their fields are made first, because controls and handlers refer
// to them; then come the controls, the shared document editor and the event handlers. The tables
// are opened last, so the first row loaded already passes through the handlers. The header table's
// events guard the voucher, the line table's events keep its totals, and both hand the common
// editing steps to `document_`.
TfrmJV::TfrmJV(TComponent* owner) : TForm(owner) {
  // A second voucher opened from the list or a drill-down gets its own name.
  SetName(UniqueWindowName(kJVEditorWindow));
  SetCaption("Journal Voucher");
  SetHelpContext(320);
  tblJV = NewCompanyTable(this, "JV", kCompanySessionName, kCompanyDatabaseName);
  tblJV->SetName("tblJV");
  tblJVDet = NewCompanyTable(this, "JVDet", kCompanySessionName, kCompanyDatabaseName);
  tblJVDet->SetName("tblJVDet");
  // A second cursor on the lines, used by `document_` to count and copy stored rows without moving
  // the grid's own cursor.
  lines_ = NewCompanyTable(this, "JVDet", kCompanySessionName, kCompanyDatabaseName);
  accounts_ = NewCompanyTable(this, "GLAccnt", kCompanySessionName, kCompanyDatabaseName);
  accounts_->SetReadOnly(true);
  for (int i = 0; i < 3; ++i) {
    subs_[i] = NewCompanyTable(this, "GLAcSub" + std::to_string(i + 1), kCompanySessionName,
                               kCompanyDatabaseName);
    subs_[i]->SetReadOnly(true);
  }
  // The added columns are filled in by tblJVDetCalcFields from the key ids on the line. The grid
  // shows them, while edits go to the id fields.
  AddSchemaFields(tblJVDet, "JVDet",
                  {{"GLAccount", 10},
                   {"SubAccount1", 5},
                   {"SubAccount2", 5},
                   {"SubAccount3", 5},
                   {"AccountNamewSubs", 89}});
  vendors_ = NewCompanyTable(this, "Vendor", kCompanySessionName, kCompanyDatabaseName);
  customers_ = NewCompanyTable(this, "Customer", kCompanySessionName, kCompanyDatabaseName);
  vendors_->SetReadOnly(true);
  customers_->SetReadOnly(true);
  AddSchemaFields(tblJV, "JV");
  tblJV->FieldByName("TransDescription")->OnGetText = [this](TField* f, std::string& text,
                                                             bool display) {
    text = f->AsString();
    // While the field is being edited the plain text is returned; otherwise the party's name would
    // be stored as part of the description.
    if (!display) return;
    const std::string source = tblJV->FieldByName("Source")->AsString();
    const bool ap = source == "AP";
    if (!ap && source != "AR") return;
    TMOVARITable* parties = ap ? vendors_ : customers_;
    const char* id = ap ? "VendorID" : "CustomerID";
    if (!parties->Active()) parties->Open();
    const Variant row = parties->Lookup(id, tblJV->FieldByName(id)->Value(),
                                        ap ? "VendorName;VendorNo" : "CustomerName;CustomerNo");
    text = JVDescriptionText(source, text, !row.IsClear(), row.IsArray() ? VarToStr(row[0]) : "",
                             row.IsArray() ? VarToStr(row[1]) : "");
  };
  if (auto* date = dynamic_cast<TDateTimeField*>(tblJV->FieldByName("TransDate")))
    date->DisplayFormat = "dd mmm yy";
  // The date shows as "dd mmm yy" and is typed through the mask as the
  // short date with two digits a part (the box takes the field's mask while
  // it has the focus).
  tblJV->FieldByName("TransDate")->OnGetText = [](TField* f, std::string& text, bool display) {
    text = f->IsNull() ? std::string()
           : display   ? FormatDateTime("dd mmm yy", f->AsDateTime())
                       : MaskedDate(f->AsDateTime());
  };
  if (auto* amount = dynamic_cast<TFloatField*>(tblJVDet->FieldByName("GLAmount"))) {
    // A negative amount shows without a sign and with CR after it: -1250.5 appears as
    // "1,250.50CR". While editing it is typed with its minus sign.
    amount->DisplayFormat = "#,###,##0.00#;#,###,##0.00#CR";
    amount->EditFormat = "0.00#";
    // Ledger amounts are whole cents: a fraction typed below a cent is
    // rounded half away from zero, so the lines, the totals and the posted
    // history agree.
    amount->OnChange = [](TField* f) {
      if (f->IsNull()) return;
      const Currency value = f->AsCurrency();
      const Currency cents = RoundedToCents(value);
      // Storing the rounded value calls this handler again; that second call finds nothing left to
      // round and stops. Typing 1.235 thus ends as 1.24 after one extra pass.
      if (cents != value) f->SetAsCurrency(cents);
    };
  }
  tblCompany = CompanyRowFor(this);
  dsJV = new TDataSource(this);
  dsJV->SetDataSet(tblJV);
  dsJVDet = new TDataSource(this);
  dsJVDet->SetDataSet(tblJVDet);
  // Ties the grid to the current voucher: only lines with its JVID are shown, and they change when
  // the header row changes.
  tblJVDet->SetMasterSource(dsJV);
  tblJVDet->SetMasterFields("JVID");

  pnlHeader = new TPanel(this);
  pnlHeader->SetParent(this);
  pnlHeader->SetBevelOuter(TPanelBevel::bvNone);
  pnlHeader->SetHeight(68);
  pnlHeader->SetAlign(TAlign::alTop);
  lblPeriod = NewBoxLabel(this, pnlHeader, "Period:", 8, 8, 48);
  editPeriod = NewDBEdit(this, pnlHeader, dsJV, "GLPeriod", 60, 8, 26);
  editYear = new TEdit(this);
  editYear->SetParent(pnlHeader);
  editYear->SetBounds(90, 8, 40, 22);
  lblDate = NewBoxLabel(this, pnlHeader, "Date:", 140, 8, 36);
  editDate = NewDBEdit(this, pnlHeader, dsJV, "TransDate", 180, 8, 80);
  btnDate = new TSpeedButton(this);
  btnDate->SetParent(pnlHeader);
  btnDate->SetCaption("...");
  btnDate->SetBounds(262, 8, 20, 22);
  lblJVNo = NewBoxLabel(this, pnlHeader, "JV no.:", 290, 8, 44);
  editJVNumber = NewDBEdit(this, pnlHeader, dsJV, "JVNumber", 338, 8, 60);
  chkAutoReverse = new TDBCheckBox(this);
  chkAutoReverse->SetParent(pnlHeader);
  chkAutoReverse->SetCaption("Auto-Reverse");
  chkAutoReverse->SetHint("Create reversing JV in next period");
  chkAutoReverse->SetShowHint(true);
  chkAutoReverse->SetDataSource(dsJV);
  chkAutoReverse->SetDataField("AutoReverse");
  chkAutoReverse->SetBounds(408, 10, 110, 18);
  lblDescription = NewBoxLabel(this, pnlHeader, "Description:", 8, 38, 72);
  editDescription = NewDBEdit(this, pnlHeader, dsJV, "TransDescription", 84, 38, 314);
  lblPosted = NewBoxLabel(this, pnlHeader, "POSTED", 408, 38, 60);
  lblPosted->SetFontBold(true);
  lblPosted->Widget()->setStyleSheet("color: red;");
  btnUnpost = new TButton(this);
  btnUnpost->SetParent(pnlHeader);
  btnUnpost->SetCaption("Unpost");
  btnUnpost->SetHint("Unpost this JV");
  btnUnpost->SetShowHint(true);
  btnUnpost->SetBounds(470, 38, 75, 25);

  pnlBottom = new TPanel(this);
  pnlBottom->SetParent(this);
  pnlBottom->SetBevelOuter(TPanelBevel::bvNone);
  pnlBottom->SetHeight(37);
  pnlBottom->SetAlign(TAlign::alBottom);
  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetParent(this);
  DBGrid1->SetAlign(TAlign::alClient);
  DBGrid1->SetOptions(DBGrid1->Options() + TDBGridOptions{dgEditing});
  DBGrid1->SetDataSource(dsJVDet);
  for (auto [field, title, width] :
       {std::tuple{"GLAmount", "Amount", 90}, std::tuple{"GLAccount", "GL Account", 70},
        std::tuple{"SubAccount1", "Sub1", 40}, std::tuple{"SubAccount2", "Sub2", 40},
        std::tuple{"SubAccount3", "Sub3", 40}, std::tuple{"AccountNamewSubs", "Name", 200}}) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
    // The amount is typed straight into the grid; the other columns get a button that leads to a
    // search.
    if (column->Index() != kAmountColumn) column->SetButtonStyle(cbsEllipsis);
  }
  const TLinesPopup popup = NewLinesPopup(this, DBGrid1, "mnuNewLine", "mnuDeleteLine");
  PopupMenu1 = popup.Menu;
  mnuNewLine = popup.New;
  mnuDeleteLine = popup.Delete;
  lblTotals = NewBoxLabel(this, pnlBottom, "", 8, 4, 290);
  btnOK = new TButton(this);
  btnOK->SetParent(pnlBottom);
  btnOK->SetCaption("&OK");
  btnOK->SetBounds(310, 6, 75, 25);
  btnCancel = new TButton(this);
  btnCancel->SetParent(pnlBottom);
  btnCancel->SetCaption("&Cancel");
  btnCancel->SetBounds(390, 6, 75, 25);
  btnHelp = new TButton(this);
  btnHelp->SetParent(pnlBottom);
  btnHelp->SetCaption("&Help");
  btnHelp->SetBounds(470, 6, 75, 25);
  // An amount shows whole at its widest, debit or credit (the grid's
  // fields are not open yet to say so themselves).
  WidenColumnsToFit(DBGrid1, {FormatFloat("#,###,##0.00#;#,###,##0.00#CR", -999999999.99)});
  // 68 and 37 are the heights of the header and bottom panels, and each grid row adds one pixel
  // for its line. Change a panel's height and this sum has to follow.
  SetClientSize(743, 68 + kFirstRows * (DBGrid1->DefaultRowHeight() + 1) + 8 + 37);
  // The totals line is measured at its widest figures, so that no total
  // runs under the buttons beside it.
  lblTotals->SetCaption(
      JVTotalsText(Currency::FromRaw(9'999'999'999'900), Currency::FromRaw(-1'000'000'000'000)));
  FitCaptions(this);
  lblTotals->SetCaption("");
  // Lets the form see keys before the focused control does, which FormKeyDown and FormKeyPress
  // depend on.
  SetKeyPreview(true);

  document_ = std::make_unique<TDocumentEditor>(this, tblJV, tblJVDet, DBGrid1);
  // Cancel deletes the lines the grid holds without reading them again.
  document_->RereadBeforeRestore = false;
  tblJV->OnNewRecord = [this](TDataSet* d) { tblJVNewRecord(d); };
  // Clears the totals and line numbering for a fresh voucher. NewCopiedVoucher sets its own values
  // after Insert, since this would wipe anything set earlier.
  tblJV->BeforeInsert = [this](TDataSet*) {
    debits_ = credits_ = Currency();
    document_->StartNumbersAt(1);
    ShowTotals();
  };
  tblJV->BeforeEdit = [this](TDataSet* d) { tblJVBeforeEdit(d); };
  tblJV->BeforePost = [this](TDataSet* d) { tblJVBeforePost(d); };
  tblJV->OnEditError = EditError;
  tblJVDet->OnEditError = EditError;
  tblJVDet->BeforeInsert = [this](TDataSet* d) { LineBeforeChange(d, false); };
  tblJVDet->BeforeEdit = [this](TDataSet* d) { LineBeforeChange(d, false); };
  tblJVDet->BeforeDelete = [this](TDataSet* d) { LineBeforeChange(d, true); };
  // The guard before the insert may have noted the amount of the line the cursor stood on. It is
  // put back to zero here, so that posting the new line takes nothing off the totals.
  tblJVDet->OnNewRecord = [this](TDataSet* d) {
    d->FieldByName("JVID")->SetValue(tblJV->FieldByName("JVID")->Value());
    before_amount_ = Currency();
  };
  tblJVDet->BeforePost = [this](TDataSet* d) { tblJVDetBeforePost(d); };
  tblJVDet->AfterPost = [this](TDataSet*) { LineAfterChange(false); };
  tblJVDet->AfterDelete = [this](TDataSet*) { LineAfterChange(true); };
  tblJVDet->OnCalcFields = [this](TDataSet* d) { tblJVDetCalcFields(d); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { DBGrid1KeyPress(s, k); };
  DBGrid1->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { DBGrid1KeyDown(s, k, sh); };
  DBGrid1->OnEditButtonClick = [this](TObject* s) { DBGrid1EditButtonClick(s); };
  DBGrid1->OnDblClick = [this](TObject* s) { DBGrid1EditButtonClick(s); };
  DBGrid1->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    DBGrid1MouseUp(s, b, sh, x, y);
  };
  DBGrid1->OnCellClick = [this](TObject*, TColumn*) {
    DBGrid1->SetOptions(DBGrid1->Options() + TDBGridOptions{dgAlwaysShowEditor});
  };
  DBGrid1->OnExit = [this](TObject* s) { DBGrid1Exit(s); };
  // Passing false attaches the checks.
  DetachKeyChecks(false);
  OnShow = [this](TObject* s) { FormShow(s); };
  OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { FormKeyDown(s, k, sh); };
  OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };
  pnlBottom->OnDblClick = [this](TObject* s) { pnlBottomDblClick(s); };
  HookCalendar(btnDate, editDate, [this](TObject* s) { btnDateClick(s); });
  dsJV->OnDataChange = [this](TObject*, TField*) { ShowState(); };
  editYear->OnEnter = [this](TObject* s) { editYearEnter(s); };
  editYear->OnExit = [this](TObject* s) { editYearExit(s); };
  editDate->OnKeyPress = [this](TObject* s, char& k) { editDateKeyPress(s, k); };
  editDate->OnEnter = [this](TObject* s) { editDateEnter(s); };
  editDate->OnExit = [this](TObject* s) { editDateExit(s); };
  // Read after HookCalendar, so the handler present at that point is kept and still called for
  // keys that the Esc check does not use.
  const TKeyEvent calendar_key = editDate->OnKeyDown;
  editDate->OnKeyDown = [this, calendar_key](TObject* s, TKey& k, TShiftState shift) {
    // Esc drops what was typed: the date as it is, in the mask.
    if (!DateEscapeKey(editDate, k, shift) && calendar_key) calendar_key(s, k, shift);
  };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnUnpost->OnClick = [this](TObject* s) { btnUnpostClick(s); };
  mnuNewLine->OnClick = [this](TObject* s) { mnuNewLineClick(s); };
  mnuDeleteLine->OnClick = [this](TObject* s) { mnuDeleteLineClick(s); };
  btnHelp->OnClick = [this](TObject*) { Application->HelpContext(320); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  if (!tblCompany->Active()) tblCompany->Open();
  accounts_->Open();
  for (TMOVARITable* t : subs_) t->Open();
  tblJV->Open();
  tblJVDet->Open();
  lines_->Open();
  // Without the session's strict change detection the rows are re-read by hand. The same test
  // decides this in LineBeforeChange and btnUnpostClick.
  if (!StrictChanges()) {
    tblJV->Refresh();
    tblJVDet->Refresh();
    accounts_->Refresh();
  }
}

// The handlers capture `this` and use members such as `document_`. They are taken off before the
// members go, because the tables are owned components that outlive this body and could still raise
// events while closing.
TfrmJV::~TfrmJV() {
  dsJV->OnDataChange = nullptr;
  tblJVDet->OnCalcFields = nullptr;
  DetachKeyChecks(true);
  for (TMOVARITable* t : {tblJVDet, tblJV}) {
    t->BeforeInsert = t->BeforeEdit = t->BeforeDelete = t->BeforePost = nullptr;
    t->AfterPost = t->AfterDelete = t->OnNewRecord = nullptr;
  }
}

// Insert fires BeforeInsert and then tblJVNewRecord, so the voucher has its numbers and defaults
// when this returns. The numbers are taken now and not at saving.
void TfrmJV::NewVoucher() {
  tblJV->Insert();
}

// Returns false when the voucher is not on file. The totals are not summed from the lines:
// JVAmount holds the debit total and a voucher has to balance to be saved, so 500.00 gives debits
// of 500.00 and credits of -500.00.
bool TfrmJV::OpenVoucher(int32_t jvid) {
  if (!tblJV->Locate("JVID", Variant(jvid), {})) return false;
  const TField* amount = tblJV->FieldByName("JVAmount");
  debits_ = amount->IsNull() ? Currency() : amount->AsCurrency();
  credits_ = -debits_;
  ShowTotals();
  ShowState();
  return true;
}

void TfrmJV::NewCopiedVoucher(const TJVCopy& copy) {
  // Set just for the length of Insert, so that tblJVNewRecord uses the copy's numbers instead of
  // taking new ones. It points at the caller's object and is cleared on both ways out; left set,
  // the next new voucher would reuse those numbers.
  copying_ = &copy;
  try {
    tblJV->Insert();
  } catch (...) {
    copying_ = nullptr;
    throw;
  }
  copying_ = nullptr;
  tblJV->FieldByName("TransDescription")->SetAsString(copy.TransDescription);
  tblJV->FieldByName("JVAmount")->SetAsCurrency(copy.JVAmount);
  tblJV->FieldByName("AutoReverse")->SetAsBoolean(copy.AutoReverse);
  debits_ = copy.JVAmount;
  credits_ = -copy.JVAmount;
  // Lines added to the copy are numbered from NextSeq, clear of the copied ones.
  document_->StartNumbersAt(copy.NextSeq);
  document_->CopyNoLines();
  ShowTotals();
  SetCaption("New (copied) Journal Voucher");
}

// Gives a new header its numbers and defaults. The counter object lives just for the inner block,
// so it is gone before the remaining fields are filled.
void TfrmJV::tblJVNewRecord(TDataSet* d) {
  TJVNumbers numbers;
  if (copying_) {
    numbers = copying_->Numbers;
  } else {
    TJVCounter counter;  // another holder: the engine's error ends the new record
    numbers = counter.Take();
  }
  d->FieldByName("JVID")->SetAsInteger(numbers.JVID);
  d->FieldByName("JVNumber")->SetAsInteger(numbers.JVNumber);
  // Read once, so the voucher's date and its default period come from the same day even around
  // midnight.
  const TDateTime today = ClockToday();
  d->FieldByName("TransDate")->SetAsDateTime(today);
  d->FieldByName("AutoReverse")->SetAsBoolean(false);
  d->FieldByName("Posted")->SetAsBoolean(false);
  d->FieldByName("Source")->SetAsString("GL");
  d->FieldByName("TransType")->SetAsString("JV");
  tblCompany->First();
  const auto [year, period] = NewJVPeriod(IntOf(tblCompany, "DefaultPeriodYYYY"),
                                          IntOf(tblCompany, "DefaultPeriodPP"), today);
  d->FieldByName("GLYear")->SetAsInteger(year);
  d->FieldByName("GLPeriod")->SetAsInteger(period);
}

// Guards changes to a stored voucher: it must be unposted and come from "GL". Changes to lines
// arrive here too, because they put the header into edit first. While unposting runs the guard
// steps aside.
void TfrmJV::tblJVBeforeEdit(TDataSet* d) {
  if (unposting_) return;
  const bool posted = IsTrue(d, "Posted");
  if (!posted && d->FieldByName("Source")->AsString() == "GL") {
    const TField* amount = d->FieldByName("JVAmount");
    debits_ = amount->IsNull() ? Currency() : amount->AsCurrency();
    credits_ = -debits_;
    ShowTotals();
    // Done as the edit begins, through the separate cursor, so that `document_` knows the stored
    // lines before one is changed.
    document_->CountStoredLines(lines_, d->FieldByName("JVID")->Value(), false);
    return;
  }
  Application->MessageBox(posted ? kJVPostedNoChange : kJVFromAPorAR, "",
                          TMsgDlgType::mtInformation, mbOK);
  // The user has had the message, so the edit ends silently instead of with a second error.
  Abort();
}

// The last checks before the header is stored: first the period, then the balance. A refused
// period or an unbalanced voucher raises an error. An unexpected period merely asks, and a "no"
// aborts without further text. The focus goes to the place to correct in each case.
void TfrmJV::tblJVBeforePost(TDataSet* d) {
  if (unposting_ || IsTrue(d, "Posted")) return;
  tblCompany->First();
  const TGLPeriodCheck check = CheckGLPeriod(ReadGLPeriodWindows(*tblCompany), IntOf(d, "GLYear"),
                                             IntOf(d, "GLPeriod"), StandardGLPeriodTexts());
  if (check.Refused()) {
    FocusControl(editPeriod);
    throw Exception(check.Message);
  }
  if (check.Fault == TGLPeriodFault::NotExpected && !ConfirmGLPeriodWarning(check.Message)) {
    FocusControl(editPeriod);
    Abort();
  }
  if (const auto fault = CheckJVBalance(debits_, credits_)) {
    FocusControl(DBGrid1);
    throw Exception(*fault);
  }
}

// Runs before a line is inserted, edited or deleted. The header goes into edit first, and an
// exception from its guard stops the line change before anything is copied or counted.
void TfrmJV::LineBeforeChange(TDataSet* d, bool deleting) {
  document_->EditHeader();  // the guard may refuse
  document_->TakeLineCopy(lines_, tblJV->FieldByName("JVID")->Value(), !StrictChanges());
  // In browse state the stored amount is noted, to be taken off the totals later. A delete during
  // an edit keeps the amount noted when the edit began, because the figure typed since then was
  // not yet counted.
  if (d->State() == dsBrowse && !d->FieldByName("GLAmount")->IsNull())
    before_amount_ = d->FieldByName("GLAmount")->AsCurrency();
  else if (!deleting)
    before_amount_ = Currency();
}

bool TfrmJV::StrictChanges() const {
  return tblJVDet->Database()->Session()->StrictChangeDetection();
}

void TfrmJV::tblJVDetBeforePost(TDataSet* d) {
  // Moving the focus to Cancel can make the grid post its line; the post is stopped, so an
  // unfinished line cannot raise an error in the way of cancelling.
  if (btnCancel->Focused()) Abort();
  if (const auto fault = CheckLineKey(*d, *accounts_, subs_)) {
    FocusControl(DBGrid1);
    throw Exception(fault->message);
  }
  // Numbered last, so a line refused by the key check uses up no number.
  document_->NumberLine(d);
}

// Corrects the running totals by the difference instead of summing the lines again. Changing a
// line from 500.00 to -200.00 takes 500.00 off the debits and puts -200.00 into the credits. For a
// deletion the second step is left out.
void TfrmJV::LineAfterChange(bool deleted) {
  tblJVDet->FlushBuffers();
  (before_amount_.value > 0 ? debits_ : credits_) -= before_amount_;
  if (!deleted) {
    const TField* amount = tblJVDet->FieldByName("GLAmount");
    const Currency now = amount->IsNull() ? Currency() : amount->AsCurrency();
    (now.value > 0 ? debits_ : credits_) += now;
  }
  before_amount_ = Currency();
  // Writing this field needs the header in edit, which LineBeforeChange has seen to. OpenVoucher
  // and tblJVBeforeEdit later rebuild both totals from it.
  tblJV->FieldByName("JVAmount")->SetAsCurrency(debits_);
  ShowTotals();
}

void TfrmJV::btnOKClick(TObject*) {
  document_->Save(editJVNumber, kJVDuplicateNumber, kJVsWindow, "JVID");
}

void TfrmJV::btnCancelClick(TObject*) {
  document_->Cancel();
}

// Closing the window goes through the same two routines as the buttons, so saving and cancelling
// behave alike from either place.
void TfrmJV::FormClose(TObject*, TCloseAction& Action) {
  document_->Close(
      Action, [this] { btnOKClick(this); }, [this] { btnCancelClick(this); },
      TMsgDlgType::mtConfirmation);
}

void TfrmJV::btnUnpostClick(TObject*) {
  if (Application->MessageBox(kUnpostQuestion, "", TMsgDlgType::mtConfirmation, mbYesNo) != mrYes)
    return;
  // Kept in a local, since the table is refreshed before the list is told which voucher to show.
  const int32_t jvid = IntOf(tblJV, "JVID");
  unposting_ = true;
  try {
    HourglassCursor wait;
    if (!StrictChanges()) tblJVDet->Refresh();
    // The answer true tries the lock on the ledger again; false ends the unposting with the lock
    // error.
    UnpostJV(jvid, [](const std::string& message) {
      return Application->MessageBox(message, "", TMsgDlgType::mtWarning, mbRetryCancel) == mrRetry;
    });
  } catch (...) {
    // The guards go back on before anything else. The refresh then shows the voucher as it is on
    // file, for instance when another user unposted it first, and the error is passed on.
    unposting_ = false;
    tblJV->Refresh();
    ShowState();
    throw;
  }
  unposting_ = false;
  tblJV->Refresh();
  ShowState();
  if (auto* list = dynamic_cast<TfrmJVs*>(Application->FindForm(kJVsWindow))) {
    try {
      list->LocateKey(Variant(jvid));
    } catch (...) {
      // the list only follows the editor
    }
  }
}

void TfrmJV::editDateKeyPress(TObject*, char& Key) {
  // "+" and "-" step the date by key; other characters go on to the mask. The step is given
  // EditHeader, so it passes the same guard as typing.
  if (Key != '+' && Key != '-') return;
  StepDateKey(tblJV->FieldByName("TransDate"), Key, [this] { document_->EditHeader(); });
}

void TfrmJV::editDateEnter(TObject*) {
  // A voucher that cannot be changed shows its date as it is.
  if (!tblJV->Active() || IsTrue(tblJV, "Posted") ||
      tblJV->FieldByName("Source")->AsString() != "GL")
    return;
  // The mask takes effect once the link is reset, which also reloads the text in its typed form.
  tblJV->FieldByName("TransDate")->EditMask = kDateMask;
  editDate->DataLink().Reset();
  editDate->SelectAll();
}

void TfrmJV::editDateExit(TObject*) {
  if (!tblJV->Active()) return;
  tblJV->FieldByName("TransDate")->EditMask.clear();
  editDate->DataLink().Reset();
}

void TfrmJV::editYearEnter(TObject*) {
  // Typed as two digits: the stored year's third and fourth.
  const std::string year = tblJV->Active() ? tblJV->FieldByName("GLYear")->AsString() : "";
  editYear->SetText(year.size() >= 4 ? year.substr(2, 2) : year);
  editYear->SelectAll();
}

void TfrmJV::editYearExit(TObject*) {
  // The box is not bound to a field, so its text has to be carried to GLYear here when the user
  // leaves it.
  if (!editYear->Modified()) {
    // Passing through changes nothing (and asks no posted voucher to edit).
    ShowYear();
    return;
  }
  const std::optional<int> year =
      TwoDigitYear(editYear->Text(), "Period invalid...\rEnter year as 2 digits");
  // From browse state this runs the edit guard, which may refuse. A voucher already in insert or
  // edit is left in that state.
  if (tblJV->State() == dsBrowse) tblJV->Edit();
  if (year)
    tblJV->FieldByName("GLYear")->SetAsInteger(*year);
  else
    tblJV->FieldByName("GLYear")->Clear();
}

// Brings the caption, the posted mark, the menu and the unpost button into line with the current
// row. It runs on each data change of the header and after unposting.
void TfrmJV::ShowState() {
  if (!tblJV->Active()) return;
  SetCaption(JVCaption(tblJV->State() == dsInsert, IntOf(tblJV, "JVNumber"),
                       tblJV->FieldByName("TransDescription")->AsString()));
  const bool posted = IsTrue(tblJV, "Posted");
  lblPosted->SetVisible(posted);
  DBGrid1->SetPopupMenu(posted ? nullptr : PopupMenu1);
  btnUnpost->SetVisible(posted);
  tblCompany->First();
  // A posted voucher shows the button, but it is greyed when the rule refuses: one from "AP", for
  // example, or one of 2022 when the fiscal year is 2023.
  btnUnpost->SetEnabled(CanUnpostJV(posted, tblJV->FieldByName("Source")->AsString(),
                                    IntOf(tblJV, "GLYear"), IntOf(tblCompany, "FiscalYear")));
  // Left alone while the user is in the box, or a data change would overwrite what is being typed.
  if (!editYear->Focused()) ShowYear();
}

void TfrmJV::ShowYear() {
  editYear->SetText(tblJV->Active() ? tblJV->FieldByName("GLYear")->AsString() : "");
}

void TfrmJV::tblJVDetCalcFields(TDataSet* d) {
  FillLineKeyNames(*d, *accounts_, subs_);
}

void TfrmJV::LineEdit() {
  EditLine(tblJVDet);
}

void TfrmJV::PrepareAccountSearch(char key, bool by_name) {
  TfrmGLAccountSearch* search =
      PrepareLineAccountSearch(IntOf(tblJVDet, "GLAccountID"), key, by_name);
  DBGrid1->PlaceBelowCell(search, DBGrid1->SelectedIndex());
}

void TfrmJV::StoreAccount() {
  LineEdit();
  tblJVDet->FieldByName("GLAccountID")->SetAsInteger(AccountSearch()->SelectedAccountID());
}

void TfrmJV::PrepareSubAccountSearch(int list, char key) {
  TfrmGLAccountSubSearch* search = PrepareLineSubAccountSearch(
      list, tblJVDet->FieldByName("SubAccount" + std::to_string(list) + "ID")->Value(), key);
  DBGrid1->PlaceBelowCell(search, DBGrid1->SelectedIndex());
}

void TfrmJV::StoreSubAccount(int list) {
  LineEdit();
  tblJVDet->FieldByName("SubAccount" + std::to_string(list) + "ID")
      ->SetValue(SubAccountSearch()->SelectedSubAccountID());
}

// Picks the search by the selected column. The name column searches accounts by name; columns 2, 3
// and 4 become subaccount lists 1, 2 and 3. The amount column opens nothing. A key of 0 means the
// search was opened without a typed character.
void TfrmJV::OpenSearch(char key) {
  const int column = DBGrid1->SelectedIndex();
  if (column == kAccountColumn || column == kNameColumn) {
    ChooseLineAccount(DBGrid1, tblJVDet, kKeyFields[0], key, column == kNameColumn,
                      kJVAccountNotFound);
  } else if (column >= kSub1Column && column <= kSub3Column) {
    const int list = column - kSub1Column + 1;
    ChooseLineSubAccount(DBGrid1, tblJVDet, list, kKeyFields[list], key, kJVSubAccountNotFound);
  }
}

void TfrmJV::DBGrid1KeyPress(TObject*, char& Key) {
  // Codes up to 27 take in Enter, Tab and Esc, which keep their usual work. The cast keeps
  // characters above 127 from counting as negative and falling under that limit.
  if (static_cast<unsigned char>(Key) <= 27 || DBGrid1->SelectedIndex() == kAmountColumn) return;
  const char key = Key;
  // The character starts the search, so it is taken away from the cell.
  Key = 0;
  OpenSearch(key);
}

void TfrmJV::DBGrid1KeyDown(TObject*, TKey& Key, TShiftState Shift) {
  const int column = DBGrid1->SelectedIndex();
  // The editor stays on while the user works in the grid; DBGrid1Exit turns it off again.
  if (Key != VK_TAB && !DBGrid1->Options().Contains(dgAlwaysShowEditor))
    DBGrid1->SetOptions(DBGrid1->Options() + TDBGridOptions{dgAlwaysShowEditor});
  if (Key == VK_RETURN && Shift == TShiftState{ssCtrl} &&
      (column == kAccountColumn || column == kNameColumn)) {
    Key = 0;
  } else if (Key == VK_DELETE && Shift.Empty() && column != kAmountColumn) {
    Key = 0;
    LineEdit();
    if (column == kAccountColumn || column == kNameColumn)
      tblJVDet->FieldByName("GLAccountID")->Clear();
    // Delete on the name column clears the account and its three subaccounts. On a subaccount
    // column it clears that one alone: on column 3 the test 2 + list - 1 holds for list 2.
    for (int list = 1; list <= 3; ++list)
      if (column == kNameColumn || column == kSub1Column + list - 1)
        tblJVDet->FieldByName(kKeyFields[list])->Clear();
  } else if (Shift == TShiftState{ssShift}) {
    document_->ShiftTabToHeader(Key, Shift, kAmountColumn, editDescription);
  }
}

void TfrmJV::DBGrid1EditButtonClick(TObject*) {
  OpenSearch(0);
}

void TfrmJV::DBGrid1MouseUp(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
  // Inside a cell: clear of the row indicator, the scroll bar and the titles.
  if (Button == mbLeft && X > 12 && X < DBGrid1->Width() - 21 && Y > DBGrid1->DefaultRowHeight())
    OpenSearch(0);
}

// Going to the first line posts a line still being edited, so its checks run as the user leaves
// the grid.
void TfrmJV::DBGrid1Exit(TObject*) {
  DBGrid1->SetOptions(DBGrid1->Options() - TDBGridOptions{dgAlwaysShowEditor});
  DBGrid1->SetSelectedIndex(kAmountColumn);
  // Cancel must never be stopped by an unfinished line.
  if (tblJVDet->State() == dsBrowse || !btnCancel->Focused()) tblJVDet->First();
}

void TfrmJV::FormShow(TObject*) {
  document_->FitGridRows(kFirstRows);
}

void TfrmJV::pnlBottomDblClick(TObject*) {
  document_->RestoreFirstSize();
}

void TfrmJV::FormKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  // A posted voucher refuses the new line through its own edit guard.
  document_->PageDown(Key, Shift, false, kAmountColumn);
}

// Enter moves to the next control, as Tab does. The grid is left out because it handles the key
// itself.
void TfrmJV::FormKeyPress(TObject*, char& Key) {
  if (Key != '\r' || ActiveControl() == DBGrid1) return;
  Key = 0;
  SelectNext(ActiveControl(), true, true);
}

void TfrmJV::btnDateClick(TObject*) {
  ChooseDate(this, "Transaction Date", editDate, tblJV->FieldByName("TransDate"),
             [this] { document_->EditHeader(); });
}

// Checks a key as it is entered. Null and 0 mean that no key was given and pass. Locate places the
// lookup table on the row found, and the suspended test then reads that row, so the order of the
// two cannot be changed.
void TfrmJV::CheckKeyValue(const TField* field, int list) {
  if (field->IsNull() || field->AsInteger() == 0) return;
  TMOVARITable* table = list == 0 ? accounts_ : subs_[list - 1];
  const char* key = list == 0 ? "GLAccountID" : "SubAccountID";
  if (!table->Locate(key, field->Value(), {})) {
    throw Exception(list == 0 ? kJVAccountNotFound : kJVSubAccountNotFound);
  }
  // An empty flag is an account never suspended.
  if (IsTrue(table, "Suspended"))
    throw Exception(list == 0 ? "GL Account has been suspended" : "Subaccount has been suspended");
}

// True takes the checks off and false puts them on. Each handler keeps its own copy of `list`,
// which tells CheckKeyValue which table to search.
void TfrmJV::DetachKeyChecks(bool detach) {
  for (int list = 0; list <= 3; ++list) {
    TField* field = tblJVDet->FieldByName(kKeyFields[list]);
    if (detach)
      field->OnValidate = nullptr;
    else
      field->OnValidate = [this, list](TField* f) { CheckKeyValue(f, list); };
  }
}

void TfrmJV::mnuNewLineClick(TObject*) {
  document_->NewLine(-1);
}

void TfrmJV::mnuDeleteLineClick(TObject*) {
  document_->DeleteLine();
}

// Shows the running totals as they stand and computes nothing, so it has to be called after each
// change to them.
void TfrmJV::ShowTotals() {
  lblTotals->SetCaption(JVTotalsText(debits_, credits_));
}

}  // namespace kt7
