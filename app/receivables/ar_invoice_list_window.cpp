// The receivable invoice list and its payments pop-up (see
// ar_invoice_list_window.h). Thin windows over ar_invoice_list.h, the
// invoice editor, the printing run and the posting dialog.
#include "app/receivables/ar_invoice_list_window.h"

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <vector>

#include "app/common/company_tables.h"
#include "app/receivables/ar_billing_window.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/receivables/ar_invoice_list.h"
#include "app/receivables/ar_invoice_print_window.h"
#include "app/receivables/ar_invoice_report.h"
#include "app/receivables/ar_invoice_setup.h"
#include "app/receivables/ar_posting_window.h"
#include "app/receivables/customer_editor.h"
#include "app/receivables/receivables_filters.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/link_opener.h"
#include "app/shell/list_export.h"
#include "app/shell/list_refresh.h"
#include "app/shell/lookups.h"
#include "app/shell/named_window.h"
#include "app/shell/salesmen.h"
#include "app/shell/users.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "platform/core/clock.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

// The second section is for negative amounts, and the third decimal shows only when it is not
// zero: 1234.5 reads 1,234.50, 0.125 reads 0.125 and -1234.5 reads (1,234.50).
constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";
// The tool bar sits right on the grid: no bevel between them.
constexpr int kToolBarBevel = 0;
// The payments pop-up's grid holds the title row and two payments.
constexpr int kPaymentRows = 3;

// A field that is missing or null reads as an empty string, so callers need no null check of their
// own before using the text.
std::string Text(const TDataSet* data, const char* field) {
  const TField* f = data->FindField(field);
  return f == nullptr || f->IsNull() ? std::string() : f->AsString();
}

// A field that is missing or null counts as false, so an invoice with no TimeInvoice or Posted
// value is handled as not made from time or not posted.
bool IsTrue(const TDataSet* data, const char* field) {
  const TField* f = data->FindField(field);
  return f != nullptr && !f->IsNull() && f->AsBoolean();
}

}  // namespace

