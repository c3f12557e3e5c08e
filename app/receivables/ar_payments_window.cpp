// The payment list, its find dialog and the posting dialog (see
// ar_payments_window.h). Names come from the lookups module's customers;
// the filter texts from customer_rules; posting from ar_payment_posting.
#include "app/receivables/ar_payments_window.h"

#include <cctype>

#include "app/common/drilldown.h"
#include "app/common_ui/batch_posting_dialogs.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/receivables/ar_payment_window.h"
#include "app/receivables/ar_payments_report.h"
#include "app/receivables/customer_editor.h"
#include "app/receivables/customer_list.h"
#include "app/receivables/receivables_filters.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/link_opener.h"
#include "app/shell/list_refresh.h"
#include "app/shell/lookups.h"
#include "app/shell/named_window.h"
#include "app/shell/period_column.h"
#include "app/shell/salesmen.h"
#include "app/shell/setup_reports.h"
#include "app/shell/users.h"
#include "app/shell/window_registry.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Builds the payment list on the shared document-list base and wires its menus, buttons, grid and
// table events in the constructor. The menu item, popup item and button of one action share one
// handler. Customer columns are not stored with a payment but calculated from the lookups module's
// customer table, so that table is opened before the base's create handler runs. Posting starts
// from the menu or from closing the list, both through RunPosting, which goes on to the vouchers
// only when the payment dialog returns OK. The find dialog holds no data of its own: it moves the
// cursor of the list's table.
constexpr char kOutstandingAlone[] = "Reconciled <> true";

void OpenIfClosed(TDataSet* table) {
  if (!table->Active()) table->Open();
}

std::string Text(TDataSet* table, const char* field) {
  return table->FieldByName(field)->AsString();
}

// Gives null when the window does not exist or is of another class, so callers must test the
// result.
TfrmARPayments* List() {
  return dynamic_cast<TfrmARPayments*>(Application->FindForm(kARPaymentsWindow));
}

TfrmARPaymentsFilter* FilterWindow() {
  return dynamic_cast<TfrmARPaymentsFilter*>(Application->FindForm(kARPaymentsFilterWindow));
}

}  // namespace

// ---- list ---------------------------------------------------------------------------------------

