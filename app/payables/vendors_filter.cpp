// The vendor filter dialog over the lookups module's type and currency
// lists; the filter text itself comes from vendor_rules.
#include "app/payables/vendors_filter.h"

#include "app/common/vendor_rules.h"
#include "app/payables/vendors.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Lets the user pick a vendor type, a currency and a suspended state, and hands the vendor list a
// filter text built from them. FormShow remembers what the controls show, Cancel writes that back,
// and OK passes FilterText to the list given to SetList. The controls themselves hold the choices
// between those steps. A null or empty combo key counts as 0, which stands for no choice.
int Chosen(const TDBLookupComboBox* box) {
  const Variant& key = box->KeyValue();
  return key.IsNull() || key.IsEmpty() ? 0 : key.AsInteger();
}

}  // namespace

TfrmVendorsFilter::TfrmVendorsFilter(TComponent* owner) : TForm(owner) {
  SetName(kVendorsFilterWindow);
  SetCaption("Vendors Filter");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  // Either lookup table may already be open, so each is opened only when closed, before the combos
  // are bound to it.
  if (!dmLookUps->tblVendType->Active()) dmLookUps->tblVendType->Open();
  if (!dmLookUps->tblCurrency->Active()) dmLookUps->tblCurrency->Open();
  auto combo = [this](const char* name, const char* label, int top, TDataSource* list,
                      const char* key, const char* shown) {
    auto* caption = new TLabel(this);
    caption->SetParent(this);
    caption->SetCaption(label);
    caption->SetBounds(8, top + 4, 90, 16);
    auto* box = NewLookupBox(this, this, name, list, key, shown, 100, top, 200);
    caption->SetFocusControl(box);
    return box;
  };
  cboVendorType =
      combo("cboVendorType", "Vendor Type:", 10, dmLookUps->dsVendType, "VendorTypeID", "TypeName");
  cboCurrency =
      combo("cboCurrency", "Currency:", 38, dmLookUps->dsCurrency, "CurrencyID", "CurrencyName");
  rgSuspended = new TRadioGroup(this);
  rgSuspended->SetName("rgSuspended");
  rgSuspended->SetParent(this);
  rgSuspended->SetCaption("Suspended");
  rgSuspended->SetItems({"All", "Yes", "No"});
  rgSuspended->SetItemIndex(0);
  rgSuspended->SetBounds(8, 68, 292, 80);
  auto button = [this](const char* name, const char* caption, int left) {
    auto* b = new TButton(this);
    b->SetName(name);
    b->SetParent(this);
    b->SetCaption(caption);
    b->SetBounds(left, 158, 75, 25);
    return b;
  };
  btnReset = button("btnReset", "&Reset", 8);
  btnOK = button("btnOK", "&OK", 144);
  btnOK->SetDefault(true);
  btnCancel = button("btnCancel", "&Cancel", 225);
  btnCancel->SetCancel(true);
  SetClientSize(308, 192);
  FitCaptions(this);
  OnShow = [this](TObject* s) { FormShow(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
}

// Records the state that Cancel returns to. It runs at each showing, so after an accepted OK the
// next Cancel goes back to that accepted choice, not to the constructor's.
void TfrmVendorsFilter::FormShow(TObject*) {
  shown_type_ = cboVendorType->KeyValue();
  shown_currency_ = cboCurrency->KeyValue();
  shown_suspended_ = rgSuspended->ItemIndex();
}

std::string TfrmVendorsFilter::FilterText() const {
  static constexpr TSuspendedChoice kChoices[] = {TSuspendedChoice::All, TSuspendedChoice::Yes,
                                                  TSuspendedChoice::No};
  // A radio group with nothing checked reports -1; that, or an index past the three items, reads
  // as All, so kChoices is not indexed out of range.
  const int index = rgSuspended->ItemIndex();
  return VendorFilterText(Chosen(cboVendorType), Chosen(cboCurrency),
                          index >= 0 && index < 3 ? kChoices[index] : TSuspendedChoice::All);
}

void TfrmVendorsFilter::btnOKClick(TObject*) {
  // With no list set, OK still closes the dialog as accepted but filters nothing.
  if (list_ != nullptr) list_->ApplyFilter(FilterText());
  SetModalResult(mrOk);
  Close();
}

void TfrmVendorsFilter::btnCancelClick(TObject*) {
  cboVendorType->SetKeyValue(shown_type_);
  cboCurrency->SetKeyValue(shown_currency_);
  rgSuspended->SetItemIndex(shown_suspended_);
  SetModalResult(mrCancel);
  Close();
}

void TfrmVendorsFilter::btnResetClick(TObject*) {
  // Only the controls change here: the cleared choices reach the list on OK, and Cancel still
  // brings back the values FormShow kept.
  cboVendorType->SetKeyValue(Variant::Null());
  cboCurrency->SetKeyValue(Variant::Null());
  rgSuspended->SetItemIndex(0);
}

}  // namespace kt7