// The base form brings the table, the grid and the common menus; this constructor adds the invoice
// columns and commands, then ties each command's menu item, tool button and pop-up item to one
// handler, so that they cannot drift apart.
TfrmARInvoices::TfrmARInvoices(TComponent* owner)
    : TDocumentListForm(owner,
                        {kARInvoicesWindow, "AR Invoices", 220, "AR Invoices &Help", "ARInv.DAT",
                         "InvoiceDateInvoiceNoDESC", "ARInvoiceID"},
                        {kARInvoicesOutstandingFilter, "CustomerName"}) {
  SetVisibleRows(11);
  UseDesktopFont();
  tblARInv = Table();
  tblARInv->SetName("tblARInv");
  // The fields are added before the columns below, which refer to them by name.
  AddARInvoiceListFields(tblARInv, true);
  tblARInv->OnEditError = EditError;
  // Only created here. OpenLines opens it the first time a copy or a delete needs the lines.
  tblARInvDet = NewPayablesTable(this, "tblARInvDet", "ARInvDet.DAT");

  AddColumn("InvoiceDate", "Date", 58);
  AddColumn("Age", "Age", 27, TAlignment::taRightJustify);
  AddColumn("CustomerNo", "Customer no.", 76);
  AddColumn("CustomerName", "Name", 166);
  AddColumn("InvoiceNo", "Invoice no.", 67);
  AddColumn("InvoiceAmount", "Amount", 78, TAlignment::taRightJustify);
  AddColumn("Owing", "Owing", 77, TAlignment::taRightJustify);
  AddColumn("Printed", "Printed", 44, TAlignment::taCenter);
  AddColumn("Periodppyyyy", "Period", 51, TAlignment::taRightJustify);
  AddColumn("Posted", "Posted", 44, TAlignment::taCenter);

  // Inserts at a fixed position in the File menu. The calls below run upwards from 1 to 4, so each
  // new item lands after the one before it and pushes the rest down.
  auto file_item = [this](int at, const char* name, const char* caption) {
    auto* item = new TMenuItem(this);
    item->SetName(name);
    item->SetCaption(caption);
    mnuFile->Insert(at, item);
    return item;
  };
  mnuPrint->SetCaption("&Print List...");
  mnuPrintInvoice = file_item(1, "mnuPrintInvoice", "Print &Selected Invoice...");
  mnuPrintInvoices = file_item(2, "mnuPrintInvoices", "Print &All Unprinted Invoices...");
  mnuInvoicePrintSetup = file_item(3, "mnuInvoicePrintSetup", "&Invoice Print Setup...");
  mnuExport = file_item(4, "mnuExport", "&Export...");
  mnuCopy = NewItem(this, mnuRecords, "mnuCopy", "&Copy");
  AddFindItem();
  AddPostItem();
  AddOutstandingItem();
  AddFilterItem(mnuView);
  TMenuItem* sort = AddSortMenu();
  mnuSortDate = AddSortItem(sort, "mnuSortDate", "&Date", "InvoiceDateInvoiceNoDESC");
  mnuSortInvoiceno = AddSortItem(sort, "mnuSortInvoiceno", "&Invoice no.", "InvoiceNo");
  // Has to agree with the index named in the base constructor call above, which is the order the
  // list starts in.
  mnuSortDate->SetChecked(true);
  mnuCustomer = NewItem(this, mnuView, "mnuCustomer", "&Customer");
  mnuPayments = NewItem(this, mnuView, "mnuPayments", "&Payment(s)");
  mnuTimeSheets = NewItem(this, mnuView, "mnuTimeSheets", "&Time Sheet(s)");

  btnCopy = AddToolButton("btnCopy", "Copy", 160);
  AddFilterButton(212);
  AddFindButton(264);

  mnuNew->OnClick = btnNew->OnClick = popNew->OnClick = [this](TObject* s) { mnuNewClick(s); };
  mnuEdit->OnClick = btnEdit->OnClick = popEdit->OnClick =
      DBGrid1->OnDblClick = [this](TObject* s) { mnuEditClick(s); };
  mnuDelete->OnClick = btnDelete->OnClick =
      popDelete->OnClick = [this](TObject* s) { mnuDeleteClick(s); };
  // No BeforeDelete handler stays on the table: mnuDeleteClick asks the question and DeleteCurrent
  // makes the posted check itself.
  tblARInv->BeforeDelete = nullptr;
  mnuCopy->OnClick = btnCopy->OnClick =
      AddPopupItem("popCopy", "Copy")->OnClick = [this](TObject* s) { mnuCopyClick(s); };
  AddPopupItem("popPrint", "Print...")->OnClick =
      mnuPrintInvoice->OnClick = [this](TObject* s) { mnuPrintInvoiceClick(s); };
  AddPartyItems();
  AddPopupItem("popCustomer", "Customer")->OnClick =
      mnuCustomer->OnClick = [this](TObject* s) { mnuCustomerClick(s); };
  AddPopupItem("popPayments", "Payment(s)")->OnClick =
      mnuPayments->OnClick = [this](TObject* s) { mnuPaymentsClick(s); };
  popTimeSheets = AddPopupItem("popTimeSheets", "Time Sheet(s)");
  popTimeSheets->OnClick = mnuTimeSheets->OnClick = [this](TObject* s) { mnuTimeSheetsClick(s); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& key) {
    if (key != '\r') return;
    // Enter is used up here, so the grid does not act on it as well.
    key = 0;
    mnuEditClick(s);
  };
  mnuPrintInvoices->OnClick = [this](TObject* s) { mnuPrintInvoicesClick(s); };
  mnuInvoicePrintSetup->OnClick = [this](TObject* s) { mnuInvoicePrintSetupClick(s); };
  mnuExport->OnClick = [this](TObject* s) { mnuExportClick(s); };
  Source()->OnDataChange = [this](TObject*, TField*) {
    const bool row = HasCurrent();
    UpdatePartyItems();
    // Only an invoice made from time has time sheets to show, so both commands follow the
    // TimeInvoice flag of the current row and are off when there is no row.
    const bool time = row && IsTrue(tblARInv, "TimeInvoice");
    mnuTimeSheets->SetEnabled(time);
    popTimeSheets->SetEnabled(time);
    for (int i = 0; i < Application->FormCount(); ++i)
      if (IsWindowInstanceName(Application->Forms(i)->Name(), kARInvoicePaymentsWindow))
        Application->Forms(i)->SetCaption(ARInvoicePaymentsCaption(RecordName()));
  };
  // The base form's handler is copied before OnCreate is replaced, and the copy is called first.
  // Without it the base form's own set-up would be lost.
  auto base_create = OnCreate;
  OnCreate = [this, base_create](TObject* s) {
    base_create(s);
    const std::string date = WidestShownDate(DBGrid1);
    // The samples go by column position: the first is the date column and the ninth the period,
    // for which 12/2008 stands as a wide value. The window grows by as much as the columns did.
    SetClientWidth(ClientWidth() +
                   WidenColumnsToFit(DBGrid1, {date, "", "", "", "", "", "", "", "12/2008"}));
  };
  auto base_show = OnShow;
  OnShow = [this, base_show](TObject* s) {
    base_show(s);
    ARInvoicesFormShow(s);
  };
  OnClose = [this](TObject* s, TCloseAction& a) { ARInvoicesFormClose(s, a); };
}