TfrmARPayments::TfrmARPayments(TComponent* owner)
    : TDocumentListForm(owner,
                        {kARPaymentsWindow, "AR Payments", 230, "AR Payments &Help", "ARPmt.DAT",
                         "PaymentDateChequeNoDESC", "PaymentID"},
                        {kOutstandingAlone, "CustomerName"}) {
  // The base's own table under a second name, not another table: closing or filtering one affects
  // the other.
  tblARPmt = Table();
  tblARPmt->SetName("tblARPmt");
  AddSchemaFields(tblARPmt, "ARPmt",
                  {{"CustomerNo", 10},
                   {"CustomerName", 40},
                   {"Phone", 20},
                   {"EMail", 40},
                   {"Periodppyyyy", 7}});
  // Fills the five extra fields declared above. A payment without a customer, or a closed customer
  // table, gives Null in the customer fields, so the row still shows. GLPeriod 3 with GLYear 2024
  // becomes "3/2024", without a leading zero; an empty period gives empty text.
  tblARPmt->OnCalcFields = [](TDataSet* d) {
    const Variant id = d->FieldByName("CustomerID")->Value();
    TDataSet* customers = dmLookUps->tblCustomer;
    for (const char* name : {"CustomerNo", "CustomerName", "Phone", "EMail"})
      d->FieldByName(name)->SetValue(id.IsNull() || !customers->Active()
                                         ? Variant::Null()
                                         : customers->Lookup("CustomerID", id, name));
    const TField* period = d->FieldByName("GLPeriod");
    d->FieldByName("Periodppyyyy")
        ->SetAsString(period->IsNull() ? std::string()
                                       : std::to_string(period->AsInteger()) + "/" +
                                             d->FieldByName("GLYear")->AsString());
  };
  // The casts here and below let a field of another class keep its default display; only a field
  // of the expected class takes the format.
  if (auto* date = dynamic_cast<TDateTimeField*>(tblARPmt->FieldByName("PaymentDate")))
    date->DisplayFormat = "dd mmm yy";
  // The part after the semicolon is for negative amounts: -1234.5 shows as (1,234.50). The last #
  // shows a third decimal only when there is one.
  if (auto* amount = dynamic_cast<TFloatField*>(tblARPmt->FieldByName("ChequeAmount")))
    amount->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
  for (const char* name : {"Posted", "Reconciled"})
    if (auto* flag = dynamic_cast<TBooleanField*>(tblARPmt->FieldByName(name)))
      flag->SetDisplayValues("Yes;No");
  tblARPmt->SetOnFilterRecord([this](TDataSet* d, bool& a) { tblARPmtFilterRecord(d, a); });

  // Owned by the form, which frees it. It stays closed until the first delete needs the payment's
  // lines.
  tblARInvPmt = new TMOVARITable(this);
  tblARInvPmt->SetName("tblARInvPmt");
  tblARInvPmt->SetSessionName(kCompanySessionName);
  tblARInvPmt->SetDatabaseName(kCompanyDatabaseName);
  tblARInvPmt->SetTableName("ARInvPmt.DAT");
  // The delete handler sets a range of payment ids, and a range works on the current index, so
  // this index must stay selected.
  tblARInvPmt->SetIndexName("PaymentID");

  AddColumn("PaymentDate", "Date", 64);
  AddColumn("ChequeNo", "Cheque no.", 70);
  AddColumn("ChequeAmount", "Amount", 80, TAlignment::taRightJustify);
  AddColumn("CustomerNo", "Customer no.", 80);
  AddColumn("CustomerName", "Name", 200);
  AddColumn("Periodppyyyy", "Period", 56, TAlignment::taRightJustify);
  AddColumn("Posted", "Posted", 46, TAlignment::taCenter);
  AddColumn("Reconciled", "Reconciled", 62, TAlignment::taCenter);

  AddFindItem();
  AddPostItem();
  mnuReconciled = NewItem(this, mnuRecords, "mnuReconciled", "&Reconciled");
  // View: Outstanding, Filter and Sort by before Refresh.
  mnuView->Remove(mnuRefresh);
  AddOutstandingItem();
  AddFilterItem(mnuView);
  AddSortMenu();
  mnuSortDate = AddSortItem(mnuSortBy, "mnuSortDate", "&Date", "PaymentDateChequeNoDESC");
  // The mark must agree with the index named in the base constructor call above, which is the
  // order the list starts in.
  mnuSortDate->SetChecked(true);
  mnuSortChequeno = AddSortItem(mnuSortBy, "mnuSortChequeno", "C&heque no.", "ChequeNo");
  mnuCustomer = NewItem(this, mnuView, "mnuCustomer", "&Customer");
  mnuView->Add(mnuRefresh);

  popReconciled = AddPopupItem("popReconciled", "Reconciled");
  AddPartyItems();
  popCustomer = AddPopupItem("popCustomer", "Customer");
  AddFilterButton(160);
  AddFindButton(212);

  mnuNew->OnClick = [this](TObject* s) { ARPaymentNewClick(s); };
  mnuEdit->OnClick = [this](TObject* s) { ARPaymentEditClick(s); };
  // This and the next line copy the handlers as they stand now, so they must follow the two
  // assignments above.
  btnNew->OnClick = popNew->OnClick = mnuNew->OnClick;
  btnEdit->OnClick = popEdit->OnClick = DBGrid1->OnDblClick = mnuEdit->OnClick;
  DBGrid1->OnKeyPress = [this](TObject* s, char& key) {
    if (key != '\r') return;
    // Enter is used up here, so the grid does not handle it as well.
    key = 0;
    ARPaymentEditClick(s);
  };
  tblARPmt->BeforeDelete = [this](TDataSet* d) { tblARPmtBeforeDelete(d); };
  // The lines were deleted in BeforeDelete; they are flushed only after the payment's own delete
  // has gone through.
  tblARPmt->AfterDelete = [this](TDataSet*) {
    if (tblARInvPmt->Active()) tblARInvPmt->FlushBuffers();
  };
  mnuReconciled->OnClick = popReconciled->OnClick = [this](TObject* s) { mnuReconciledClick(s); };
  mnuCustomer->OnClick = popCustomer->OnClick = [this](TObject* s) { mnuCustomerClick(s); };
  Source()->OnDataChange = [this](TObject* s, TField* f) { dsARPmtDataChange(s, f); };
  // The base's handler is kept by value and called from the new one; without the copy, replacing
  // OnCreate would lose it. Customers are opened first because the calculated fields stay Null
  // while that table is closed.
  auto base_create = OnCreate;
  OnCreate = [this, base_create](TObject* s) {
    OpenIfClosed(dmLookUps->tblCustomer);
    base_create(s);
    WidenPeriodColumn(this, DBGrid1);
  };
  // Wrapped in the same way; the caption is set after the base's show work.
  auto base_show = OnShow;
  OnShow = [this, base_show](TObject* s) {
    base_show(s);
    ARPaymentsFormShow(s);
  };
  OnClose = [this](TObject* s, TCloseAction& a) { ARPaymentsFormClose(s, a); };
}

