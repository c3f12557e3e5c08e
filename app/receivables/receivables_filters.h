// The filter dialogs of the customer, invoice and payment lists: one
// design (lookup combos, a Yes/No/All choice, Reset, OK, Cancel) in three
// members, TfrmCustomersFilter ("frmCustomersFilter"), TfrmARInvoicesFilter
// ("frmARInvoicesFilter") and TfrmARPaymentsFilter ("frmARPaymentsFilter").
// Each is made once and kept, so its choices persist; Cancel puts back the
// choices it had when shown.
//
// OK builds the filter text (customer_rules.h) and applies it to its list
// window, which it finds by component name and reaches only through
// TTableListWindow / TOutstandingListWindow and its OnShow handler.
//
// Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "app/receivables/customer_rules.h"
#include "app/shell/named_window.h"
#include "app/shell/window_registry.h"
#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kCustomersFilterWindow[] = "frmCustomersFilter";
inline constexpr char kARInvoicesFilterWindow[] = "frmARInvoicesFilter";
inline constexpr char kARPaymentsFilterWindow[] = "frmARPaymentsFilter";
inline constexpr char kARInvoicesWindow[] = "frmARInvoices";
inline constexpr char kARPaymentsWindow[] = "frmARPayments";

// A filter dialog that can select one customer (the invoice, payment, job
// and time sheet dialogs): the customer list's drills use it.
class TCustomerFilterWindow {
 public:
  virtual ~TCustomerFilterWindow() = default;
  virtual void SetCustomerID(int customer_id) = 0;
};

class TReceivablesFilterForm : public TForm, public TFilterWindow {
 public:
  struct Combo {
    const char* name;     // "cboCustomer"
    const char* label;    // "Customer:"
    TDataSource* source;  // the lookups module's list
    const char* key;      // "CustomerID"
    const char* shown;    // "CustomerName"
  };
  struct Settings {
    const char* name;     // component name
    const char* caption;  // "AR Invoices Filter"
    const char* list;     // the list window's component name
    const char* choice;   // "Posted"
  };
  TReceivablesFilterForm(TComponent* owner, const Settings& settings,
                         const std::vector<Combo>& combos);

  TGroupBox* grpChoice;
  TRadioButton* optYes;
  TRadioButton* optNo;
  TRadioButton* optAll;
  TButton* btnReset;
  TButton* btnOK;
  TButton* btnCancel;

  // Remembers the choices that Cancel puts back.
  void FormShow(TObject* Sender);
  // Empties every combo and selects All; focuses the first combo when shown.
  void btnResetClick(TObject* Sender) override;
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);

  TYesNoAll Choice() const;
  void SetChoice(TYesNoAll choice);

 protected:
  // The identifier shown in combo `index`, 0 when empty.
  int ComboID(size_t index) const;
  TDBLookupComboBox* ComboAt(size_t index) const { return combos_[index]; }
  // The member's filter for the list (whose outstanding view is given).
  virtual TListFilter BuildFilter(bool outstanding) const = 0;
  // The payment dialog refreshes the list's table before its show.
  virtual bool RefreshesList() const { return false; }

 private:
  std::string list_name_;
  std::vector<TDBLookupComboBox*> combos_;
  std::vector<Variant> saved_keys_;
  TYesNoAll saved_choice_ = TYesNoAll::kAll;
};

class TfrmCustomersFilter : public TReceivablesFilterForm {
 public:
  explicit TfrmCustomersFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmCustomersFilter"; }

  TDBLookupComboBox* cboSalesman;
  TDBLookupComboBox* cboCustomerType;
  TDBLookupComboBox* cboCurrency;
  TRadioButton* optSuspendedYes;
  TRadioButton* optSuspendedNo;
  TRadioButton* optSuspendedAll;

  int GetSalesmanID() const { return ComboID(0); }
  int GetCustomerTypeID() const { return ComboID(1); }
  int GetCurrencyID() const { return ComboID(2); }

 protected:
  TListFilter BuildFilter(bool outstanding) const override;
};

// The invoice and payment dialogs: a customer and a currency, "Posted".
class TPostedFilterForm : public TReceivablesFilterForm, public TCustomerFilterWindow {
 public:
  TPostedFilterForm(TComponent* owner, const char* name, const char* caption, const char* list);

  TDBLookupComboBox* cboCustomer;
  TDBLookupComboBox* cboCurrency;
  TRadioButton* optPostedYes;
  TRadioButton* optPostedNo;
  TRadioButton* optPostedAll;

  int GetCustomerID() const { return ComboID(0); }
  int GetCurrencyID() const { return ComboID(1); }
  void SetCustomerID(int customer_id) override;
};

class TfrmARInvoicesFilter : public TPostedFilterForm {
 public:
  explicit TfrmARInvoicesFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmARInvoicesFilter"; }

 protected:
  TListFilter BuildFilter(bool outstanding) const override;
};

class TfrmARPaymentsFilter : public TPostedFilterForm {
 public:
  explicit TfrmARPaymentsFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmARPaymentsFilter"; }

 protected:
  TListFilter BuildFilter(bool outstanding) const override;
  bool RefreshesList() const override { return true; }
};

// Registers the three dialogs with the window registry.
void RegisterReceivablesFilters();

}  // namespace kt7