// Tells OpenLines and mnuCopyClick whether they must refresh a table themselves before relying on
// its rows.
bool TfrmARInvoices::StrictChanges() const {
  return tblARInv->Database()->Session()->StrictChangeDetection();
}

// Call this before setting a range on tblARInvDet. It opens the table on first use; later it
// re-reads it, unless the session uses strict change detection, so that lines changed by other
// users are taken into account.
void TfrmARInvoices::OpenLines() {
  if (!tblARInvDet->Active())
    tblARInvDet->Open();
  else if (!StrictChanges())
    tblARInvDet->Refresh();
}

// The current invoice's number as the messages and captions show it; empty when the number is
// null.
std::string TfrmARInvoices::RecordName() {
  return Text(tblARInv, "InvoiceNo");
}

void TfrmARInvoices::ARInvoicesFormShow(TObject*) {
  DocumentsFormShow();
}

void TfrmARInvoices::MailParty(const std::string& address) {
  OpenStoredLink(address, MailToLink(address));
}

// Asks first which kind of invoice is wanted. A manual one opens in a new editor; with the other
// choice the dialog has done its work by the time it returns mrOk, and only the lists need
// telling.
void TfrmARInvoices::mnuNewClick(TObject*) {
  TForm* choice = Application->FindForm(kARInvoiceNewWindow);
  if (choice == nullptr) choice = FindOrCreateWindow(kARInvoiceNewWindow);
  if (choice == nullptr) return;
  PlaceOver(choice, this);
  if (choice->ShowModal() != mrOk) return;
  auto* dialog = dynamic_cast<TfrmARInvoiceNew*>(choice);
  if (dialog != nullptr && dialog->optManualInvoice != nullptr &&
      dialog->optManualInvoice->Checked()) {
    TfrmARInvoice* editor = NewARInvoiceEditor();
    try {
      editor->NewInvoice();
    } catch (...) {
      // The editor has not been shown yet, so the user could not close it; it is released here
      // before the error goes on to the caller.
      editor->Release();
      throw;
    }
    editor->Show();
    return;
  }
  // The invoices were made from time: show them and the billed time.
  NotifyTablesChanged({"ARInv", "ARInvDet", "TimeSht"});
}

// With no current row, as in an empty list, Edit, Enter and a double click start a new invoice
// instead.
void TfrmARInvoices::mnuEditClick(TObject* Sender) {
  if (!HasCurrent()) {
    mnuNewClick(Sender);
    return;
  }
  TfrmARInvoice* editor;
  {
    HourglassCursor wait;
    editor = NewARInvoiceEditor();
    // OpenInvoice returns false when the row in the list no longer has an invoice behind it; the
    // editor is then dropped without being shown.
    if (!editor->OpenInvoice(tblARInv->FieldByName("ARInvoiceID")->AsInteger())) {
      editor->Release();
      return;
    }
  }
  editor->Show();
}