std::string TfrmARPayments::RecordName() {
  return Text(tblARPmt, "ChequeNo");
}

void TfrmARPayments::ARPaymentsFormShow(TObject*) {
  SetCaptionFromMarks();
}

void TfrmARPayments::ARPaymentNewClick(TObject*) {
  TfrmARPayment* editor = NewARPaymentEditor();
  editor->NewPayment();
  editor->Show();
}

void TfrmARPayments::ARPaymentEditClick(TObject* Sender) {
  // The order of the tests matters: the fields are read only once the table is known to be open
  // and to have a row.
  if (!tblARPmt->Active() || tblARPmt->IsEmpty() || tblARPmt->FieldByName("PaymentID")->IsNull()) {
    ARPaymentNewClick(Sender);
    return;
  }
  OpenARPaymentEditor(tblARPmt->FieldByName("PaymentID")->AsInteger());
}

// Runs inside the table's delete, and leaving by an exception stops that delete. Cancelling the
// question does so through Abort, which shows no message.
void TfrmARPayments::tblARPmtBeforeDelete(TDataSet*) {
  const std::string cheque = Text(tblARPmt, "ChequeNo");
  if (MessageDlg("Delete cheque '" + cheque + "'?", TMsgDlgType::mtConfirmation, mbOKCancel) !=
      mrOk)
    Abort();
  // Editing locks and re-reads the row: another user may have posted it.
  tblARPmt->Edit();
  // An empty Posted counts as not posted.
  const TField* posted = tblARPmt->FieldByName("Posted");
  if (!posted->IsNull() && posted->AsBoolean()) {
    // Gives up the edit, and its lock, before the refusal is raised.
    tblARPmt->Cancel();
    throw Exception("Unable to delete cheque '" + cheque + "'...\rIt has already been posted");
  }
  // If deleting the lines fails, the edit is released and the error passed on, so the payment
  // itself is not deleted.
  try {
    OpenIfClosed(tblARInvPmt);
    // The table may still be open from an earlier delete, so its rows are read again first.
    tblARInvPmt->Refresh();
    const int32_t id = tblARPmt->FieldByName("PaymentID")->AsInteger();
    // Both ends are the same id, so for payment 7 only its own lines are in range. The loop below
    // calls no Next: a delete brings up the following line until the range is empty.
    tblARInvPmt->SetRange({id}, {id});
    tblARInvPmt->First();
    while (!tblARInvPmt->IsEmpty()) tblARInvPmt->Delete();
    // Lifts the range so that the table, which stays open, is whole again for its next use.
    tblARInvPmt->CancelRange();
  } catch (...) {
    tblARPmt->Cancel();
    throw;
  }
  // The edit served only to lock and re-read the row; nothing was changed. It must end before the
  // delete under way continues.
  tblARPmt->Cancel();
}

