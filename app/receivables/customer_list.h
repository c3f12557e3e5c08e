// TfrmCustomers ("frmCustomers", "Customers"): the list of customers with
// their posted balance, on the set-up list base. Adds the filter dialog,
// the customer search (Find, or a character typed in the grid), sorting by
// number or name, the printed list, phone and e-mail, the delete rule (no
// jobs, no invoices; the balance row and the contacts go with the customer)
// and the drills to the customer's jobs, time sheets, invoices and
// payments. A drill finds its list by component name and stays disabled
// until that list's module registers it.
//
// Made once by the main window's command, hidden when closed. Threads: the
// main thread only.
#pragma once

#include <string>

#include "app/receivables/customer_rules.h"
#include "app/shell/module_windows.h"
#include "app/shell/setup_list_window.h"

namespace kt7 {

inline constexpr char kCustomersWindow[] = "frmCustomers";

class TfrmCustomers : public TSetupListForm, public TTableListWindow {
 public:
  explicit TfrmCustomers(TComponent* owner);
  ~TfrmCustomers() override;
  std::string ClassName() const override { return "TfrmCustomers"; }

  TMOVARITable* tblCustomer;
  TDataSource* dsCustomer;
  TMOVARITable* tblCBalance;
  TMOVARITable* tblCContact;
  TMOVARITable* tblARInv;
  TMenuItem* mnuFind;
  TMenuItem* mnuFilter;
  TMenuItem* mnuSortBy;
  TMenuItem* mnuSortCustomerNo;
  TMenuItem* mnuSortName;
  TMenuItem* mnuJobs;
  TMenuItem* mnuTimeSheets;
  TMenuItem* mnuInvoices;
  TMenuItem* mnuPayments;
  TMenuItem* popPhone;
  TMenuItem* popEMail;
  TMenuItem* popJobs;
  TMenuItem* popTimeSheets;
  TMenuItem* popInvoices;
  TMenuItem* popPayments;
  TSpeedButton* btnFilter;
  TSpeedButton* btnFind;

  TDataSet* ListTable() override { return tblCustomer; }
  TMenuItem* FilterItem() override { return mnuFilter; }

  void CustomersFormCreate(TObject* Sender);
  // Every show: first row, "Customers" or "Customers (Filtered)".
  void CustomersFormShow(TObject* Sender);
  // Enter edits; another character above 27 opens the search with it.
  void CustomersGridKeyPress(TObject* Sender, char& Key);
  void btnFindClick(TObject* Sender);
  void mnuFilterClick(TObject* Sender);
  void mnuSortCustomerNoClick(TObject* Sender);
  void mnuSortNameClick(TObject* Sender);
  void mnuJobsClick(TObject* Sender);
  void mnuTimeSheetsClick(TObject* Sender);
  void mnuInvoicesClick(TObject* Sender);
  void mnuPaymentsClick(TObject* Sender);
  void CustomersRefreshClick(TObject* Sender);
  void popPhoneClick(TObject* Sender);
  void popEMailClick(TObject* Sender);
  void dsCustomerDataChange(TObject* Sender, TField* Field);
  // The question and the refusals, then the balance row and the contacts.
  void tblCustomerBeforeDelete(TDataSet* DataSet);

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;

 private:
  // Opens the search; `key` is the typed character, 0 for Find.
  void FindCustomer(char key);
  void Drill(TCustomerDrill drill, const char* right, const char* title, const char* window,
             const char* filter_window);
  void SortBy(const char* index, TMenuItem* item);
};

// Registers "frmCustomers" and the receivables filter dialogs with the
// window registry.
void RegisterCustomerWindows();

}  // namespace kt7