// Makes a new invoice in a fresh editor and writes the current invoice's lines into it one by one.
// The source is read through the list's own tables and the copy is written through the editor's,
// so appending does not disturb the place in the source. The editor is shown at the end even when
// copying stopped at an error.
void TfrmARInvoices::mnuCopyClick(TObject*) {
  if (!HasCurrent()) return;
  const std::string number = RecordName();
  if (IsTrue(tblARInv, "TimeInvoice")) throw Exception(ARInvoiceCopyRefused(number));
  TfrmARInvoice* editor;
  HourglassCursor wait;
  editor = NewARInvoiceEditor();
  TMOVARITable* lines = editor->tblARInvDet;
  auto before_post = lines->BeforePost;
  int32_t last_seq = 0;
  lines->DisableControls();
  // The editor's BeforePost handler is set aside while this loop fills and posts the lines with
  // the source's Seq values. It must be put back below, or lines typed later would be posted
  // without it.
  lines->BeforePost = nullptr;
  try {
    editor->NewInvoice();
    // Another user may have changed the invoice or its lines since the list read them.
    if (!StrictChanges()) tblARInv->Refresh();
    const int32_t source_id = tblARInv->FieldByName("ARInvoiceID")->AsInteger();
    TMOVARITable* inv = editor->tblARInv;
    // Four header fields are carried over. The ID and the number are those NewInvoice gave, so the
    // copy never shares them with its source.
    inv->FieldByName("CustomerID")->SetValue(tblARInv->FieldByName("CustomerID")->Value());
    inv->FieldByName("WarehouseID")->SetValue(tblARInv->FieldByName("WarehouseID")->Value());
    inv->FieldByName("Description")->SetValue(tblARInv->FieldByName("Description")->Value());
    inv->FieldByName("PurchaseOrderNo")
        ->SetValue(tblARInv->FieldByName("PurchaseOrderNo")->Value());
    const Variant new_id = inv->FieldByName("ARInvoiceID")->Value();
    OpenLines();
    // Limits the list's line table to the source invoice. Each way out of the copy has to cancel
    // the range, since the same table serves the next copy or delete.
    tblARInvDet->SetRange({source_id}, {source_id});
    for (tblARInvDet->First(); !tblARInvDet->Eof(); tblARInvDet->Next()) {
      const Currency old_price = tblARInvDet->FieldByName("UnitPrice")->AsCurrency();
      lines->Append();
      lines->FieldByName("ARInvoiceID")->SetValue(new_id);
      lines->FieldByName("Seq")->SetValue(tblARInvDet->FieldByName("Seq")->Value());
      lines->FieldByName("Quantity")->SetValue(tblARInvDet->FieldByName("Quantity")->Value());
      lines->FieldByName("ItemID")->SetValue(tblARInvDet->FieldByName("ItemID")->Value());
      const TField* price = lines->FieldByName("UnitPrice");
      // Looked at only after ItemID is set, when the line holds whatever price the editor gave it
      // for the item. With 10.00 on the source and 12.00 here the user is asked: Yes keeps 12.00,
      // No writes 10.00 back. An equal price passes without a question, an empty one does not.
      if (price->IsNull() || price->AsCurrency() != old_price) {
        const std::string description = Text(lines, "ItemDescription");
        if (Application->MessageBox(ARInvoiceDefaultPriceQuestion(description).c_str(), "",
                                    TMsgDlgType::mtConfirmation, mbYesNo) != mrYes)
          lines->FieldByName("UnitPrice")->SetAsCurrency(old_price);
      }
      // Set after ItemID, so the source line's own description wins over anything choosing the
      // item may have put there.
      lines->FieldByName("ItemOvDesc")->SetValue(tblARInvDet->FieldByName("ItemOvDesc")->Value());
      lines->Post();
      // Noted only after Post, so it stands for a line that was really written.
      last_seq = tblARInvDet->FieldByName("Seq")->AsInteger();
    }
    tblARInvDet->CancelRange();
  } catch (...) {
    // The editor still shows what was copied so far.
    if (lines->State() != dsBrowse) lines->Cancel();
    tblARInvDet->CancelRange();
    // The caught exception is thrown again just to get at it as a std::exception and show it. It
    // goes no further, so the steps below still run and leave the editor usable.
    try {
      throw;
    } catch (const std::exception& e) {
      Application->HandleException(e);
    }
  }
  // Moves to the first line while the controls are still off, so the grid does not flicker through
  // the rows and starts at the top.
  lines->First();
  lines->EnableControls();
  lines->BeforePost = before_post;
  // If the last line copied had Seq 5, new lines go on from 6; with no line copied, from 1. The
  // call also lets Cancel in the editor remove the copied lines.
  editor->MarkLinesCopied(last_seq + 1);
  editor->SetCaption(kCopiedInvoiceCaption);
  editor->Show();
}

void TfrmARInvoices::mnuDeleteClick(TObject*) {
  if (!HasCurrent()) return;
  const std::string number = RecordName();
  if (Application->MessageBox(ARInvoiceDeleteQuestion(number).c_str(), "",
                              TMsgDlgType::mtConfirmation, mbOKCancel) != mrOk)
    return;
  // Checked after the question and before DeleteCurrent, so nothing has been locked or changed
  // when a time invoice is refused.
  if (IsTrue(tblARInv, "TimeInvoice")) throw Exception(ARInvoiceDeleteTimeRefused(number));
  DeleteCurrent();
}