void TfrmARPayments::mnuReconciledClick(TObject*) {
  if (!tblARPmt->Active() || tblARPmt->IsEmpty() || tblARPmt->FieldByName("PaymentID")->IsNull())
    return;
  tblARPmt->Edit();
  TField* reconciled = tblARPmt->FieldByName("Reconciled");
  // Turns the flag over, with empty taken as false: empty or false becomes true, true becomes
  // false.
  reconciled->SetAsBoolean(reconciled->IsNull() || !reconciled->AsBoolean());
  tblARPmt->Post();
  tblARPmt->FlushBuffers();
}

std::string TfrmARPayments::FilterText(bool outstanding) {
  // The dialog's choices count for as long as it exists, whether it is on screen or not. Without
  // it, zero ids and kAll stand for no restriction, and only `outstanding` narrows the list.
  if (TfrmARPaymentsFilter* dialog = FilterWindow())
    return ARPaymentsFilter(dialog->GetCustomerID(), dialog->GetCurrencyID(), dialog->Choice(),
                            outstanding)
        .Text;
  return ARPaymentsFilter(0, 0, TYesNoAll::kAll, outstanding).Text;
}

void TfrmARPayments::tblARPmtFilterRecord(TDataSet* DataSet, bool& Accept) {
  // The record to judge is the dataset's current one, so the test must not move the dataset.
  Accept = PaymentInFilterCurrency(*DataSet);
}

void TfrmARPayments::mnuFilterClick(TObject*) {
  ShowOver(FoundOrMade<TfrmARPaymentsFilter>(kARPaymentsFilterWindow));
}

void TfrmARPayments::btnFindClick(TObject*) {
  TForm* dialog = FoundOrMade<TfrmARPaymentsFind>(kARPaymentsFindWindow);
  ShowOver(dialog);
}

void TfrmARPayments::mnuCustomerClick(TObject*) {
  if (!tblARPmt->Active() || tblARPmt->IsEmpty()) return;
  const Variant id = tblARPmt->FieldByName("CustomerID")->Value();
  // The customer is checked before the access right, so a payment without one ends here with no
  // access check.
  if (id.IsNull() || !CheckUserAccess("Customers")) return;
  TfrmCustomer* editor = NewCustomerEditor();
  // The editor is shown only once it stands on the customer; if the customer is not found, it is
  // closed without having been shown.
  if (editor->Table()->Locate("CustomerID", id, {}))
    editor->Show();
  else
    editor->Close();
}

void TfrmARPayments::MailParty(const std::string& address) {
  OpenStoredLink(address, MailToLink(address));
}

void TfrmARPayments::dsARPmtDataChange(TObject*, TField*) {
  // Guards the read on the next line, which needs an open table with a row. Without one, both
  // marks are cleared.
  const bool row = tblARPmt->Active() && !tblARPmt->IsEmpty();
  const bool reconciled = row && tblARPmt->FieldByName("Reconciled")->AsBoolean();
  mnuReconciled->SetChecked(reconciled);
  popReconciled->SetChecked(reconciled);
  UpdatePartyItems();
}

void TfrmARPayments::PreviewReport() {
  // Passes the list's present index, filter and Outstanding mark, so the report follows what the
  // list is showing.
  PreviewListReport<TrptARPayments>(tblARPmt->IndexName(), tblARPmt->Filter(), tblARPmt->Filtered(),
                                    mnuOutstanding->Checked());
}

void TfrmARPayments::RunPosting(bool always_show) {
  // The order matters: posted payments wait as vouchers, which the second dialog then posts.
  if (RunARPaymentsPost(this, always_show) == mrOk) RunJVsPost(this, false);
}

void TfrmARPayments::mnuPostClick(TObject* Sender) {
  RunPosting(true);
  // Runs whatever the dialogs returned, cancelled or not.
  mnuRefreshClick(Sender);
}

void TfrmARPayments::ARPaymentsFormClose(TObject*, TCloseAction&) {
  // The close action is left as it came, so the outcome of posting does not keep the list open.
  RunPosting(false);
}

// ---- find ---------------------------------------------------------------------------------------

