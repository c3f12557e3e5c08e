// The salesman list TfrmSalesmen ("frmSalesmen", "Salesmen") and editor
// TfrmSalesman ("Salesman") over the Salesman table, ordered by FullName
// (last, first). A salesman is named "First Last", or the one name given;
// one a customer refers to cannot be deleted. Phone numbers are dialled
// through the dialer window, the e-mail address opened as a mail link.
//
// Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

class TfrmSalesmen : public TSetupListForm {
 public:
  explicit TfrmSalesmen(TComponent* owner);
  std::string ClassName() const override { return "TfrmSalesmen"; }

  TMOVARITable* tblSalesman;
  TDataSource* dsSalesman;
  TMenuItem* popPhone;
  TMenuItem* popEMail;

  void tblSalesmanCalcFields(TDataSet* DataSet);
  // "Phone" and "E-Mail" follow the current row's phone and address.
  void dsSalesmanDataChange(TObject* Sender, TField* Field);
  void popPhoneClick(TObject* Sender);
  void popEMailClick(TObject* Sender);

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

// The editor of a person on the layout salesmen and customer contacts
// share: a "Name" group (first, last), job title, two business numbers
// with extensions, the other numbers in the member's order, e-mail, each
// number but the fax with a dial button and the e-mail with a mail button,
// and a "Notes" page. The table has a calculated FullName ("First Last").
class TPersonEditorForm : public TSetupEditorForm {
 public:
  // `schema_table`: the company table whose columns the table gets;
  // `other_numbers`: "HomePhone", "Fax", "Cellular" and "Pager" in the
  // order the member shows them.
  TPersonEditorForm(TComponent* owner, const Settings& settings, const char* schema_table,
                    const std::vector<const char*>& other_numbers);

  TGroupBox* grpName;
  TDBEdit* editFirstName;
  TDBEdit* editLastName;
  TDBEdit* editJobTitle;
  TDBEdit* editBusinessPhone;
  TDBEdit* editBusinessPhoneExt;
  TDBEdit* editBusinessPhone2;
  TDBEdit* editBusinessPhone2Ext;
  TDBEdit* editHomePhone = nullptr;
  TDBEdit* editFax = nullptr;
  TDBEdit* editCellular = nullptr;
  TDBEdit* editPager = nullptr;
  TDBEdit* editEMail;
  TButton* btnBusinessPhone;
  TButton* btnBusinessPhone2;
  TButton* btnHomePhone = nullptr;
  TButton* btnCellular = nullptr;
  TButton* btnPager = nullptr;
  TButton* btnEmail;
  TTabSheet* TabSheet2;
  TDBMemo* memoNotes;
  TPopupMenu* PopupMenu1;
  TMenuItem* popWordWrap;

  void popWordWrapClick(TObject* Sender);
  void btnEmailClick(TObject* Sender);

 protected:
  TWinControl* FirstControl() const override { return editFirstName; }
  // "First Last", or the one name given.
  std::string FullName();
  // The dial and mail buttons follow their fields.
  void MemberDataChange(TField* Field) override;
};

class TfrmSalesman : public TPersonEditorForm {
 public:
  explicit TfrmSalesman(TComponent* owner);
  std::string ClassName() const override { return "TfrmSalesman"; }

  TMOVARITable* tblSalesman;
  TDataSource* dsSalesman;

  void tblSalesmanCalcFields(TDataSet* DataSet);

 protected:
  std::string RecordCaption() override;
  void RequiredChecks() override;
};

// Shows the program's dialer (frmDialer) modally for `name` and `phone`.
void DialPhone(const std::string& name, const std::string& phone);

}  // namespace kt7