// Deletes the lines before the invoice row, so a failure part way leaves an invoice that is still
// in the list rather than lines that belong to nothing. The header stays in edit state while the
// lines go.
void TfrmARInvoices::DeleteCurrent() {
  const std::string number = RecordName();
  // Locked and re-read: another user may have posted it meanwhile.
  tblARInv->Edit();
  if (IsTrue(tblARInv, "Posted")) {
    // Ends the edit before throwing; otherwise the list would be left in edit state with the row
    // still locked.
    tblARInv->Cancel();
    throw Exception(ARInvoiceDeletePostedRefused(number));
  }
  const int32_t id = tblARInv->FieldByName("ARInvoiceID")->AsInteger();
  OpenLines();
  tblARInvDet->SetRange({id}, {id});
  try {
    // There is no Next in the loop because Delete already leaves the table on the following line;
    // stepping on as well would skip every second one.
    for (tblARInvDet->First(); !tblARInvDet->Eof();) tblARInvDet->Delete();
  } catch (...) {
    tblARInvDet->CancelRange();
    tblARInv->Cancel();
    throw;
  }
  tblARInvDet->CancelRange();
  // The edit served only to hold the row and is given up unposted before the row itself is
  // deleted.
  tblARInv->Cancel();
  tblARInv->Delete();
  tblARInvDet->FlushBuffers();
  tblARInv->FlushBuffers();
}

// Takes the choices from the filter dialog if one exists, whether or not it is showing. Without a
// dialog, zero IDs and kAll stand for no choice, and only the outstanding setting can narrow the
// list.
std::string TfrmARInvoices::FilterText(bool outstanding) {
  if (auto* dialog =
          dynamic_cast<TfrmARInvoicesFilter*>(Application->FindForm(kARInvoicesFilterWindow)))
    return ARInvoicesFilter(dialog->GetCustomerID(), dialog->GetCurrencyID(), dialog->Choice(),
                            outstanding)
        .Text;
  return ARInvoicesFilter(0, 0, TYesNoAll::kAll, outstanding).Text;
}

void TfrmARInvoices::mnuFilterClick(TObject*) {
  ShowOver(FoundOrMade<TfrmARInvoicesFilter>(kARInvoicesFilterWindow));
}

void TfrmARInvoices::btnFindClick(TObject*) {
  ShowOver(FoundOrMade<TfrmARInvoicesFind>(kARInvoicesFindWindow));
}

namespace {

// Posted invoices change what customers owe, what is in stock and the
// waiting vouchers; every list over them shows it.
void InvoicesPosted() {
  NotifyTablesChanged({"ARInv", "CBalance", "Customer", "IBalance", "IHist", "JV", "JVDet"});
}

}  // namespace

void TfrmARInvoices::mnuPostClick(TObject*) {
  // Other lists are told only when the dialog ends with mrOk.
  if (RunARInvoicesPost(this, true) == mrOk) InvoicesPosted();
}

void TfrmARInvoices::mnuCustomerClick(TObject*) {
  if (!HasCurrent()) return;
  const Variant id = tblARInv->FieldByName("CustomerID")->Value();
  // An invoice without a customer has nothing to open, and the user's right to the customer window
  // is checked before an editor is created.
  if (id.IsNull() || !CheckUserAccess("Customers")) return;
  TfrmCustomer* editor;
  {
    HourglassCursor wait;
    editor = NewCustomerEditor();
  }
  // The editor is shown only once it stands on the invoice's customer; if that customer is not
  // found it is closed again.
  if (editor->Table()->Locate("CustomerID", id, {}))
    editor->Show();
  else
    editor->Close();
}

void TfrmARInvoices::mnuPaymentsClick(TObject*) {
  if (!HasCurrent()) return;
  TfrmARInvoicePayments* popup;
  {
    HourglassCursor wait;
    // Each pop-up stays until closed: later ones get numbered names.
    const std::string name = UniqueWindowName(kARInvoicePaymentsWindow);
    popup = CreateForm<TfrmARInvoicePayments>(Application);
    popup->SetName(name);
    // The parameter has to be set before Open, as the query runs with the value it holds then.
    popup->qryARInvPmt->ParamByName("ARInvoiceID")
        ->SetAsInteger(tblARInv->FieldByName("ARInvoiceID")->AsInteger());
    popup->qryARInvPmt->Open();
    if (popup->qryARInvPmt->IsEmpty()) {
      delete popup;  // never shown
      popup = nullptr;
    }
  }
  // The message waits until the block above has ended, so the hourglass is gone while the user
  // reads it.
  if (popup == nullptr) {
    Application->MessageBox(NoARInvoicePayments(RecordName()).c_str(), "",
                            TMsgDlgType::mtInformation, mbOK);
    return;
  }
  popup->SetCaption(ARInvoicePaymentsCaption(RecordName()));
  // Placed once shown, when its frame is known, so that all of it stays on the screen.
  popup->Show();
  // Shown, its grid has widened the columns to the amounts they show.
  FitWindowToColumns(popup, popup->DBGrid1);
  // The height has to be settled before PlacePaymentsPopup, which reads it to keep the window on
  // the screen.
  popup->FitGridRows();
  PlacePaymentsPopup(popup);
}

