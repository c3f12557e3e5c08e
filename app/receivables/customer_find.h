// TCustomerFindDialog: the find dialog of the receivable lists (invoices,
// payments): a customer number box and a customer combo kept in step, and a
// document number box. OK moves the list's table to what was asked; a miss
// raises its message with the box focused and the dialog stays open. Each
// list says how it locates (FindInList). Threads: the main thread only.
#pragma once

#include <string>

#include "platform/core/variant.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TCustomerFindDialog : public TForm {
 public:
  TEdit* editCustomer;
  TDBLookupComboBox* cboCustomer;
  TButton* btnOK;
  TButton* btnCancel;

  void editCustomerKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void cboCustomerClick(TObject* Sender);
  void cboCustomerKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  // A typed number the customers lack is refused.
  void editCustomerExit(TObject* Sender);
  // Locates in the list's table as filtered; a miss raises its message
  // with the dialog open.
  void btnOKClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);

 protected:
  // The document number box: its label's name and caption, its name and
  // its longest text.
  struct TNumberBox {
    const char* label_name;
    const char* label;
    const char* name;
    int max_length;
  };
  TCustomerFindDialog(TComponent* owner, const char* window, const char* caption,
                      const TNumberBox& number);

  // Moves the list's table to the customer's document `number` (customer
  // Null: any customer's; number empty: the customer's first), raising
  // through Fail on a miss; false when the list is not open.
  virtual bool FindInList(const Variant& customer, const std::string& number,
                          const std::string& customer_name) = 0;
  // Focuses and selects the box, then raises the message.
  [[noreturn]] void Fail(TEdit* box, const std::string& message);

  TEdit* number_;
};

}  // namespace kt7
