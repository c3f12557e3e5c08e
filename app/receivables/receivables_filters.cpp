// The three filter dialogs of the receivables lists (see
// receivables_filters.h). The lists are reached only through the module
// window interfaces, so a stand-in list serves until the real one exists.
#include "app/receivables/receivables_filters.h"

#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/module_windows.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Lays out and runs a modal filter dialog made of lookup combos and a Yes/No/All choice, then
// applies the result to a list window found by name. The base class does the layout, saving,
// resetting and applying; a derived dialog supplies its combos and turns the choices into a filter
// through BuildFilter. Showing the dialog saves its state, Cancel restores it, and only OK touches
// the list. After changing the list's table, OK runs the list's own OnShow, so the list can bring
// its display up to date.
constexpr int kComboLeft = 84;
constexpr int kComboWidth = 200;
constexpr int kRowHeight = 28;

// A cleared combo has a null key and reads as 0, so 0 stands for no choice.
int KeyAsInt(const Variant& key) {
  return key.IsNull() ? 0 : key.AsInteger();
}

// Opens the lookup table behind a combo if nobody has yet; a source that is null or has no data
// set is passed over.
void OpenList(TDataSource* source) {
  if (source != nullptr && source->DataSet() != nullptr && !source->DataSet()->Active())
    source->DataSet()->Open();
}

}  // namespace

