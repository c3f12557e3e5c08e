// The payable invoice list and its dialogs (see ap_invoices_window.h).
// Thin windows: the filter, find, delete, copy, export and posting rules
// are the payables' domain routines.
#include "app/payables/ap_invoices_window.h"

#include <cmath>

#include "app/common/company_tables.h"
#include "app/common_ui/batch_posting_dialogs.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/payables/ap_invoice_window.h"
#include "app/payables/ap_invoices_report.h"
#include "app/payables/vendors.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/link_opener.h"
#include "app/shell/list_export.h"
#include "app/shell/lookups.h"
#include "app/shell/period_column.h"
#include "app/shell/salesmen.h"
#include "app/shell/setup_reports.h"
#include "app/shell/users.h"
#include "platform/core/clock.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Builds the payable invoice list and its dialogs, and turns menu, button, pop-up and key events
// into calls to the payables rules, the invoice editor or the posting run. The list's table cursor
// is the shared state: edit, copy, delete, vendor and cheques act on its current row, and the find
// dialog moves it. The filter dialog holds the filter choices, which the list reads back through
// FilterText. Both dialogs reach the list by window name and leave it alone when it does not
// exist.
constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";
constexpr char kOutstandingFilter[] = "Owing <> 0";

// Gives null when no such window exists or it is of another class, so btnOKClick and Search test
// the result before using it.
TfrmAPInvoices* List() {
  return dynamic_cast<TfrmAPInvoices*>(Application->FindForm(kAPInvoicesWindow));
}

}  // namespace

// ---- list

TfrmAPInvoices::TfrmAPInvoices(TComponent* owner)
    : TDocumentListForm(owner,
                        {kAPInvoicesWindow, "AP Invoices", 120, "AP Invoices &Help", "APInv.DAT",
                         "InvoiceDateInvoiceNoDESC", "APInvoiceID"},
                        {kOutstandingFilter, "VendorName"}) {
  SetVisibleRows(11);
  UseDesktopFont();
  tblAPInv = Table();
  tblAPInv->SetName("tblAPInv");
  AddAPInvoiceListFields(tblAPInv, true);
  tblAPInv->OnEditError = EditError;
  tblAPInv->OnDeleteError = EditError;
  tblAPInvDet = NewPayablesTable(this, "tblAPInvDet", "APInvDet.DAT");

  AddColumn("InvoiceDate", "Date", 72);
  AddColumn("Age", "Age", 27, TAlignment::taRightJustify);
  AddColumn("VendorNo", "Vendor no.", 70);
  AddColumn("VendorName", "Name", 166);
  AddColumn("InvoiceNo", "Invoice no.", 67);
  AddColumn("InvoiceAmount", "Amount", 82, TAlignment::taRightJustify);
  AddColumn("Owing", "Owing", 82, TAlignment::taRightJustify);
  AddColumn("DueDate", "Due", 72);
  AddColumn("Periodppyyyy", "Period", 51, TAlignment::taRightJustify);
  AddColumn("Posted", "Posted", 44);
  AddColumn("Description", "Description", 77);

  mnuExport = new TMenuItem(this);
  mnuExport->SetName("mnuExport");
  mnuExport->SetCaption("&Export...");
  mnuFile->Insert(1, mnuExport);
  mnuCopy = NewItem(this, mnuRecords, "mnuCopy", "&Copy");
  AddFindItem();
  AddPostItem();
  AddOutstandingItem();
  AddFilterItem(mnuView);
  TMenuItem* sort = AddSortMenu();
  mnuSortInvoiceDate =
      AddSortItem(sort, "mnuSortInvoiceDate", "Invoice &Date", "InvoiceDateInvoiceNoDESC");
  mnuSortDueDate = AddSortItem(sort, "mnuSortDueDate", "D&ue Date", "DueDate");
  mnuSortInvoiceno = AddSortItem(sort, "mnuSortInvoiceno", "&Invoice no.", "InvoiceNo");
  // The ticked item has to agree with the index named in the base constructor call,
  // InvoiceDateInvoiceNoDESC, or the menu would show an order the rows are not in.
  mnuSortInvoiceDate->SetChecked(true);
  mnuVendor = NewItem(this, mnuView, "mnuVendor", "&Vendor");
  mnuCheques = NewItem(this, mnuView, "mnuCheques", "&Cheque(s)");

  AddFilterButton(160);
  AddFindButton(212);
  btnCopy = AddToolButton("btnCopy", "Copy", 264);

  mnuNew->OnClick = [this](TObject* s) { APInvoiceNewClick(s); };
  mnuEdit->OnClick = [this](TObject* s) { APInvoiceEditClick(s); };
  mnuDelete->OnClick = [this](TObject* s) { APInvoiceDeleteClick(s); };
  // With no handler here, a delete is confirmed by the question in APInvoiceDeleteClick and not a
  // second time by the table.
  tblAPInv->BeforeDelete = nullptr;
  mnuCopy->OnClick = [this](TObject* s) { mnuCopyClick(s); };
  // Buttons and pop-up items take a copy of the menu item's handler, so the menu handlers must be
  // assigned first; copying an empty one would leave the control dead.
  btnNew->OnClick = popNew->OnClick = mnuNew->OnClick;
  btnEdit->OnClick = popEdit->OnClick = DBGrid1->OnDblClick = mnuEdit->OnClick;
  btnDelete->OnClick = popDelete->OnClick = mnuDelete->OnClick;
  AddPopupItem("popCopy", "Copy")->OnClick = btnCopy->OnClick = mnuCopy->OnClick;
  AddPartyItems();
  AddPopupItem("popVendor", "Vendor")->OnClick = [this](TObject* s) { mnuVendorClick(s); };
  AddPopupItem("popCheques", "Cheque(s)")->OnClick = [this](TObject* s) { mnuChequesClick(s); };
  // Enter acts as a double-click does. Zeroing the key first keeps the grid from handling it as
  // well.
  DBGrid1->OnKeyPress = [this](TObject* s, char& key) {
    if (key != '\r') return;
    key = 0;
    APInvoiceEditClick(s);
  };
  mnuVendor->OnClick = [this](TObject* s) { mnuVendorClick(s); };
  mnuCheques->OnClick = [this](TObject* s) { mnuChequesClick(s); };
  mnuExport->OnClick = [this](TObject* s) { mnuExportClick(s); };
  Source()->OnDataChange = [this](TObject*, TField*) { UpdatePartyItems(); };
  // The handler already in place is copied before OnCreate is replaced, and the copy is captured
  // by value. Calling OnCreate itself from inside the new lambda would recurse without end. OnShow
  // below is chained in the same way, the earlier handler running first.
  auto base_create = OnCreate;
  OnCreate = [this, base_create](TObject* s) {
    base_create(s);
    WidenPeriodColumn(this, DBGrid1);
  };
  auto base_show = OnShow;
  OnShow = [this, base_show](TObject* s) {
    base_show(s);
    APInvoicesFormShow(s);
  };
  OnClose = [this](TObject* s, TCloseAction& a) { APInvoicesFormClose(s, a); };
}

