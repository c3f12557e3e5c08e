// The cheque list and its dialogs (see ap_cheques_window.h). Thin windows:
// the delete, filter, find, run and posting rules are the payables' domain
// routines.
#include "app/payables/ap_cheques_window.h"

#include <optional>

#include "app/common/company_tables.h"
#include "app/payables/ap_cheque_print.h"
#include "app/payables/ap_cheque_run.h"
#include "app/payables/ap_cheque_window.h"
#include "app/payables/ap_invoices_report.h"
#include "app/payables/ap_list_support.h"
#include "app/payables/vendors.h"
#include "app/shell/app_helpers.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/gl_period.h"
#include "app/shell/link_opener.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/period_column.h"
#include "app/shell/salesmen.h"
#include "app/shell/setup_reports.h"
#include "app/shell/setup_rules.h"
#include "app/shell/users.h"
#include "platform/core/clock.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";
constexpr char kOutstandingFilter[] = "Reconciled <> true";

// Finds the list by window name at each call, so no pointer to it is kept that could outlive it.
// The result is null when the list is not open, and callers must test for that.
TfrmAPCheques* List() {
  return dynamic_cast<TfrmAPCheques*>(Application->FindForm(kAPChequesWindow));
}

// The indexes follow the item order Yes, No, All given to the groups in the filter dialog.
// Whatever is neither 0 nor 1 counts as All, including -1 for a group with nothing selected.
TYesNoAllChoice ChoiceOf(const TRadioGroup* group) {
  const int index = group->ItemIndex();
  return index == 0   ? TYesNoAllChoice::Yes
         : index == 1 ? TYesNoAllChoice::No
                      : TYesNoAllChoice::All;
}

// The fields the list and its report show: the cheque's, the vendor's
// number, name, phone and e-mail, and the period "3/2026".
void AddAPChequeListFields(TMOVARITable* table) {
  // The vendor columns below are looked up in this shared table, so it has to be open before rows
  // are shown.
  if (!dmLookUps->tblVendor->Active()) dmLookUps->tblVendor->Open();
  AddSchemaFields(table, "APCheq", {{"Periodppyyyy", 7}});
  // Each name serves twice, as the new field on the cheque and as the vendor field it is read
  // from, so the two must stay spelled alike.
  for (auto [name, size] : {std::pair{"VendorNo", 10}, std::pair{"VendorName", 40},
                            std::pair{"Phone", 40}, std::pair{"EMail", 40}})
    AddLookupField(table, name, ftString, size, dmLookUps->tblVendor, "VendorID", name);
  table->OnCalcFields = [](TDataSet* d) {
    const TField* period = d->FieldByName("GLPeriod");
    const TField* year = d->FieldByName("GLYear");
    // With both parts empty the column stays blank. With only one of them the slash is kept:
    // period 3 without a year gives "3/", and year 2026 without a period gives "/2026".
    if (period->IsNull() && year->IsNull()) return;
    d->FieldByName("Periodppyyyy")
        ->SetAsString((period->IsNull() ? "" : std::to_string(period->AsInteger())) + "/" +
                      (year->IsNull() ? "" : std::to_string(year->AsInteger())));
  };
  table->FieldByName("ChequeNo")->OnGetText = [](TField* f, std::string& text, bool) {
    text = APChequeNoText(f->Value());
  };
  if (auto* date = dynamic_cast<TDateTimeField*>(table->FieldByName("ChequeDate")))
    date->DisplayFormat = "dd mmm yy";
  if (auto* amount = dynamic_cast<TFloatField*>(table->FieldByName("ChequeAmount")))
    amount->DisplayFormat = kAmountMask;
  // The printed list calls this function too and then replaces these display values with its own.
  for (const char* name : {"Posted", "Reconciled"})
    if (auto* flag = dynamic_cast<TBooleanField*>(table->FieldByName(name)))
      flag->SetDisplayValues("Yes;No");
  // The currency choice of the filter dialog: a cheque passes when its
  // vendor's currency is the one chosen (a void cheque then fails).
  table->SetOnFilterRecord([](TDataSet* d, bool& accept) {
    try {
      // The dialog is looked up for each record, so the test follows its present choice and
      // nothing has to be copied to the list or the report. With no dialog, or no currency chosen,
      // the handler returns and leaves accept as it came in.
      auto* filter =
          dynamic_cast<TfrmAPChequesFilter*>(Application->FindForm(kAPChequesFilterWindow));
      const int currency = filter != nullptr ? filter->SelectedCurrencyID() : 0;
      if (currency <= 0) return;
      const Variant vendor = d->FieldByName("VendorID")->Value();
      const Variant of_vendor =
          vendor.IsClear() ? Variant::Null()
                           : dmLookUps->tblVendor->Lookup("VendorID", vendor, "CurrencyID");
      // With currency 2 chosen, a cheque whose vendor has currency 2 stays and one whose vendor
      // has currency 3 goes. A cheque without a vendor, or whose vendor is not found, gives a
      // clear value and goes as well.
      accept = !of_vendor.IsClear() && of_vendor.AsInteger() == currency;
    } catch (...) {
      // An error while judging a record keeps that record in the list instead of breaking off the
      // scan.
      accept = true;
    }
  });
}

}  // namespace