// Needs at least one combo: the constructor and the button handlers use combos_.front() without a
// check. The order of the list given here fixes the indexes for ComboAt and ComboID.
TReceivablesFilterForm::TReceivablesFilterForm(TComponent* owner, const Settings& settings,
                                               const std::vector<Combo>& combos)
    : TForm(owner), list_name_(settings.list) {
  SetName(settings.name);
  SetCaption(settings.caption);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  UseDesktopFont();
  int top = 12;
  for (const Combo& c : combos) {
    auto* label = new TLabel(this);
    label->SetParent(this);
    label->SetCaption(c.label);
    label->SetBounds(12, top + 4, kComboLeft - 16, 16);
    auto* combo = new TDBLookupComboBox(this);
    combo->SetName(c.name);
    combo->SetParent(this);
    combo->SetBounds(kComboLeft, top, kComboWidth, 22);
    OpenList(c.source);
    combo->SetListSource(c.source);
    combo->SetKeyField(c.key);
    combo->SetListField(c.shown);
    label->SetFocusControl(combo);
    // Delete clears a single combo back to no choice, where Reset clears them all. The form owns
    // the combo, so the captured pointer lasts as long as the handler.
    combo->OnKeyDown = [combo](TObject*, TKey& key, TShiftState) {
      if (key == VK_DELETE) combo->SetKeyValue(Variant::Null());
    };
    combos_.push_back(combo);
    // Combos sit at 12, 40, 68 and so on. Two of them leave top at 68, which puts the choice group
    // at 72.
    top += kRowHeight;
  }
  grpChoice = new TGroupBox(this);
  grpChoice->SetName(std::string("grp") + settings.choice);
  grpChoice->SetParent(this);
  grpChoice->SetCaption(settings.choice);
  grpChoice->SetBounds(12, top + 4, kComboLeft + kComboWidth - 12, 48);
  auto add_option = [this](const std::string& name, const char* caption, int left) {
    auto* option = new TRadioButton(this);
    option->SetName(name);
    option->SetParent(grpChoice);
    option->SetCaption(caption);
    option->SetBounds(left, 20, 70, 20);
    return option;
  };
  // The choice word names the controls and captions the group: "Posted" gives grpPosted,
  // optPostedYes, optPostedNo and optPostedAll.
  const std::string prefix = std::string("opt") + settings.choice;
  optYes = add_option(prefix + "Yes", "Yes", 12);
  optNo = add_option(prefix + "No", "No", 92);
  optAll = add_option(prefix + "All", "All", 172);
  optAll->SetChecked(true);

  const int buttons_left = kComboLeft + kComboWidth + 12;
  auto add_button = [this, buttons_left](const char* name, const char* caption, int top_at) {
    auto* button = new TButton(this);
    button->SetName(name);
    button->SetParent(this);
    button->SetCaption(caption);
    button->SetBounds(buttons_left, top_at, 75, 25);
    return button;
  };
  btnReset = add_button("btnReset", "&Reset", 12);
  btnOK = add_button("btnOK", "OK", 44);
  btnOK->SetDefault(true);
  btnCancel = add_button("btnCancel", "Cancel", 74);
  btnCancel->SetCancel(true);
  // Two combos give a height of 68 + 64 = 132. With one combo the sum is only 104, and the minimum
  // of 112 keeps the Cancel button, which ends at 99, inside the window.
  SetClientSize(buttons_left + 87, std::max(top + 64, 112));
  // A name chosen from a list shows whole: the lists widen to their fields,
  // the buttons move along and the choice below stays as wide as the lists.
  FitBoxColumnToFields(std::vector<TWinControl*>(combos_.begin(), combos_.end()));
  // Adds to the group what the combos gained over their starting width: if they grow from 200 to
  // 260, the group goes from 272 to 332. The first combo stands for the whole column.
  grpChoice->SetWidth(grpChoice->Width() + combos_.front()->Width() - kComboWidth);
  FitCaptions(this);

  // Sized once here because FormShow and Cancel index it alongside combos_. A Cancel before any
  // show would set all combos to no choice.
  saved_keys_.assign(combos_.size(), Variant::Null());
  OnShow = [this](TObject* s) { FormShow(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
}

// The index is not checked and must be below the number of combos.
int TReceivablesFilterForm::ComboID(size_t index) const {
  return KeyAsInt(combos_[index]->KeyValue());
}

// All is the fallback, so the result is kAll even if no button is ticked.
TYesNoAll TReceivablesFilterForm::Choice() const {
  if (optYes->Checked()) return TYesNoAll::kYes;
  if (optNo->Checked()) return TYesNoAll::kNo;
  return TYesNoAll::kAll;
}

// Sets all three buttons outright, so exactly one is ticked whatever was ticked before.
void TReceivablesFilterForm::SetChoice(TYesNoAll choice) {
  optYes->SetChecked(choice == TYesNoAll::kYes);
  optNo->SetChecked(choice == TYesNoAll::kNo);
  optAll->SetChecked(choice == TYesNoAll::kAll);
}

// Takes the snapshot for Cancel on every show, so Cancel goes back to the state at this opening
// and not to the defaults.
void TReceivablesFilterForm::FormShow(TObject*) {
  for (size_t i = 0; i < combos_.size(); ++i) saved_keys_[i] = combos_[i]->KeyValue();
  saved_choice_ = Choice();
}

// Changes the dialog only. The list keeps its filter until OK, and the snapshot is untouched, so
// Cancel after Reset still brings the old choices back.
void TReceivablesFilterForm::btnResetClick(TObject*) {
  for (TDBLookupComboBox* combo : combos_) combo->SetKeyValue(Variant::Null());
  SetChoice(TYesNoAll::kAll);
  // Focus moves only while the dialog is visible, since the handler can also be called on a hidden
  // one.
  if (Visible()) FocusControl(combos_.front());
}

void TReceivablesFilterForm::btnOKClick(TObject*) {
  TForm* list = Application->FindForm(list_name_);
  // If the list is not open, or is not a table list, nothing is applied, yet the dialog still
  // closes with OK and keeps its choices.
  if (auto* table_list = dynamic_cast<TTableListWindow*>(list)) {
    auto* outstanding_list = dynamic_cast<TOutstandingListWindow*>(list);
    // The Outstanding state belongs to the list and is read at this moment; a list without that
    // view counts as not outstanding.
    const bool outstanding =
        outstanding_list != nullptr && outstanding_list->OutstandingItem()->Checked();
    const TListFilter filter = BuildFilter(outstanding);
    TDataSet* table = table_list->ListTable();
    // The menu tick and the table's filter are set separately, since a list can be filtered by its
    // Outstanding view alone with Filter unticked. The tick must be set before OnShow below, from
    // which the job list takes its caption.
    table_list->FilterItem()->SetChecked(filter.FilterChecked);
    if (filter.Filtered) {
      table->SetFilterText(filter.Text);
      table->SetFiltered(true);
    } else {
      table->SetFiltered(false);
    }
    if (RefreshesList() && table->Active()) table->Refresh();
    // Called by hand because the list is already showing; the job list uses it to go to its first
    // row and renew its caption.
    if (list->OnShow) list->OnShow(list);
  }
  // The dialog is reused, so the focus is put back on the first combo for the next show.
  if (Visible()) FocusControl(combos_.front());
  SetModalResult(mrOk);
}

void TReceivablesFilterForm::btnCancelClick(TObject*) {
  // Restores by position, each combo from the key saved at the same index in FormShow.
  for (size_t i = 0; i < combos_.size(); ++i) combos_[i]->SetKeyValue(saved_keys_[i]);
  SetChoice(saved_choice_);
  if (Visible()) FocusControl(combos_.front());
  SetModalResult(mrCancel);
}

// ---- the three members --------------------------------------------------------------------------

TfrmCustomersFilter::TfrmCustomersFilter(TComponent* owner)
    : TReceivablesFilterForm(
          owner, {kCustomersFilterWindow, "Customers Filter", "frmCustomers", "Suspended"},
          {{"cboSalesman", "Salesman:", dmLookUps->dsSalesman, "SalesmanID", "FullName"},
           {"cboCustomerType", "Type:", dmLookUps->dsCusType, "CustomerTypeID", "TypeName"},
           {"cboCurrency", "Currency:", dmLookUps->dsCurrency, "CurrencyID", "CurrencyName"}}) {
  // These members are second names for controls the base made, not further controls, and their
  // order follows the combo list above.
  cboSalesman = ComboAt(0);
  cboCustomerType = ComboAt(1);
  cboCurrency = ComboAt(2);
  optSuspendedYes = optYes;
  optSuspendedNo = optNo;
  optSuspendedAll = optAll;
}

// Ignores the outstanding flag; the customers filter depends on the three combos and the Suspended
// choice alone.
TListFilter TfrmCustomersFilter::BuildFilter(bool) const {
  return CustomersFilter(GetSalesmanID(), GetCustomerTypeID(), GetCurrencyID(), Choice());
}

// Shared by the invoice and payment dialogs, which have the same combos and Posted choice and
// differ only in names, target list and BuildFilter.
TPostedFilterForm::TPostedFilterForm(TComponent* owner, const char* name, const char* caption,
                                     const char* list)
    : TReceivablesFilterForm(
          owner, {name, caption, list, "Posted"},
          {{"cboCustomer", "Customer:", dmLookUps->dsCustomer, "CustomerID", "CustomerName"},
           {"cboCurrency", "Currency:", dmLookUps->dsCurrency, "CurrencyID", "CurrencyName"}}) {
  cboCustomer = ComboAt(0);
  cboCurrency = ComboAt(1);
  optPostedYes = optYes;
  optPostedNo = optNo;
  optPostedAll = optAll;
}

// Sets the combo without filtering; the list follows only when OK is pressed.
void TPostedFilterForm::SetCustomerID(int customer_id) {
  cboCustomer->SetKeyValue(customer_id);
}

TfrmARInvoicesFilter::TfrmARInvoicesFilter(TComponent* owner)
    : TPostedFilterForm(owner, kARInvoicesFilterWindow, "AR Invoices Filter", kARInvoicesWindow) {}

// Unlike the customers dialog, passes on the list's Outstanding state, so one filter text covers
// both.
TListFilter TfrmARInvoicesFilter::BuildFilter(bool outstanding) const {
  return ARInvoicesFilter(GetCustomerID(), GetCurrencyID(), Choice(), outstanding);
}

TfrmARPaymentsFilter::TfrmARPaymentsFilter(TComponent* owner)
    : TPostedFilterForm(owner, kARPaymentsFilterWindow, "AR Payments Filter", kARPaymentsWindow) {}

TListFilter TfrmARPaymentsFilter::BuildFilter(bool outstanding) const {
  return ARPaymentsFilter(GetCustomerID(), GetCurrencyID(), Choice(), outstanding);
}

// Registers factories by component name; no dialog is built here. The constructors read dmLookUps,
// so the lookups module has to exist by the time a factory is called.
void RegisterReceivablesFilters() {
  RegisterWindowClass(kCustomersFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmCustomersFilter>(owner);
  });
  RegisterWindowClass(kARInvoicesFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmARInvoicesFilter>(owner);
  });
  RegisterWindowClass(kARPaymentsFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmARPaymentsFilter>(owner);
  });
}

}  // namespace kt7