std::string TfrmAPInvoices::RecordName() {
  return tblAPInv->FieldByName("InvoiceNo")->AsString();
}

void TfrmAPInvoices::APInvoicesFormShow(TObject*) {
  DocumentsFormShow();
}

void TfrmAPInvoices::APInvoiceNewClick(TObject*) {
  // There is no stored record to load, so the loader reports true at once; APInvoiceEditClick
  // passes on the result of OpenInvoice instead.
  ShowLoadedEditor<TfrmAPInvoice>([](TfrmAPInvoice* editor) {
    editor->NewInvoice();
    return true;
  });
}

void TfrmAPInvoices::APInvoiceEditClick(TObject* Sender) {
  if (!HasCurrent()) {
    APInvoiceNewClick(Sender);
    return;
  }
  const int32_t id = tblAPInv->FieldByName("APInvoiceID")->AsInteger();
  ShowLoadedEditor<TfrmAPInvoice>([id](TfrmAPInvoice* editor) { return editor->OpenInvoice(id); });
}

void TfrmAPInvoices::mnuCopyClick(TObject*) {
  if (!HasCurrent()) return;
  // The copy is taken from the stored invoice before the editor is asked for. The lambda holds it
  // by reference, so it must run before this method returns.
  const TAPInvoiceCopy copy = CopyAPInvoice(tblAPInv->FieldByName("APInvoiceID")->AsInteger());
  ShowLoadedEditor<TfrmAPInvoice>([&copy](TfrmAPInvoice* editor) {
    editor->NewCopiedInvoice(copy);
    return true;
  });
}

void TfrmAPInvoices::APInvoiceDeleteClick(TObject*) {
  if (!HasCurrent()) return;
  const std::string number = RecordName();
  if (Application->MessageBox(APInvoiceDeleteQuestion(number), "", TMsgDlgType::mtConfirmation,
                              mbOKCancel) != mrOk)
    return;
  DeleteAPInvoice(*tblAPInv, *tblAPInvDet);
}

