// The payable lists' filter dialog base (see ap_list_filter.h).
#include "app/payables/ap_list_filter.h"

#include "app/payables/ap_list_support.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/document_list_window.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_rules.h"
#include "app/shell/users.h"
#include "platform/ui/application.h"

namespace kt7 {

// Gives the payable filter dialogs their currency and vendor boxes, their buttons and a way to
// undo choices, and opens a list on one vendor through such a dialog. A derived constructor adds
// its own controls and then calls AddFilterButtons, which wires the events. Each showing saves the
// current keys, Cancel writes them back, and Reset clears the boxes without touching the saved
// values. ShowVendorList sets the vendor in the dialog as well as in the table, so the two agree
// when the user opens the dialog later.
TAPListFilterDialog::TAPListFilterDialog(TComponent* owner, const char* name, const char* caption,
                                         int height)
    : TForm(owner) {
  SetUpDialog(this, name, caption, 308, height);
  UseDesktopFont();
  if (!dmLookUps->tblCurrency->Active()) dmLookUps->tblCurrency->Open();
  if (!dmLookUps->tblVendor->Active()) dmLookUps->tblVendor->Open();
  NewLabel(this, "lblCurrency", "Currency:", 8, 14, 90, 16);
  cboCurrency = NewLookupCombo(this, "cboCurrency", dmLookUps->dsCurrency, "CurrencyID",
                               "CurrencyName", 100, 10, 200);
  NewLabel(this, "lblVendor", "Vendor:", 8, 42, 90, 16);
  cboVendor = NewLookupCombo(this, "cboVendor", dmLookUps->dsVendor, "VendorID", "VendorName", 100,
                             38, 200);
}

void TAPListFilterDialog::AddFilterButtons(int top) {
  btnReset = NewButton(this, "btnReset", "&Reset", 8, top, 75, 25);
  btnOK = NewButton(this, "btnOK", "OK", 144, top, 75, 25);
  btnOK->SetDefault(true);
  btnCancel = NewButton(this, "btnCancel", "Cancel", 225, top, 75, 25);
  btnCancel->SetCancel(true);
  // A chosen vendor's name shows whole; OK and Cancel keep to the right edge.
  const int narrow = cboVendor->Width();
  FitBoxColumnToFields({cboCurrency, cboVendor});
  for (TButton* button : {btnOK, btnCancel})
    button->SetLeft(button->Left() + cboVendor->Width() - narrow);
  FitCaptions(this);
  OnShow = [this](TObject* s) { FormShow(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
}

void TAPListFilterDialog::FormShow(TObject*) {
  saved_currency_ = cboCurrency->KeyValue();
  saved_vendor_ = cboVendor->KeyValue();
  SaveChoices();
}

int TAPListFilterDialog::SelectedVendorID() const {
  return ChosenID(cboVendor);
}

int TAPListFilterDialog::SelectedCurrencyID() const {
  return ChosenID(cboCurrency);
}

void TAPListFilterDialog::SetVendorID(int vendor_id) {
  // Zero or a negative ID empties the box, matching SelectedVendorID, which reads an empty box as
  // 0.
  cboVendor->SetKeyValue(vendor_id > 0 ? Variant(vendor_id) : Variant::Null());
}

void TAPListFilterDialog::btnResetClick(TObject*) {
  cboCurrency->SetKeyValue(Variant::Null());
  cboVendor->SetKeyValue(Variant::Null());
  ResetChoices();
  if (Visible()) FocusControl(cboVendor);
}

void TAPListFilterDialog::btnCancelClick(TObject*) {
  cboCurrency->SetKeyValue(saved_currency_);
  cboVendor->SetKeyValue(saved_vendor_);
  RestoreChoices();
  if (Visible()) FocusControl(cboVendor);
  SetModalResult(mrCancel);
}

bool ShowVendorList(const TVendorListRoute& route, int vendor_id) {
  if (!CheckUserAccess(route.right, route.title)) return false;
  TDocumentListForm* list;
  {
    HourglassCursor wait;
    list = dynamic_cast<TDocumentListForm*>(FindOrCreateWindow(route.list_window));
    if (list == nullptr) return false;
    TAPListFilterDialog* filter = route.filter_dialog();
    // Reset comes first because it clears the vendor too; after SetVendorID it would wipe the one
    // just chosen. It also drops an earlier currency or posted choice that the new filter text
    // does not contain.
    filter->btnResetClick(filter);
    filter->SetVendorID(vendor_id);
    list->mnuFilter->SetChecked(true);
    TMOVARITable* rows = list->Table();
    rows->SetFilterText(
        route.filter_text(filter->SelectedVendorID(), list->mnuOutstanding->Checked()));
    rows->SetFiltered(true);
    if (route.refresh) rows->Refresh();
  }
  ShowFound(list);
  return true;
}

}  // namespace kt7