void TfrmARInvoices::PlacePaymentsPopup(TForm* popup) const {
  // Just under the selected row (the title row is row 0), beside the first
  // three columns; pulled back where it would pass the screen's edge.
  const int row_height = DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth();
  // Height less ClientHeight is what the frame, title and menu take. With rows 18 high and the
  // first invoice selected, Row is 1, so 18 * 2 = 36 reaches the bottom of that row, and the 2
  // taken off lets the pop-up touch it.
  int top = Top() + Height() - ClientHeight() + Panel1->Height() + kToolBarBevel +
            row_height * (DBGrid1->Row() + 1) - 2;
  // At the widths set in the constructor this is 58 + 27 + 76 + 9 = 170 to the right of the
  // window's left edge; wider columns move it further.
  int left = Left() + DBGrid1->Columns(0)->Width() + DBGrid1->Columns(1)->Width() +
             DBGrid1->Columns(2)->Width() + 9;
  // The far edge is applied first and zero last: on a screen 768 high a pop-up of 200 starts at
  // 568 at the latest, and one taller than the screen starts at 0 so that its title can be
  // reached.
  top = std::max(0, std::min(top, Screen()->Height() - popup->Height()));
  left = std::max(0, std::min(left, Screen()->Width() - popup->Width()));
  // With poDesigned the form keeps the bounds given next instead of choosing its own place.
  popup->SetPosition(TPosition::poDesigned);
  popup->SetBounds(left, top, popup->Width(), popup->Height());
}

// Shows the time sheet list narrowed to this invoice. The list's filter, its menu marks and the
// filter dialog's boxes are all set to match, so that opening the dialog afterwards shows what is
// in force.
void TfrmARInvoices::mnuTimeSheetsClick(TObject*) {
  if (!HasCurrent()) return;
  const std::string number = RecordName();
  if (number.empty() || !CheckUserAccess("TimeSheets", "Time Sheets")) return;
  TForm* sheets;
  {
    HourglassCursor wait;
    sheets = FindOrCreateWindow(kTimeSheetsWindow);
    auto* list = dynamic_cast<TOutstandingListWindow*>(sheets);
    if (list == nullptr) return;
    TForm* filter = Application->FindForm(kTimeSheetsFilterWindow);
    if (filter != nullptr) {
      try {
        // Old choices are cleared before the number goes in, or they would narrow the list further
        // the next time the dialog is applied. A dialog created just now has none to clear.
        if (auto* reset = dynamic_cast<TFilterWindow*>(filter)) reset->btnResetClick(filter);
      } catch (...) {
        // a failed reset keeps the dialog's old choices; the invoice still goes in
      }
    } else {
      filter = FindOrCreateWindow(kTimeSheetsFilterWindow);
    }
    if (filter != nullptr)
      if (auto* box = dynamic_cast<TEdit*>(filter->FindComponent("editInvoiceNo")))
        box->SetText(number);
    list->FilterItem()->SetChecked(true);
    // The filter set below names only the invoice, so the outstanding mark must be off to agree
    // with it.
    list->OutstandingItem()->SetChecked(false);
    list->ListTable()->SetFilterText(InvoiceTimeSheetsFilter(number));
    list->ListTable()->SetFiltered(true);
  }
  ShowFound(sheets);
}

void TfrmARInvoices::mnuPrintInvoiceClick(TObject*) {
  if (!HasCurrent()) return;
  // Comes before the form is created, so an exception here leaves no form behind.
  CheckDefaultPrinter();
  auto* run = CreateForm<TfrmARInvoicesPrint>(Application);
  PlaceOver(run, this);
  // Narrows the run to the one invoice. mnuPrintInvoicesClick uses the same form without this
  // line.
  run->SetWhereLine(SingleInvoicePrintWhere(tblARInv->FieldByName("ARInvoiceID")->AsInteger()));
  run->SetCaption(PrintInvoiceCaption(RecordName(), IsTrue(tblARInv, "Printed")));
  const TModalResult result = run->ShowModal();
  run->Release();
  // Re-reads the list after a completed run, so that changes the run made to the invoices, such as
  // the Printed mark, show up.
  if (result == mrOk) mnuRefreshClick(this);
}