std::string TfrmAPInvoices::FilterText(bool outstanding) {
  // Looks the dialog up without making one, so a list that was never filtered builds its text from
  // vendor 0, currency 0 and All, the values that stand for no choice.
  if (auto* dialog =
          dynamic_cast<TfrmAPInvoicesFilter*>(Application->FindForm(kAPInvoicesFilterWindow)))
    return APInvoicesFilterText(dialog->SelectedVendorID(), dialog->SelectedCurrencyID(),
                                dialog->Posted(), outstanding);
  return APInvoicesFilterText(0, 0, TAPPostedChoice::All, outstanding);
}

void TfrmAPInvoices::mnuFilterClick(TObject*) {
  ShowOver(FoundOrMade<TfrmAPInvoicesFilter>(kAPInvoicesFilterWindow));
}

void TfrmAPInvoices::btnFindClick(TObject*) {
  ShowOver(FoundOrMade<TfrmAPInvoicesFind>(kAPInvoicesFindWindow));
}

void TfrmAPInvoices::mnuPostClick(TObject*) {
  // Passing true shows the dialog even when nothing waits, since the user asked for it. The rows
  // are read again only after OK; a cancelled dialog leaves the list as it is.
  if (RunAPInvoicesPost(this, true) == mrOk) mnuRefreshClick(this);
}

void TfrmAPInvoices::mnuVendorClick(TObject*) {
  // The field goes over as a Variant, not an integer, so an invoice with a null vendor is still
  // seen as null by OpenVendorEditor, which then opens nothing.
  if (HasCurrent()) OpenVendorEditor(tblAPInv->FieldByName("VendorID")->Value());
}

void TfrmAPInvoices::mnuChequesClick(TObject*) {
  if (!HasCurrent()) return;
  TfrmAPInvoiceCheques* popup;
  {
    // The inner block limits the hourglass to making the form and running the query, so the wait
    // cursor is gone before a message box or the pop-up appears.
    HourglassCursor wait;
    popup = CreateForm<TfrmAPInvoiceCheques>(Application);
    popup->qryAPInvChq->ParamByName("APInvoiceID")
        ->SetAsInteger(tblAPInv->FieldByName("APInvoiceID")->AsInteger());
    popup->qryAPInvChq->Open();
    // An invoice without cheques never shows the pop-up. The form is released here because it has
    // not been shown and so will not reach its own OnClose, and the null pointer carries the
    // outcome out of the block.
    if (popup->qryAPInvChq->IsEmpty()) {
      popup->Release();
      popup = nullptr;
    }
  }
  if (popup == nullptr) {
    Application->MessageBox(NoAPInvoicePayments(RecordName()), "", TMsgDlgType::mtInformation,
                            mbOK);
    return;
  }
  popup->SetCaption(APInvoiceChequesCaption(RecordName()));
  // Places the pop-up over the grid, 159 pixels in from the list's left edge: a list at 100 puts
  // it at 259. The top adds the list's non-client height, the panel and two grid rows, so the
  // first rows stay in view.
  popup->SetLeft(Left() + 58 + 27 + 65 + 9);
  popup->SetTop(Top() + Height() - ClientHeight() + Panel1->Height() +
                (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) * 2);
  popup->Show();
}

void TfrmAPInvoices::mnuExportClick(TObject*) {
  ExportList("APInvoices",
             {std::begin(kAPInvoicesExportColumns), std::end(kAPInvoicesExportColumns)},
             [this](TListExportWriter& writer, TDateTime today) {
               WriteAPInvoiceExportRow(writer, *tblAPInv, today);
             });
}

void TfrmAPInvoices::PreviewReport() {
  // The report works on a table of its own, so the order and the filter on screen have to be
  // handed over for the print to match the list.
  PreviewListReport<TrptAPInvoices>(tblAPInv->IndexName(), tblAPInv->Filter(), tblAPInv->Filtered(),
                                    mnuOutstanding->Checked());
}

void TfrmAPInvoices::APInvoicesFormClose(TObject*, TCloseAction&) {
  // Runs from the last form down, so a form that leaves the application's list during the loop
  // does not shift the ones still to be visited.
  for (int i = Application->FormCount() - 1; i >= 0; --i) {
    TForm* form = Application->Forms(i);
    if (dynamic_cast<TfrmAPInvoiceCheques*>(form) != nullptr) form->Close();
  }
  // Passing false keeps the dialog away when no invoices wait, so closing the list is then not
  // interrupted.
  RunAPInvoicesPost(this, false);
}

// ---- filter dialog