// ---- list

TfrmAPCheques::TfrmAPCheques(TComponent* owner)
    : TDocumentListForm(owner,
                        {kAPChequesWindow, "AP Cheques", 130, "AP Cheques &Help", "APCheq.DAT",
                         "ChequeDateChequeNoDESC", "ChequeID"},
                        {kOutstandingFilter, "VendorName"}) {
  UseDesktopFont();
  tblAPCheq = Table();
  tblAPCheq->SetName("tblAPCheq");
  AddAPChequeListFields(tblAPCheq);
  tblAPCheq->OnEditError = EditError;
  tblAPCheq->OnDeleteError = EditError;
  // The payment lines are not displayed here. This table is opened on the ChequeID index for
  // DeleteAPCheque, which is handed both the cheque and its lines.
  tblAPInvChq = NewPayablesTable(this, "tblAPInvChq", "APInvChq.DAT");
  tblAPInvChq->SetIndexName("ChequeID");

  AddColumn("ChequeDate", "Date", 72);
  AddColumn("ChequeNo", "Cheque no.", 76, TAlignment::taRightJustify);
  AddColumn("ChequeAmount", "Amount", 82, TAlignment::taRightJustify);
  AddColumn("VendorNo", "Vendor no.", 70);
  AddColumn("VendorName", "Name", 166);
  AddColumn("Periodppyyyy", "Period", 51, TAlignment::taRightJustify);
  AddColumn("Posted", "Posted", 48);
  AddColumn("Reconciled", "Reconciled", 70);

  mnuPrint->SetCaption("&Print List...");
  mnuPrintCheques = new TMenuItem(this);
  mnuPrintCheques->SetName("mnuPrintCheques");
  mnuPrintCheques->SetCaption("Print &Cheques...");
  // Position 1 is the second place in the File menu, as menu positions count from 0.
  mnuFile->Insert(1, mnuPrintCheques);
  mnuPrintCheques->OnClick = [this](TObject* s) { mnuPrintChequesClick(s); };
  AddFindItem();
  AddPostItem();
  mnuReconciled = NewItem(this, mnuRecords, "mnuReconciled", "&Reconciled");
  AddOutstandingItem();
  AddFilterItem(mnuView);
  TMenuItem* sort = AddSortMenu();
  mnuSortDate = AddSortItem(sort, "mnuSortDate", "&Date", "ChequeDateChequeNoDESC");
  mnuSortChequeno = AddSortItem(sort, "mnuSortChequeno", "&Cheque no.", "ChequeNo");
  // Matches the index name given to the base constructor, so the tick and the starting order
  // agree.
  mnuSortDate->SetChecked(true);
  mnuVendor = NewItem(this, mnuView, "mnuVendor", "&Vendor");
  AddFilterButton(160);
  AddFindButton(212);

  mnuNew->OnClick = [this](TObject* s) { APChequeNewClick(s); };
  mnuEdit->OnClick = [this](TObject* s) { APChequeEditClick(s); };
  mnuDelete->OnClick = [this](TObject* s) { APChequeDeleteClick(s); };
  // The question before a delete is asked in APChequeDeleteClick, so the table carries no
  // BeforeDelete handler of its own.
  tblAPCheq->BeforeDelete = nullptr;
  // The buttons, the popup items and the grid's double click take the handlers just given to the
  // menu items, so these three lines must come after those assignments.
  btnNew->OnClick = popNew->OnClick = mnuNew->OnClick;
  btnEdit->OnClick = popEdit->OnClick = DBGrid1->OnDblClick = mnuEdit->OnClick;
  btnDelete->OnClick = popDelete->OnClick = mnuDelete->OnClick;
  popReconciled = AddPopupItem("popReconciled", "Reconciled");
  AddPartyItems();
  AddPopupItem("popVendor", "Vendor")->OnClick = [this](TObject* s) { mnuVendorClick(s); };
  mnuReconciled->OnClick = popReconciled->OnClick = [this](TObject* s) { mnuReconciledClick(s); };
  mnuVendor->OnClick = [this](TObject* s) { mnuVendorClick(s); };
  // Keeps both Reconciled ticks in step with the current row. HasCurrent is tested first, so the
  // field is not read on an empty list and the ticks are then cleared.
  Source()->OnDataChange = [this](TObject*, TField*) {
    const bool row = HasCurrent();
    const bool reconciled = row && tblAPCheq->FieldByName("Reconciled")->AsBoolean();
    mnuReconciled->SetChecked(reconciled);
    popReconciled->SetChecked(reconciled);
    UpdatePartyItems();
  };
  // The handler set so far is kept and called first, because assigning OnCreate replaces it.
  // Without the call the base class's own creation step would be lost. OnShow below is extended in
  // the same way.
  auto base_create = OnCreate;
  OnCreate = [this, base_create](TObject* s) {
    base_create(s);
    WidenPeriodColumn(this, DBGrid1);
  };
  auto base_show = OnShow;
  OnShow = [this, base_show](TObject* s) {
    base_show(s);
    APChequesFormShow(s);
  };
  OnClose = [this](TObject* s, TCloseAction& a) { APChequesFormClose(s, a); };
}

