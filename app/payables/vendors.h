// The vendor list TfrmVendors ("frmVendors", "Vendors") and editor TfrmVendor
// ("Vendor") over the Vendor table, in name order with each vendor's balance.
// A new vendor takes its number and identifier from the VendCtl counter and
// the company's default currency; a vendor with invoices keeps its currency
// and cannot be deleted. Deleting a vendor takes its balance row and its
// contacts along, all in one transaction.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/module_windows.h"
#include "app/shell/party_editor.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/menus.h"

namespace kt7 {

inline constexpr char kVendorsWindow[] = "frmVendors";

class TfrmVendors : public TSetupListForm, public TTableListWindow {
 public:
  explicit TfrmVendors(TComponent* owner);
  std::string ClassName() const override { return "TfrmVendors"; }

  TMenuItem* mnuFilter;  // ticked while the list is filtered
  TMenuItem* mnuFind;
  TMenuItem* mnuSortVendorNo;
  TMenuItem* mnuSortName;
  TMenuItem* mnuInvoices;  // enabled once the invoice list is registered
  TMenuItem* mnuCheques;   // enabled once the cheque list is registered
  // Pop-up items, enabled only while the vendor has a phone or an e-mail.
  TMenuItem* popPhone;
  TMenuItem* popEMail;

  // Find (Ctrl+F), or a character typed in the grid as `opening_key`: the
  // search pop-up over the list's vendors; OK moves the list to the choice.
  void mnuFindClick(TObject* Sender);
  void DBGrid1KeyPress(TObject* Sender, char& Key);
  // The pop-up made ready as Find shows it.
  class TfrmVendorSearch* PrepareFind(char opening_key);
  // Moves the list to the pop-up's vendor; "'<name>' not found in list"
  // when the list does not hold it.
  void StoreFound(class TfrmVendorSearch* search);
  // Checks the item and orders the list by "VendorNo" or "VendorName1".
  void SortBy(TMenuItem* item, const char* index);
  // Dials the vendor's name and phone; opens "mailto:" with its address.
  void popPhoneClick(TObject* Sender);
  void popEMailClick(TObject* Sender);

  // Shows the filter dialog over the list, modal.
  void mnuFilterClick(TObject* Sender);
  // Filters the list by `filter_text` (empty: no filter), ticks or unticks
  // the Filter item and runs the show routine (caption, first row).
  void ApplyFilter(const std::string& filter_text);

  TDataSet* ListTable() override { return tblVendor; }
  TMenuItem* FilterItem() override { return mnuFilter; }

  TMOVARITable* tblVendor;
  TDataSource* dsVendor;
  TMOVARITable* tblVBalance;
  TMOVARITable* tblVContact;
  TMOVARITable* tblAPInv;

 protected:
  TSetupEditorForm* CreateEditor() override;
  // "<number>: <name>".
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
  void DeleteCurrent() override;
};

class TfrmVendor : public TPartyEditorForm {
 public:
  explicit TfrmVendor(TComponent* owner);
  ~TfrmVendor() override;
  std::string ClassName() const override { return "TfrmVendor"; }

  TMOVARITable* tblVendor;
  TDataSource* dsVendor;
  TMOVARIQuery* qryAPInv;
  TTabSheet* tabTerms;
  TDBEdit* editVendorNo;
  TDBEdit* editVendorName;
  TDBEdit* editPhone;
  TDBEdit* editEMail;
  TEdit* editWebPage;
  TDBLookupComboBox* cboCurrency;
  TDBLookupComboBox* cboVendorType;
  TDBCheckBox* chkSuspended;
  TButton* btnPhone;
  TButton* btnEMail;
  TButton* btnWebPage;
  TButton* btnCurrency;
  TButton* btnVendorType;
  // Contacts, the vendor's own in name order.
  TTabSheet* tabContacts;
  TMOVARITable* tblVContact;
  TDataSource* dsVContact;
  TTabSheet* tabNotes;
  TPopupMenu* popNotes;

  // Takes the number, identifier and default currency of a new vendor.
  void tblVendorNewRecord(TDataSet* DataSet);
  // A saved vendor with invoices keeps its currency.
  void tblVendorCurrencyIDValidate(TField* Sender);
  // Stores the typed web address in its stored form.
  void editWebPageExit(TObject* Sender);
  void cboKeyDown(TDBLookupComboBox* combo, TKey& Key);
  // Dials the vendor's name and phone through the dialer window.
  void btnPhoneClick(TObject* Sender);
  void btnEMailClick(TObject* Sender);
  void btnWebPageClick(TObject* Sender);

 protected:
  void MemberCreate() override;
  void MemberRefresh() override;
  TWinControl* FirstControl() const override { return editVendorNo; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  void MemberBeforePost() override;
  void MemberDataChange(TField* Field) override;
  // A vendor left without an identifier by the counter tries it again.
  void NumberNewRecord() override;
  TPartyContactForm* NewContactEditor() override;
};

// The editor of one contact person of a vendor ("Vendor Contact"). Saving
// it positions every open editor of its vendor on the saved contact.
class TfrmVContact : public TPartyContactForm {
 public:
  explicit TfrmVContact(TComponent* owner);
  std::string ClassName() const override { return "TfrmVContact"; }

  TMOVARITable* tblVContact;
  TDataSource* dsVContact;
};

// "http://" and the stored web address (CP1252) as UTF-8, with every
// character that could change the link's meaning beyond an address
// percent-encoded; empty when there is no address.
std::string VendorWebLink(const std::string& stored);

}  // namespace kt7