void TfrmARInvoices::mnuPrintInvoicesClick(TObject*) {
  CheckDefaultPrinter();
  auto* run = CreateForm<TfrmARInvoicesPrint>(Application);
  PlaceOver(run, this);
  const TModalResult result = run->ShowModal();
  run->Release();
  if (result == mrOk) mnuRefreshClick(this);
}

void TfrmARInvoices::mnuInvoicePrintSetupClick(TObject*) {
  auto* setup = CreateForm<TfrmARInvoiceSetup>(Application);
  PlaceOver(setup, this);
  setup->ShowModal();
  setup->Release();
}

void TfrmARInvoices::mnuExportClick(TObject*) {
  ExportList(kARInvoicesExportName,
             {std::begin(kARInvoicesExportColumns), std::end(kARInvoicesExportColumns)},
             [this](TListExportWriter& writer, TDateTime today) {
               // Writes whichever row tblARInv stands on; the callback does not move the table
               // itself.
               WriteARInvoiceExportRow(writer, *tblARInv, today);
             });
}

void TfrmARInvoices::PreviewReport() {
  TrptARInvoices* report;
  {
    HourglassCursor wait;
    report = new TrptARInvoices(nullptr);
    try {
      // The report gets the list's index, filter and outstanding mark, so it prints the same
      // invoices in the same order as on the screen.
      report->OpenAs(tblARInv->IndexName(), tblARInv->Filter(), tblARInv->Filtered(),
                     mnuOutstanding->Checked());
    } catch (...) {
      // The report was created without an owner, so nothing else would free it if OpenAs fails.
      delete report;
      throw;
    }
  }
  report->Preview();
}

void TfrmARInvoices::ARInvoicesFormClose(TObject*, TCloseAction&) {
  // Runs backwards so that a pop-up leaving the list of forms does not shift the ones still to be
  // looked at.
  for (int i = Application->FormCount() - 1; i >= 0; --i) {
    TForm* form = Application->Forms(i);
    if (IsWindowInstanceName(form->Name(), kARInvoicePaymentsWindow)) form->Close();
  }
  // Closing the list goes through posting too, with false where the menu passes true, so other
  // lists may need the same notice here.
  if (RunARInvoicesPost(this, false) == mrOk) InvoicesPosted();
}

// ---- payments pop-up