std::string TfrmAPCheques::RecordName() {
  return APChequeNoText(tblAPCheq->FieldByName("ChequeNo")->Value());
}

// Runs at each showing and again from the filter dialog's OK, after the filter has changed.
void TfrmAPCheques::APChequesFormShow(TObject*) {
  DocumentsFormShow();
}

// Leads to one of two results. For a single cheque the dialog only records the choice, and the
// editor is opened here. For a batch the dialog has already created the cheques before it returns,
// so only the list has to be brought up to date.
void TfrmAPCheques::APChequeNewClick(TObject*) {
  auto* dialog = FoundOrMade<TfrmAPChequeNew>(kAPChequeNewWindow);
  PlaceOver(dialog, this);
  // A batch that ended normally without creating a cheque also comes back as mrCancel and stops
  // here.
  if (dialog->ShowModal() != mrOk) return;
  if (dialog->optSingleCheque->Checked()) {
    ShowLoadedEditor<TfrmAPCheque>([](TfrmAPCheque* editor) {
      // NewCheque has no result to pass on, so the loader reports success itself. When editing,
      // OpenCheque's own result is returned, which is false when the cheque is gone.
      editor->NewCheque();
      return true;
    });
    return;
  }
  mnuRefreshClick(this);
  tblAPCheq->First();
}

void TfrmAPCheques::APChequeEditClick(TObject* Sender) {
  // Editing on an empty list starts a new cheque instead, which also applies to a double click on
  // the empty grid.
  if (!HasCurrent()) {
    APChequeNewClick(Sender);
    return;
  }
  // The identifier is read first and captured by value, so loading the editor does not depend on
  // which row is current by then.
  const int32_t id = tblAPCheq->FieldByName("ChequeID")->AsInteger();
  ShowLoadedEditor<TfrmAPCheque>([id](TfrmAPCheque* editor) { return editor->OpenCheque(id); });
}

// Only OK goes on to the delete; any other answer leaves the tables untouched. A cheque without a
// number is passed to the question as 0.
void TfrmAPCheques::APChequeDeleteClick(TObject*) {
  if (!HasCurrent()) return;
  const TField* number = tblAPCheq->FieldByName("ChequeNo");
  if (Application->MessageBox(
          APChequeDeleteQuestion(number->IsNull() ? 0 : number->AsInteger(),
                                 tblAPCheq->FieldByName("VendorName")->AsString()),
          "", TMsgDlgType::mtConfirmation, mbOKCancel) != mrOk)
    return;
  DeleteAPCheque(*tblAPCheq, *tblAPInvChq);
}

void TfrmAPCheques::mnuReconciledClick(TObject*) {
  if (!HasCurrent()) return;
  ToggleChequeReconciled(*tblAPCheq);
}

// Builds the filter from the dialog's choices when the dialog exists, else with vendor 0 and All
// for both groups, which leaves only the outstanding choice to narrow the list. The currency is
// not part of this text; the record filter set in AddAPChequeListFields tests it.
std::string TfrmAPCheques::FilterText(bool outstanding) {
  if (auto* dialog =
          dynamic_cast<TfrmAPChequesFilter*>(Application->FindForm(kAPChequesFilterWindow)))
    return APChequesFilterText(dialog->SelectedVendorID(), dialog->Printed(), dialog->Posted(),
                               outstanding);
  return APChequesFilterText(0, TYesNoAllChoice::All, TYesNoAllChoice::All, outstanding);
}

void TfrmAPCheques::mnuFilterClick(TObject*) {
  ShowOver(FoundOrMade<TfrmAPChequesFilter>(kAPChequesFilterWindow));
}

void TfrmAPCheques::btnFindClick(TObject*) {
  ShowOver(FoundOrMade<TfrmAPChequesFind>(kAPChequesFindWindow));
}

