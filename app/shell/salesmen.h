// The salesman list TfrmSalesmen ("frmSalesmen", "Salesmen") and editor
// TfrmSalesman ("Salesman") over the Salesman table, ordered by FullName
// (last, first). A salesman is named "First Last", or the one name given;
// one a customer refers to cannot be deleted. Phone numbers are dialled
// through the dialer window, the e-mail address opened as a mail link.
// The bases TPersonListForm and TPersonEditorForm serve the employees too.
//
// Threads: the main thread only.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

// The list of people that salesmen and employees share: the member's table
// and source, named as the member names them, with the columns of its
// company table (and the calculated fields it asks for), and "Phone" and
// "E-Mail" on the pop-up menu, enabled while the current row has a business
// phone or an e-mail address. Phone dials the business phone for the row's
// name, E-Mail opens a mail to the address; the row's name is also the
// record's name in questions and refusals. The member adds the columns.
class TPersonListForm : public TSetupListForm {
 public:
  struct Names {
    const char* table;         // the table component, "tblSalesman"
    const char* source;        // the source component, "dsSalesman"
    const char* schema_table;  // the company table of its columns, "Salesman"
    const char* name_field;    // the row's name, "FullName"
  };
  TPersonListForm(TComponent* owner, const Settings& settings, const Names& names,
                  std::initializer_list<std::pair<const char*, int>> calculated = {});

  TMenuItem* popPhone;
  TMenuItem* popEMail;

  void popPhoneClick(TObject* Sender);
  void popEMailClick(TObject* Sender);

 protected:
  std::string RecordName() override;

 private:
  void PersonDataChange();

  const char* name_field_;
};

class TfrmSalesmen : public TPersonListForm {
 public:
  explicit TfrmSalesmen(TComponent* owner);
  std::string ClassName() const override { return "TfrmSalesmen"; }

  TMOVARITable* tblSalesman;
  TDataSource* dsSalesman;

  void tblSalesmanCalcFields(TDataSet* DataSet);

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

// The editor of a person on the layout salesmen, customer contacts and
// employees share: a "Name" group (first, last) or one name box, job title,
// two business numbers with extensions, the other numbers in the member's
// order, e-mail, each number but the fax with a dial button and the e-mail
// with a mail button, and a "Notes" page. With the group the table has a
// calculated FullName ("First Last").
class TPersonEditorForm : public TSetupEditorForm {
 public:
  // The one name box a member shows in place of the "Name" group.
  struct OneName {
    const char* box;    // "editEmployeeName"; none: the group
    const char* field;  // "EmployeeName"
  };
  // `schema_table`: the company table whose columns the table gets;
  // `other_numbers`: "HomePhone", "Fax", "Cellular" and "Pager" in the
  // order the member shows them.
  TPersonEditorForm(TComponent* owner, const Settings& settings, const char* schema_table,
                    const std::vector<const char*>& other_numbers, const OneName& one_name = {});

  TGroupBox* grpName = nullptr;
  TDBEdit* editFirstName = nullptr;
  TDBEdit* editLastName = nullptr;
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
  // "First Last", or the one name given; the one name box's name.
  std::string FullName();
  TDBEdit* OneNameBox() const { return one_name_box_; }
  // The dial and mail buttons follow their fields.
  void MemberDataChange(TField* Field) override;

 private:
  const char* one_name_field_;
  TDBEdit* one_name_box_ = nullptr;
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
