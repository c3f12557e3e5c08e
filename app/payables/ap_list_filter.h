// TAPListFilterDialog: what the payable invoice and cheque lists' filter
// dialogs do the same way: the Currency and Vendor boxes, the Reset, OK and
// Cancel buttons, the choices remembered on showing and put back by Cancel,
// Reset clearing them, and the focus going back to the vendor.
//
// The member adds its own choices (posted, printed) between the boxes and
// the buttons, keeps them with SaveChoices / RestoreChoices / ResetChoices,
// and applies the filter to its list in OK. Made once and kept, shown
// modally. Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/window_registry.h"
#include "platform/core/variant.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TAPListFilterDialog : public TForm, public TFilterWindow {
 public:
  TDBLookupComboBox* cboCurrency;
  TDBLookupComboBox* cboVendor;
  TButton* btnReset = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;

  // Remembers the choices, for Cancel.
  void FormShow(TObject* Sender);
  void btnResetClick(TObject* Sender) override;
  virtual void btnOKClick(TObject* Sender) = 0;
  void btnCancelClick(TObject* Sender);
  void SetVendorID(int vendor_id);
  int SelectedVendorID() const;
  int SelectedCurrencyID() const;

 protected:
  // The dialog `name` with `caption`, `height` high, with its Currency and
  // Vendor boxes over the company's lookups.
  TAPListFilterDialog(TComponent* owner, const char* name, const char* caption, int height);
  // The buttons at `top`, the captions fitted and the handlers wired;
  // called last by the member's constructor.
  void AddFilterButtons(int top);

  virtual void SaveChoices() = 0;
  virtual void RestoreChoices() = 0;
  virtual void ResetChoices() = 0;

 private:
  Variant saved_vendor_, saved_currency_;
};

// A payable list opened on one vendor's rows: its invoices or cheques.
struct TVendorListRoute {
  const char* right;                        // the user's right asked first ("APInvoices")
  const char* title;                        // its title in the refusal ("AP Invoices")
  const char* list_window;                  // the list, found or made through the registry
  TAPListFilterDialog* (*filter_dialog)();  // the list's filter dialog, found or made
  std::string (*filter_text)(int vendor_id, bool outstanding);
  bool refresh;  // the list re-reads its rows once filtered
};

// After the access check, the list filtered to `vendor_id` (its dialog
// reset to the vendor, the Filter item ticked, the Outstanding view kept)
// and shown; false when refused or when there is no such list.
bool ShowVendorList(const TVendorListRoute& route, int vendor_id);

}  // namespace kt7