void TfrmAPCheques::mnuPostClick(TObject*) {
  RunAPPostDialog<TfrmAPChequesPost>(this, true);
  // Refreshes whatever the dialog's result was, since cheques may have been posted before it was
  // closed.
  mnuRefreshClick(this);
}

void TfrmAPCheques::mnuPrintChequesClick(TObject*) {
  CheckDefaultPrinter();
  // The handler owns this dialog, so it is freed on return, also when an exception leaves the
  // handler early.
  std::unique_ptr<TfrmAPChequesPrint> dialog(CreateForm<TfrmAPChequesPrint>(Application));
  PlaceOver(dialog.get(), this);
  if (dialog->ShowModal() == mrOk) mnuRefreshClick(this);
}

void TfrmAPCheques::mnuVendorClick(TObject*) {
  if (HasCurrent()) OpenVendorEditor(tblAPCheq->FieldByName("VendorID")->Value());
}

// Passes the list's present order and filter on to TrptAPCheques::OpenAs, so that the report
// follows what the list shows. The outstanding flag only selects the report's title there; the
// rows are narrowed by the filter text.
void TfrmAPCheques::PreviewReport() {
  PreviewListReport<TrptAPCheques>(tblAPCheq->IndexName(), tblAPCheq->Filter(),
                                   tblAPCheq->Filtered(), mnuOutstanding->Checked());
}

void TfrmAPCheques::APChequesFormClose(TObject*, TCloseAction&) {
  RunAPPostDialog<TfrmAPChequesPost>(this, false);
}

// ---- filter dialog

TfrmAPChequesFilter::TfrmAPChequesFilter(TComponent* owner)
    : TAPListFilterDialog(owner, kAPChequesFilterWindow, "AP Cheques Filter", 230) {
  auto group = [this](const char* name, const char* caption, int left) {
    auto* g = new TRadioGroup(this);
    g->SetName(name);
    g->SetParent(this);
    g->SetCaption(caption);
    // The order must match ChoiceOf, and index 2, set next and again in ResetChoices, must remain
    // All.
    g->SetItems({"Yes", "No", "All"});
    g->SetItemIndex(2);
    g->SetBounds(left, 68, 142, 110);
    return g;
  };
  // The first group ends at 8 + 142 = 150, which leaves a gap of 8 before the second at 158.
  rgPrinted = group("rgPrinted", "Printed", 8);
  rgPosted = group("rgPosted", "Posted", 158);
  AddFilterButtons(192);
}

// Stores the raw item indexes, so RestoreChoices can put them straight back. A further group in
// this dialog needs a line in the save, restore and reset methods alike.
void TfrmAPChequesFilter::SaveChoices() {
  saved_printed_ = rgPrinted->ItemIndex();
  saved_posted_ = rgPosted->ItemIndex();
}

void TfrmAPChequesFilter::RestoreChoices() {
  rgPrinted->SetItemIndex(saved_printed_);
  rgPosted->SetItemIndex(saved_posted_);
}

void TfrmAPChequesFilter::ResetChoices() {
  rgPrinted->SetItemIndex(2);
  rgPosted->SetItemIndex(2);
}

TYesNoAllChoice TfrmAPChequesFilter::Printed() const {
  return ChoiceOf(rgPrinted);
}

TYesNoAllChoice TfrmAPChequesFilter::Posted() const {
  return ChoiceOf(rgPosted);
}

// Applies the choices to the list if it is open; otherwise the dialog just closes and keeps them
// for FilterText to read later.
void TfrmAPChequesFilter::btnOKClick(TObject*) {
  if (TfrmAPCheques* list = List()) {
    // The menu item is ticked as soon as one of the four choices narrows the list: Posted set to
    // No is enough, while no vendor, no currency and All twice leave it unticked.
    const bool chosen = SelectedVendorID() > 0 || SelectedCurrencyID() > 0 ||
                        Printed() != TYesNoAllChoice::All || Posted() != TYesNoAllChoice::All;
    list->mnuFilter->SetChecked(chosen);
    list->ApplyFilter();
    // A change of currency alone does not alter the text from FilterText, so the rows are read
    // again here to pass through the record filter.
    list->tblAPCheq->Refresh();
    list->APChequesFormShow(this);
  }
  SetModalResult(mrOk);
}

// ---- find dialog

TfrmAPChequesFind::TfrmAPChequesFind(TComponent* owner)
    : TVendorFindDialog(owner, kAPChequesFindWindow, "Find Cheque", "editCheque", "Cheque no.:") {
  editCheque = editNumber;
}