TfrmARPaymentsFind::TfrmARPaymentsFind(TComponent* owner)
    : TCustomerFindDialog(owner, kARPaymentsFindWindow, "Find Payment",
                          {"lblCheque", "Cheque no.:", "editCheque", 8}) {
  // The base dialog's number box under this dialog's name, not a second control.
  editCheque = number_;
}

bool TfrmARPaymentsFind::FindInList(const Variant& customer, const std::string& cheque,
                                    const std::string& name) {
  TfrmARPayments* list = List();
  // False means only that there is no list to search. With neither a cheque nor a customer given,
  // the function returns true and the cursor stays where it is.
  if (list == nullptr) return false;
  TMOVARITable* table = list->tblARPmt;
  if (!cheque.empty() && !customer.IsNull()) {
    // The values must stand in the order of the field names: customer first, then cheque. Both
    // must match on the same payment, since two customers may use the same cheque number.
    if (!table->Locate("CustomerID;ChequeNo", Variant::ArrayOf({customer, Variant(cheque)}), {}))
      Fail(editCheque, "Cheque '" + cheque + "' not found for '" + name + "'");
  } else if (!cheque.empty()) {
    if (!table->Locate("ChequeNo", cheque, {}))
      Fail(editCheque, "Cheque '" + cheque + "' not found");
  } else if (!customer.IsNull()) {
    // With a customer alone, any of that customer's payments will do; the cursor stops at the one
    // Locate finds.
    if (!table->Locate("CustomerID", customer, {}))
      Fail(editCustomer, "No cheques found for '" + name + "'");
  }
  return true;
}

// ---- posting ------------------------------------------------------------------------------------

TfrmARPaymentsPost::TfrmARPaymentsPost(TComponent* owner)
    : TPostingDialog(owner), run_(std::make_unique<TARPaymentPostingRun>()) {
  run_->SetPaymentEditError(EditError);
  TPostingSteps steps;
  // These steps run after the constructor has ended. They may hold `this` because the dialog owns
  // the run they use.
  steps.waiting = [this] { return run_->WaitingCount(); };
  steps.refuse_while_editing = [] {
    return RefuseWhileEditorOpen(kARPaymentWindow, kARPaymentEditorTitle);
  };
  steps.lock = [this] { run_->LockTables(RetryCancelQuestion()); };
  steps.post = [this](const TPostingProgress& progress) {
    // Counted before posting starts, so the total stays fixed while `done` grows; the run reports
    // only `done`.
    const int total = run_->WaitingCount();
    return TallyOf(run_->Post([&](int done) { progress(done, total); }));
  };
  // The steps are moved into the base here, so `steps` must not be used afterwards.
  lblRecordCount = SetUpPosting({kARPaymentsPostWindow, "Post AR Payments", "lblRecordCount",
                                 " payment(s) to be posted", " payment(s) posted."},
                                std::move(steps));
  // Placed over the payment list when opened from it, not centred.
  SetPosition(TPosition::poDesigned);
}

TfrmARPaymentsPost::~TfrmARPaymentsPost() = default;

TModalResult RunARPaymentsPost(TForm* over, bool always_show) {
  // The dialog's ownership is handed over in the call, so only its result is left here.
  const TModalResult result = ShowPostingDialog(
      std::unique_ptr<TPostingDialog>(CreateForm<TfrmARPaymentsPost>(Application)), over,
      always_show);
  // Posted payments lower what their invoices and customers owe, and wait as
  // vouchers; every open list over them shows it.
  if (result == mrOk) NotifyTablesChanged({"ARPmt", "ARInv", "CBalance", "JV", "JVDet"});
  return result;
}

// ---- registration -------------------------------------------------------------------------------

void RegisterARPaymentWindows() {
  // The list and find dialog are registered for creation by name; the posting dialog is not, as
  // RunARPaymentsPost makes it directly.
  RegisterWindowClass(kARPaymentsWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmARPayments>(owner);
  });
  RegisterWindowClass(kARPaymentsFindWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmARPaymentsFind>(owner);
  });
  // The id handed over must be a PaymentID, the same key the list's Edit passes to this editor.
  RegisterDocumentOpener("AR", "Pmt", [](int32_t id) { return OpenARPaymentEditor(id); });
}

}  // namespace kt7
