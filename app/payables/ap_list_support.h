// What the payable invoice and cheque lists share: the lookup combos of their filter dialogs, and the
// find dialog design (a vendor number box and a vendor combo kept in step,
// and a document number box).
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/named_window.h"
#include "app/shell/window_registry.h"

#include "platform/core/variant.h"
#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// The lists' Vendor command: after the access check "Vendors", the vendor
// editor on `vendor_id`, shown only when it finds the vendor.
void OpenVendorEditor(const Variant& vendor_id);

// The identifier a lookup combo shows; 0 when empty.
int ChosenID(const TDBLookupComboBox* box);

// A lookup combo on `form` over `list` (key `key`, showing `shown`); the
// Delete key empties it.
TDBLookupComboBox* NewLookupCombo(TForm* form, const char* name, TDataSource* list, const char* key,
                                  const char* shown, int left, int top, int width);

// The find dialog of a list: editVendor (a vendor number) and cboVendor in
// step, and the document number box. OK resolves a typed vendor number
// ("Vendor no. '...' not found"), then runs the member's Search, which
// raises its refusal; the dialog closes only without one. Closing empties
// the boxes.
class TVendorFindDialog : public TForm {
 public:
  // `number_name`/`number_label`: "editInvoice"/"Invoice no.:".
  TVendorFindDialog(TComponent* owner, const char* name, const char* caption,
                    const char* number_name, const char* number_label);

  TEdit* editVendor;
  TDBLookupComboBox* cboVendor;
  TEdit* editNumber;
  TButton* btnOK;
  TButton* btnCancel;

  // The typed vendor number selects its vendor in the combo (or clears it).
  void editVendorKeyUp(TObject* Sender);
  // A typed number that is no vendor's fails with its message.
  void ResolveVendor();
  void btnOKClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);

 protected:
  // Moves the list to the document of `number` (may be empty) and `vendor`
  // (null: none); a failure raises through Fail.
  virtual void Search(const std::string& number, const Variant& vendor,
                      const std::string& vendor_name) = 0;
  // Selects `box` and raises `message`.
  [[noreturn]] void Fail(TEdit* box, const std::string& message);
};

}  // namespace kt7