// Searches by vendor and number together, by number alone or by vendor alone, depending on what
// was filled in. A hit makes that cheque the list's current row. With both left empty nothing is
// searched and the row stays where it is.
void TfrmAPChequesFind::Search(const std::string& number, const Variant& vendor,
                               const std::string& vendor_name) {
  TfrmAPCheques* list = List();
  if (list == nullptr) return;
  TMOVARITable* cheques = list->tblAPCheq;
  int32_t cheque_no = 0;
  // Cheque numbers are integers, so text such as "12A" cannot match and is answered as not found
  // without a search. The message names the vendor when one was chosen.
  if (!number.empty() && !TryStrToInt(number, cheque_no)) {
    Fail(editCheque, vendor.IsClear() ? APChequeNotFound(number)
                                      : APChequeNotFoundForVendor(number, vendor_name));
  }
  if (!number.empty() && !vendor.IsClear()) {
    // The values in the array must stand in the same order as the field names in the key text.
    if (!cheques->Locate("VendorID;ChequeNo", Variant::ArrayOf({vendor, cheque_no}), {}))
      Fail(editCheque, APChequeNotFoundForVendor(number, vendor_name));
  } else if (!number.empty()) {
    if (!cheques->Locate("ChequeNo", cheque_no, {})) Fail(editCheque, APChequeNotFound(number));
  } else if (!vendor.IsClear()) {
    if (!cheques->Locate("VendorID", vendor, {}))
      Fail(editVendor, NoAPChequesForVendor(vendor_name));
  }
}

// ---- cheque run dialog