TfrmARInvoicePayments::TfrmARInvoicePayments(TComponent* owner) : TForm(owner) {
  SetCaption("Payment(s)");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  UseDesktopFont();
  qryARInvPmt = new TMOVARIQuery(this);
  qryARInvPmt->SetName("qryARInvPmt");
  qryARInvPmt->SetSessionName(kCompanySessionName);
  qryARInvPmt->SetDatabaseName(kCompanyDatabaseName);
  // PaymentAmount is the part of a cheque put against this invoice and ChequeAmount the whole
  // cheque: one of 500.00 may show 200.00 here, with the rest on other invoices.
  qryARInvPmt->SQL().SetText(
      "SELECT IP.PaymentAmount,\n"
      "P.ChequeNo, P.PaymentDate, P.ChequeAmount\n"
      "FROM ARInvPmt IP\n"
      "INNER JOIN ARPmt P ON P.PaymentID = IP.PaymentID\n"
      "WHERE ARInvoiceID = :ARInvoiceID\n");
  // The formats are set on each opening, when the query's fields exist. A field that is missing or
  // of another type is passed over.
  qryARInvPmt->AfterOpen = [this](TDataSet* d) {
    if (auto* date = dynamic_cast<TDateTimeField*>(d->FindField("PaymentDate")))
      date->DisplayFormat = "dd mmm yy";
    for (const char* name : {"PaymentAmount", "ChequeAmount"})
      if (auto* amount = dynamic_cast<TFloatField*>(d->FindField(name)))
        amount->DisplayFormat = kAmountMask;
  };
  dsARInvPmt = new TDataSource(this);
  dsARInvPmt->SetDataSet(qryARInvPmt);
  auto* buttons = new TPanel(this);
  buttons->SetName("panelButtons");
  buttons->SetParent(this);
  buttons->SetAlign(TAlign::alBottom);
  buttons->SetBevelOuter(TPanelBevel::bvNone);
  buttons->SetHeight(33);
  btnCancel = new TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetParent(buttons);
  btnCancel->SetCaption("&Cancel");
  btnCancel->SetBounds(4, 4, 75, 25);
  // Makes Esc press this button.
  btnCancel->SetCancel(true);
  btnCancel->OnClick = [this](TObject*) { Close(); };
  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetAlign(TAlign::alClient);
  DBGrid1->SetDataSource(dsARInvPmt);
  TDBGridOptions options = DBGrid1->Options();
  options.Include(dgRowSelect).Exclude(dgEditing);
  DBGrid1->SetOptions(options);
  for (auto [field, title, width, alignment] :
       {std::tuple{"ChequeNo", "Cheque no.", 63, TAlignment::taLeftJustify},
        std::tuple{"PaymentDate", "Date", 58, TAlignment::taCenter},
        std::tuple{"PaymentAmount", "Payment", 78, TAlignment::taRightJustify},
        std::tuple{"ChequeAmount", "Cheque Total", 78, TAlignment::taRightJustify}}) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
    column->SetAlignment(alignment);
  }
  FitListToGrid(this, DBGrid1);
  const std::string date = WidestShownDate(DBGrid1);
  // Only the second column, the date, has a sample; the window widens by what that column gained.
  SetClientWidth(ClientWidth() + WidenColumnsToFit(DBGrid1, {"", date}));
  FitGridRows();
  OnShow = [this](TObject*) { FitGridRows(); };
  // Each opening creates a new pop-up, so closing has to free it; hiding it would leave one more
  // behind every time.
  OnClose = [](TObject*, TCloseAction& a) { a = TCloseAction::caFree; };
}

// Keeps what surrounds the grid and changes only the grid's share. With rows 18 high the grid
// needs 54; if it now has 120 in a client height of 153, the result is 87, the 54 plus 33 for the
// button panel. Calling it again then changes nothing.
void TfrmARInvoicePayments::FitGridRows() {
  SetClientHeight(ClientHeight() +
                  kPaymentRows * (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) -
                  DBGrid1->ClientHeight());
}

// ---- find dialog

TfrmARInvoicesFind::TfrmARInvoicesFind(TComponent* owner)
    : TCustomerFindDialog(owner, kARInvoicesFindWindow, "Find Invoice",
                          {"lblInvoice", "Invoice no.:", "editInvoice", 10}) {
  // The same box as the base dialog's number_, under the name FindInList uses to point at it when
  // a number is not found.
  editInvoice = number_;
}

// With both a number and a customer the invoice must match both; with one of them, that one
// decides. With neither, the list stays where it is and the result is still true. False means only
// that the invoice list is not open.
bool TfrmARInvoicesFind::FindInList(const Variant& customer, const std::string& invoice,
                                    const std::string& name) {
  auto* list = dynamic_cast<TfrmARInvoices*>(Application->FindForm(kARInvoicesWindow));
  if (list == nullptr) return false;
  TMOVARITable* table = list->tblARInv;
  if (!invoice.empty() && !customer.IsNull()) {
    if (!table->Locate("CustomerID;InvoiceNo", Variant::ArrayOf({customer, Variant(invoice)}), {}))
      Fail(editInvoice, ARInvoiceNotFoundForCustomer(invoice, name));
  } else if (!invoice.empty()) {
    if (!table->Locate("InvoiceNo", invoice, {})) Fail(editInvoice, ARInvoiceNotFound(invoice));
  } else if (!customer.IsNull()) {
    if (!table->Locate("CustomerID", customer, {}))
      Fail(editCustomer, NoARInvoicesForCustomer(name));
  }
  return true;
}

// Run this before a window is asked for by one of these names, as FindOrCreateWindow does. The
// filter dialog is not among them; mnuFilterClick makes it directly.
void RegisterARInvoiceListWindows() {
  RegisterWindowClass(kARInvoicesWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmARInvoices>(owner);
  });
  RegisterWindowClass(kARInvoicesFindWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmARInvoicesFind>(owner);
  });
  RegisterWindowClass(kARInvoicesPrintWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmARInvoicesPrint>(owner);
  });
  RegisterWindowClass(kARInvoiceSetupWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmARInvoiceSetup>(owner);
  });
}

}  // namespace kt7
