// TfrmCustomer: the editor of one customer (pages Address, Ship-to, Terms,
// Sales, Contacts and Notes), and TfrmCContact, the editor of one contact
// person of a customer. Both build on the party editor base (contacts and
// notes) over the set-up editor base (Enter as Tab, the save question on
// closing, the caption rule).
//
// A new customer takes its number and identifier from CustCtl when it is
// made (customer_rules.h); one that got none takes its identifier in one
// more try when saved, and nothing is written when that fails too. The
// currency is fixed once the customer has an invoice. Every opening makes a
// new editor, named "frmCustomer", then "frmCustomer_1", "frmCustomer_2"...
// A saved contact positions every open editor of its customer on it.
//
// Modeless; each frees itself when closed. Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/party_editor.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/menus.h"

namespace kt7 {

class TfrmCustomer : public TPartyEditorForm {
 public:
  explicit TfrmCustomer(TComponent* owner);
  std::string ClassName() const override { return "TfrmCustomer"; }

  TMOVARITable* tblCustomer;
  TDataSource* dsCustomer;
  TMOVARITable* tblCContact;
  TDataSource* dsCContact;
  TMOVARIQuery* qryARInv;

  // Address
  TDBEdit* editCustomerNo;
  TDBEdit* editCustomerName;
  TDBEdit* editPhone;
  TDBEdit* editEMail;
  TDBEdit* editWebPage;
  TButton* btnPhone;
  TButton* btnEmail;
  TButton* btnWebPage;
  TDBCheckBox* chkSuspended;
  // Ship-to
  TTabSheet* TabSheet2;
  TGroupBox* grpShipTo;
  // Terms, etc.
  TTabSheet* TabSheet3;
  TDBLookupComboBox* cboCurrency;
  TButton* btnCurrency;
  // Sales
  TTabSheet* TabSheet4;
  TDBLookupComboBox* cboTax1;
  TDBLookupComboBox* cboTax2;
  TDBLookupComboBox* cboSalesman;
  TDBLookupComboBox* cboCustomerType;
  TButton* btnTax1;
  TButton* btnTax2;
  TButton* btnSalesman;
  TButton* btnCustomerType;
  // Contacts
  TTabSheet* TabSheet5;
  // Notes
  TTabSheet* TabSheet6;
  TPopupMenu* PopupMenu1;

  void tblCustomerNewRecord(TDataSet* DataSet);
  // A customer with invoices keeps its currency.
  void tblCustomerCurrencyIDValidate(TField* Sender);
  void tblCustomerWebPageSetText(TField* Sender, const std::string& Text);
  void btnPhoneClick(TObject* Sender);
  void btnEmailClick(TObject* Sender);
  void btnWebPageClick(TObject* Sender);

 protected:
  TWinControl* FirstControl() const override { return editCustomerNo; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  void MemberDataChange(TField* Field) override;
  // Keeps the identifier taken from CustCtl; takes one when there is none.
  void NumberNewRecord() override;
  TPartyContactForm* NewContactEditor() override;
  // A stored address with control characters is refused.
  void MailContact(const std::string& address) override;

 private:
  // Opens the set-up list `window` on the customer's value of `field`.
  void BrowseList(const char* window, const char* right, const char* title, const char* field);
};

class TfrmCContact : public TPartyContactForm {
 public:
  explicit TfrmCContact(TComponent* owner);
  std::string ClassName() const override { return "TfrmCContact"; }

  TMOVARITable* tblCContact;
  TDataSource* dsCContact;
};

// A new customer editor ("frmCustomer", or the next free "frmCustomer_<n>"),
// its OnCreate run, not shown.
TfrmCustomer* NewCustomerEditor();

// Opens `address` (a stored mail or web address turned into `link`) with
// the link opener; an address with control characters is refused.
void OpenStoredLink(const std::string& address, const std::string& link);

}  // namespace kt7