TfrmAPChequeNew::TfrmAPChequeNew(TComponent* owner) : TForm(owner) {
  SetUpDialog(this, kAPChequeNewWindow, "New Cheque(s) Selection", 340, 300);
  UseDesktopFont();
  // The two lookup boxes below take their lists from these shared tables, so both are opened
  // first.
  if (!dmLookUps->tblCurrency->Active()) dmLookUps->tblCurrency->Open();
  if (!dmLookUps->tblVendor->Active()) dmLookUps->tblVendor->Open();
  auto* choice = new TGroupBox(this);
  choice->SetName("grpAutoManual");
  choice->SetParent(this);
  choice->SetCaption("Auto/Manual");
  choice->SetBounds(8, 8, 324, 50);
  optSingleCheque = new TRadioButton(this);
  optSingleCheque->SetName("optSingleCheque");
  optSingleCheque->SetParent(choice);
  optSingleCheque->SetCaption("Single Cheque");
  optSingleCheque->SetBounds(12, 22, 140, 20);
  optAutoCreate = new TRadioButton(this);
  optAutoCreate->SetName("optAutoCreate");
  optAutoCreate->SetParent(choice);
  optAutoCreate->SetCaption("AutoCreate Batch");
  optAutoCreate->SetBounds(160, 22, 150, 20);
  // No click handler is attached yet, so this does not run the enabling code at the end of the
  // constructor. It need not, as the boxes start enabled, which is right for a batch.
  optAutoCreate->SetChecked(true);
  GroupBox1 = new TGroupBox(this);
  GroupBox1->SetName("GroupBox1");
  GroupBox1->SetParent(this);
  GroupBox1->SetCaption("AutoCreate Selection");
  GroupBox1->SetBounds(8, 64, 324, 170);
  NewLabel(this, "lblVendor", "Vendor:", 16, 88, 90, 16);
  cboVendor = NewLookupCombo(this, "cboVendor", dmLookUps->dsVendor, "VendorID", "VendorName", 110,
                             84, 210);
  NewLabel(this, "lblCurrency", "Currency:", 16, 116, 90, 16);
  cboCurrency = NewLookupCombo(this, "cboCurrency", dmLookUps->dsCurrency, "CurrencyID",
                               "CurrencyName", 110, 112, 210);
  NewLabel(this, "lblDueDate", "Due Date:", 16, 144, 90, 16);
  editDueDate = NewEdit(this, "editDueDate", 110, 140, 90, 22);
  NewLabel(this, "lblChequeDate", "Cheque Date:", 16, 172, 90, 16);
  editChequeDate = NewEdit(this, "editChequeDate", 110, 168, 90, 22);
  NewLabel(this, "lblPeriod", "Period:", 16, 200, 90, 16);
  editGLPeriod = NewEdit(this, "editGLPeriod", 110, 196, 30, 22);
  editGLYear = NewEdit(this, "editGLYear", 144, 196, 50, 22);
  // The selection's labels and boxes belong to its group (placed above in
  // the window's terms).
  for (const char* name :
       {"lblVendor", "cboVendor", "lblCurrency", "cboCurrency", "lblDueDate", "editDueDate",
        "lblChequeDate", "editChequeDate", "lblPeriod", "editGLPeriod", "editGLYear"}) {
    // The positions are turned from window into group terms by subtracting the group's corner at
    // 8, 64: cboVendor at 110, 84 becomes 102, 20. Each name in the list must be that of a control
    // made above.
    auto* c = static_cast<TControl*>(FindComponent(name));
    c->SetParent(GroupBox1);
    c->SetBounds(c->Left() - GroupBox1->Left(), c->Top() - GroupBox1->Top(), c->Width(),
                 c->Height());
  }
  std::tie(ProgressBar1, btnOK, btnCancel) =
      NewProgressRow(this, {.left = 8, .top = 242, .width = 324, .height = 14, .buttons_top = 266});
  // A chosen vendor's or currency's name shows whole: the groups, the bar
  // and the window grow with the lists, the buttons keep to the right edge.
  const int narrow = cboVendor->Width();
  FitBoxColumnToFields({cboVendor, cboCurrency});
  // The growth is measured on cboVendor alone and applied to everything else. If the box grows
  // from 210 to 250, the groups and the bar go from 324 to 364 and both buttons move 40 to the
  // right.
  const int delta = cboVendor->Width() - narrow;
  for (TControl* c : std::initializer_list<TControl*>{choice, GroupBox1, ProgressBar1})
    c->SetWidth(c->Width() + delta);
  for (TButton* button : {btnOK, btnCancel}) button->SetLeft(button->Left() + delta);
  FitCaptions(this);

  // The starting values: today and the company's default period.
  DueDate = ChequeDate = ClockToday();
  int year = 0, month = 0, day = 0;
  DecodeDate(ChequeDate, year, month, day);
  // Today's month and year are the fallback; the company's defaults replace them one by one below.
  GLPeriod = month;
  GLYear = year;
  tblCompany = CompanyRowFor(this);
  if (!tblCompany->Active()) tblCompany->Open();
  tblCompany->First();
  const TField* pp = tblCompany->FieldByName("DefaultPeriodPP");
  const TField* yyyy = tblCompany->FieldByName("DefaultPeriodYYYY");
  // An empty value or 0 counts as not set. With today in March 2026, a default period of 4 and no
  // default year, the result is period 4 of 2026.
  if (!pp->IsNull() && pp->AsInteger() >= 1) GLPeriod = pp->AsInteger();
  if (!yyyy->IsNull() && yyyy->AsInteger() >= 1) GLYear = yyyy->AsInteger();
  OnShow = [this](TObject* s) { FormShow(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  // Only a batch uses the selection, so its boxes are disabled for a single cheque. The code reads
  // the button's state and not the sender, so one handler serves both buttons.
  auto enable = [this](TObject*) {
    const bool batch = optAutoCreate->Checked();
    for (TControl* c : {static_cast<TControl*>(cboVendor), static_cast<TControl*>(cboCurrency),
                        static_cast<TControl*>(editDueDate), static_cast<TControl*>(editChequeDate),
                        static_cast<TControl*>(editGLPeriod), static_cast<TControl*>(editGLYear)})
      c->SetEnabled(batch);
  };
  optSingleCheque->OnClick = optAutoCreate->OnClick = enable;
}

// The members hold the values and the boxes only display them. ReadBoxes relies on the exact texts
// written here to tell whether a box was changed, so the formats in both places must stay the
// same.
void TfrmAPChequeNew::ShowValues() {
  editDueDate->SetText(FormatDateTime("dd mmm yy", DueDate));
  editChequeDate->SetText(FormatDateTime("dd mmm yy", ChequeDate));
  editGLPeriod->SetText(std::to_string(GLPeriod));
  editGLYear->SetText(std::to_string(GLYear));
}

// Runs at each showing, so the progress bar left by an earlier run is put back and hidden, and the
// company row is read afresh.
void TfrmAPChequeNew::FormShow(TObject*) {
  ProgressBar1->SetPosition(0);
  ProgressBar1->SetVisible(false);
  tblCompany->Refresh();
  tblCompany->First();
  // The company's currency fills the box only while it is empty; a currency chosen earlier is
  // kept.
  if (cboCurrency->KeyValue().IsClear()) {
    const TField* currency = tblCompany->FieldByName("DefaultCurrencyID");
    if (!currency->IsNull() && currency->AsInteger() > 0)
      cboCurrency->SetKeyValue(currency->AsInteger());
  }
  // Taken after the default currency has been filled in, so Cancel returns to what the user saw on
  // opening. The values must be listed in the order of the fields in saved_.
  saved_ = {cboCurrency->KeyValue(),   cboVendor->KeyValue(), DueDate, ChequeDate, GLPeriod, GLYear,
            optSingleCheque->Checked()};
  ShowValues();
}

// Takes the boxes into the members one after another and throws at the first bad one, with the
// focus on it. Values before it are already stored by then; Cancel puts them back from saved_.
void TfrmAPChequeNew::ReadBoxes() {
  auto read_date = [this](TEdit* box, TDateTime& value) {
    const std::string text = box->Text();
    // Text that still equals the displayed value is not parsed again, and the stored date stays
    // exactly as it was.
    if (text == FormatDateTime("dd mmm yy", value)) return;
    try {
      value = StrToDateWindowed(text);
    } catch (...) {
      FocusControl(box);
      throw;
    }
  };
  read_date(editDueDate, DueDate);
  read_date(editChequeDate, ChequeDate);
  int32_t period = 0;
  // Text that is not a number becomes 0, so it is refused by the same range test as 0 or 13.
  if (!TryStrToInt(editGLPeriod->Text(), period)) period = 0;
  if (period < 1 || period > 12) {
    FocusControl(editGLPeriod);
    editGLPeriod->SelectAll();
    throw Exception("Period must be between 1 and 12");
  }
  GLPeriod = period;
  // The box displays the full year, such as 2026, while typed years are read as two digits. Only
  // changed text may therefore go through TwoDigitYear.
  if (editGLYear->Text() != std::to_string(GLYear)) {
    std::string text = editGLYear->Text();
    int32_t typed = 0;
    if (!TryStrToInt(text, typed)) text = "0";
    try {
      // An empty result leaves GLYear as it was. On an exception the box is focused and selected,
      // and the same exception goes on to the caller.
      if (const std::optional<int> year =
              TwoDigitYear(text, "Period invalid...\rEnter year as 2 digits"))
        GLYear = *year;
    } catch (...) {
      FocusControl(editGLYear);
      editGLYear->SelectAll();
      throw;
    }
  }
  ShowValues();
}

// Reads and checks everything before the first cheque is created. Each refusal throws or aborts
// while the modal result is still unset, so the dialog stays open for correction.
void TfrmAPChequeNew::btnOKClick(TObject*) {
  ReadBoxes();
  if (optSingleCheque->Checked()) {
    // Nothing is created here; APChequeNewClick sees the selected button and opens the editor.
    SetModalResult(mrOk);
    return;
  }
  // The dialog can stay open for some time, so the company row is read again and the check uses
  // its present period windows.
  tblCompany->Refresh();
  tblCompany->First();
  const TGLPeriodWindows windows = ReadGLPeriodWindows(*tblCompany);
  TGLPeriodTexts texts = StandardGLPeriodTexts();
  texts.YearMissing = "Field 'Year of Period' must have a value";
  texts.PeriodMissing = "Field 'Period' must have a value";
  const TGLPeriodCheck check = CheckGLPeriod(windows, GLYear, GLPeriod, texts);
  if (check.Refused()) {
    FocusControl(check.Fault == TGLPeriodFault::YearMissing ? editGLYear : editGLPeriod);
    throw Exception(check.Message);
  }
  // This fault is only a warning. If the user confirms, the run goes on; otherwise Abort ends the
  // handler without an error message.
  if (check.Fault == TGLPeriodFault::NotExpected && !ConfirmGLPeriodWarning(check.Message)) {
    FocusControl(editGLPeriod);
    Abort();
  }
  TAPChequeRunSelection selection;
  selection.CurrencyID = ChosenID(cboCurrency);
  selection.VendorID = ChosenID(cboVendor);
  selection.DueDate = DueDate;
  selection.ChequeDate = ChequeDate;
  selection.GLYear = GLYear;
  selection.GLPeriod = GLPeriod;
  // The bank follows from the currency, so CurrencyID has to be set first. A result of 0 means
  // there is no bank for it, and the run is refused before it starts.
  selection.BankID = APChequeRunBank(selection.CurrencyID);
  if (selection.BankID == 0) {
    FocusControl(cboCurrency);
    throw Exception(kNoBankForCurrency);
  }
  // Set before the run, so that a run that fails midway still closes the dialog with mrOk and the
  // list is refreshed to show the cheques already made.
  SetModalResult(mrOk);
  int created = 0;
  try {
    // Lives only inside the try block, so it is gone before either message box appears.
    HourglassCursor wait;
    // The count is passed by reference and so remains usable when the run throws. The callback
    // shows the bar at the first progress report, not before.
    RunAPCheques(selection, created, RetryCancelQuestion(), [this](int done, int total) {
      ProgressBar1->SetVisible(true);
      ProgressBar1->SetMax(total);
      ProgressBar1->SetPosition(done);
    });
  } catch (const std::exception& e) {
    // The user first learns how many cheques were created and then gets the error, which is
    // handled here and not passed on.
    Application->MessageBox(ChequesCreatedMessage(created), "", TMsgDlgType::mtInformation, mbOK);
    Application->HandleException(e);
    return;
  }
  Application->MessageBox(ChequesCreatedMessage(created), "", TMsgDlgType::mtInformation, mbOK);
  // Tells APChequeNewClick that there is nothing to refresh.
  if (created == 0) SetModalResult(mrCancel);
}

// Undoes everything since FormShow, because the dialog may be shown again with the values it
// holds. ShowValues also replaces typed text that was never read into the members.
void TfrmAPChequeNew::btnCancelClick(TObject*) {
  cboCurrency->SetKeyValue(saved_.currency);
  cboVendor->SetKeyValue(saved_.vendor);
  DueDate = saved_.due;
  ChequeDate = saved_.cheque;
  GLPeriod = saved_.period;
  GLYear = saved_.year;
  optSingleCheque->SetChecked(saved_.single);
  optAutoCreate->SetChecked(!saved_.single);
  ShowValues();
  SetModalResult(mrCancel);
}

// ---- posting dialog

TfrmAPChequesPost::TfrmAPChequesPost(TComponent* owner)
    : TAPPostDialog(owner,
                    {kAPChequesPostWindow, "Post AP Cheques", " printed cheque(s) to be posted",
                     " cheque(s) posted.", kAPChequeWindow, "AP Cheque"}) {}

// ---- printed list

TrptAPCheques::TrptAPCheques(TComponent* owner) : TReport(owner) {
  ReportTitle = "AP Cheques";
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  tblAPCheq = NewPayablesTable(this, "tblAPCheq", "APCheq.DAT");
  tblAPCheq->SetReadOnly(true);
  tblAPCheq->SetIndexName("ChequeDateChequeNoDESC");
  AddAPChequeListFields(tblAPCheq);
  // These settings replace those made by AddAPChequeListFields and must follow it. Clearing
  // OnGetText makes the report print the plain cheque number and not the list's text for it.
  if (auto* flag = dynamic_cast<TBooleanField*>(tblAPCheq->FieldByName("Posted")))
    flag->SetDisplayValues("True;False");
  if (auto* flag = dynamic_cast<TBooleanField*>(tblAPCheq->FieldByName("Reconciled")))
    flag->SetDisplayValues("True;False");
  tblAPCheq->FieldByName("ChequeNo")->OnGetText = nullptr;
  SetDataSet(tblAPCheq);
  AddListTitleBand(this);
  // Only the amount column names a label for a total; the others pass null and are not summed.
  AddTableListBands(this, tblAPCheq,
                    {{"Date", "ChequeDate", 66, false, nullptr},
                     {"Cheque no.", "ChequeNo", 76, true, nullptr},
                     {"Amount", "ChequeAmount", 90, true, "lblTotRChequeAmount"},
                     {"Vendor no.", "VendorNo", 80, false, nullptr},
                     {"Name", "VendorName", 160, false, nullptr},
                     {"Period", "Periodppyyyy", 60, true, nullptr},
                     {"Posted", "Posted", 56, false, nullptr},
                     {"Reconciled", "Reconciled", 80, false, nullptr}},
                    "Report Total:");
  AddListPageFooter(this);
}

// The constructor leaves the table closed, so order and filter are in place before the first row
// is read.
void TrptAPCheques::OpenAs(const std::string& index_name, const std::string& filter, bool filtered,
                           bool outstanding) {
  ReportTitle = outstanding ? "AP Cheques (Outstanding)" : "AP Cheques";
  tblAPCheq->SetIndexName(index_name);
  tblAPCheq->SetFilterText(filter);
  tblAPCheq->SetFiltered(filtered);
  tblAPCheq->Open();
}

bool ShowVendorCheques(int vendor_id) {
  // Built once, at the first call, and reused. The function in it makes or finds the filter dialog
  // when called, so no dialog is created merely by building the route.
  static const TVendorListRoute kRoute{
      "APCheques",
      "AP Cheques",
      kAPChequesWindow,
      []() -> TAPListFilterDialog* {
        return FoundOrMade<TfrmAPChequesFilter>(kAPChequesFilterWindow);
      },
      VendorChequesFilterText,
      true};
  return ShowVendorList(kRoute, vendor_id);
}

// Registers the list and its filter dialog by name, each with a function that makes it. The cheque
// editor's drill-down is registered along with them, so one call covers all three.
void RegisterAPChequeWindows() {
  RegisterWindowClass(kAPChequesWindow,
                      [](TComponent* owner) -> TForm* { return CreateForm<TfrmAPCheques>(owner); });
  RegisterWindowClass(kAPChequesFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmAPChequesFilter>(owner);
  });
  RegisterAPChequeDrillDown();
}

}  // namespace kt7