TfrmAPInvoicesFilter::TfrmAPInvoicesFilter(TComponent* owner)
    : TAPListFilterDialog(owner, kAPInvoicesFilterWindow, "AP Invoices Filter", 192) {
  grpPosted = new TGroupBox(this);
  grpPosted->SetName("grpPosted");
  grpPosted->SetParent(this);
  grpPosted->SetCaption("Posted");
  grpPosted->SetBounds(8, 68, 292, 80);
  // The buttons are parented to the group box, which makes them one exclusive set: checking one
  // clears the other two.
  auto option = [this](const char* name, const char* caption, int left) {
    auto* o = new TRadioButton(this);
    o->SetName(name);
    o->SetParent(grpPosted);
    o->SetCaption(caption);
    o->SetBounds(left, 30, 70, 20);
    return o;
  };
  optPostedYes = option("optPostedYes", "Yes", 12);
  optPostedNo = option("optPostedNo", "No", 100);
  optPostedAll = option("optPostedAll", "All", 188);
  optPostedAll->SetChecked(true);
  AddFilterButtons(158);
}

void TfrmAPInvoicesFilter::SaveChoices() {
  saved_posted_ = Posted();
}

void TfrmAPInvoicesFilter::RestoreChoices() {
  // Exactly one of the three comparisons is true. A saved No, for example, sets Yes to false, No
  // to true and All to false.
  optPostedYes->SetChecked(saved_posted_ == TAPPostedChoice::Yes);
  optPostedNo->SetChecked(saved_posted_ == TAPPostedChoice::No);
  optPostedAll->SetChecked(saved_posted_ == TAPPostedChoice::All);
}

void TfrmAPInvoicesFilter::ResetChoices() {
  optPostedAll->SetChecked(true);
}

TAPPostedChoice TfrmAPInvoicesFilter::Posted() const {
  // All is the fallback, so a group with nothing checked also counts as no restriction.
  if (optPostedYes->Checked()) return TAPPostedChoice::Yes;
  if (optPostedNo->Checked()) return TAPPostedChoice::No;
  return TAPPostedChoice::All;
}

void TfrmAPInvoicesFilter::btnOKClick(TObject*) {
  if (TfrmAPInvoices* list = List()) {
    // One choice is enough to tick the Filter item: no vendor, no currency and Posted set to No
    // gives true, while 0, 0 and All gives false and unticks it.
    const bool chosen =
        SelectedVendorID() > 0 || SelectedCurrencyID() > 0 || Posted() != TAPPostedChoice::All;
    // The mark is set before APInvoicesFormShow, which composes the caption from it; the other
    // order would leave the caption one step behind.
    list->mnuFilter->SetChecked(chosen);
    list->ApplyFilter();
    list->APInvoicesFormShow(this);
  }
  // A hidden form cannot take the focus, so the vendor box is focused only while the dialog is on
  // screen.
  if (Visible()) FocusControl(cboVendor);
  SetModalResult(mrOk);
}

// ---- find dialog

TfrmAPInvoicesFind::TfrmAPInvoicesFind(TComponent* owner)
    : TVendorFindDialog(owner, kAPInvoicesFindWindow, "Find Invoice", "editInvoice",
                        "Invoice no.:") {
  // A second name for the box the base class made, not another control; the base reads and clears
  // it as editNumber.
  editInvoice = editNumber;
}

void TfrmAPInvoicesFind::Search(const std::string& number, const Variant& vendor,
                                const std::string& vendor_name) {
  TfrmAPInvoices* list = List();
  if (list == nullptr) return;
  TMOVARITable* inv = list->tblAPInv;
  // The values in the array must follow the order of the field names. Empty options ask for a
  // whole, case-sensitive match. Fail throws, so a miss skips the OK result in btnOKClick and the
  // dialog stays open; with both boxes empty nothing is searched and the dialog simply closes.
  if (!number.empty() && !vendor.IsClear()) {
    if (!inv->Locate("VendorID;InvoiceNo", Variant::ArrayOf({vendor, number}), {}))
      Fail(editInvoice, APInvoiceNotFoundForVendor(number, vendor_name));
  } else if (!number.empty()) {
    if (!inv->Locate("InvoiceNo", number, {})) Fail(editInvoice, APInvoiceNotFound(number));
  } else if (!vendor.IsClear()) {
    if (!inv->Locate("VendorID", vendor, {})) Fail(editVendor, NoAPInvoicesForVendor(vendor_name));
  }
}

// ---- cheques pop-up

