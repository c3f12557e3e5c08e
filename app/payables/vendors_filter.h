// The vendor filter dialog TfrmVendorsFilter ("frmVendorsFilter", "Vendors
// Filter"): a vendor type, a currency and a choice of suspended vendors (All,
// Yes, No). OK filters the vendor list by identifiers only, or switches its
// filter off when nothing is chosen; Cancel puts back what the dialog showed
// when it opened.
//
// Made once with the application as owner and reused. Threads: the main
// thread only.
#pragma once

#include <string>

#include "app/shell/window_registry.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kVendorsFilterWindow[] = "frmVendorsFilter";

class TfrmVendors;

class TfrmVendorsFilter : public TForm, public TFilterWindow {
 public:
  explicit TfrmVendorsFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmVendorsFilter"; }

  TDBLookupComboBox* cboVendorType;
  TDBLookupComboBox* cboCurrency;
  TRadioGroup* rgSuspended;  // "All", "Yes", "No"
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnReset;

  // The list the dialog filters.
  void SetList(TfrmVendors* list) { list_ = list; }
  void FormShow(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  // Clears the type and currency and checks "All"; the list is untouched.
  void btnResetClick(TObject* Sender) override;
  // The filter text of the current choices; empty: no filter.
  std::string FilterText() const;

 private:
  TfrmVendors* list_ = nullptr;
  Variant shown_type_;
  Variant shown_currency_;
  int shown_suspended_ = 0;
};

}  // namespace kt7