TfrmAPInvoiceCheques::TfrmAPInvoiceCheques(TComponent* owner) : TForm(owner) {
  SetName(kAPInvoiceChequesWindow);
  SetCaption("Cheque(s)");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  UseDesktopFont();
  qryAPInvChq = new TMOVARIQuery(this);
  qryAPInvChq->SetName("qryAPInvChq");
  qryAPInvChq->SetSessionName(kCompanySessionName);
  qryAPInvChq->SetDatabaseName(kCompanyDatabaseName);
  // Gives one row for each link between the invoice and a cheque. PaymentAmount comes from the
  // link and ChequeAmount from the cheque, so the two can differ. The inner join drops links whose
  // cheque is not found. The parameter must be filled before Open, as mnuChequesClick does.
  qryAPInvChq->SQL().SetText(
      "SELECT IC.PaymentAmount,\n"
      "C.ChequeNo, C.ChequeDate, C.ChequeAmount\n"
      "FROM APInvChq IC\n"
      "INNER JOIN APCheq C ON C.ChequeID = IC.ChequeID\n"
      "WHERE APInvoiceID = :APInvoiceID\n");
  // The fields are looked up once the query is open, when they exist. A missing field or one of
  // another type is skipped by the casts. With the mask, 1234.5 shows as 1,234.50 and -1234.5 as
  // (1,234.50).
  qryAPInvChq->AfterOpen = [this](TDataSet* d) {
    for (const char* name : {"PaymentAmount", "ChequeAmount"})
      if (auto* amount = dynamic_cast<TFloatField*>(d->FindField(name)))
        amount->DisplayFormat = kAmountMask;
    if (auto* date = dynamic_cast<TDateTimeField*>(d->FindField("ChequeDate")))
      date->DisplayFormat = "dd mmm yy";
  };
  dsAPInvChq = new TDataSource(this);
  dsAPInvChq->SetDataSet(qryAPInvChq);
  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetDataSource(dsAPInvChq);
  TDBGridOptions options = DBGrid1->Options();
  options.Include(dgRowSelect).Exclude(dgEditing);
  DBGrid1->SetOptions(options);
  for (auto [field, title, width] :
       {std::tuple{"ChequeNo", "Cheque no.", 63}, std::tuple{"ChequeDate", "Date", 58},
        std::tuple{"PaymentAmount", "Payment", 78},
        std::tuple{"ChequeAmount", "Cheque Total", 78}}) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
  }
  // Room for three grid lines and 4 pixels over. With a row height of 17 and a line of 1 this is
  // 58, so the button starts at 62 and the client height is 91. The width is the four columns,
  // 277, plus 24.
  const int rows = 3 * (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) + 4;
  DBGrid1->SetBounds(0, 0, 63 + 58 + 78 + 78 + 24, rows);
  btnCancel = NewButton(this, "btnCancel", "&Cancel", 4, rows + 4, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->OnClick = [this](TObject*) { Close(); };
  SetClientSize(63 + 58 + 78 + 78 + 24, rows + 33);
  FitCaptions(this);
  // Closing frees the form, so mnuChequesClick keeps no pointer to it, and Cancel, the title bar
  // and the closing list can all end it by Close.
  OnClose = [](TObject*, TCloseAction& a) { a = TCloseAction::caFree; };
}

// ---- posting dialog

TfrmAPInvoicesPost::TfrmAPInvoicesPost(TComponent* owner)
    : TAPPostDialog(owner, {kAPInvoicesPostWindow, "Post AP Invoices", " invoice(s) to be posted",
                            " invoice(s) posted.", kAPInvoiceWindow, "AP Invoice"}) {}

TModalResult RunAPInvoicesPost(TForm* over, bool always_show) {
  return RunAPPostDialog<TfrmAPInvoicesPost>(over, always_show);
}

bool ShowVendorInvoices(int vendor_id) {
  // The lambda captures nothing, which lets it convert to the plain function pointer the route
  // holds. The final false means the rows are not refreshed after the filter is set.
  static const TVendorListRoute kRoute{
      "APInvoices",
      "AP Invoices",
      kAPInvoicesWindow,
      []() -> TAPListFilterDialog* {
        return FoundOrMade<TfrmAPInvoicesFilter>(kAPInvoicesFilterWindow);
      },
      VendorInvoicesFilterText,
      false};
  return ShowVendorList(kRoute, vendor_id);
}

void RegisterAPInvoiceWindows() {
  // The list must be registered before ShowVendorInvoices can have it created, because
  // ShowVendorList asks for it by window name.
  RegisterWindowClass(kAPInvoicesWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmAPInvoices>(owner);
  });
  RegisterWindowClass(kAPInvoicesFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmAPInvoicesFilter>(owner);
  });
  RegisterAPInvoiceDrillDown();
}

}  // namespace kt7
