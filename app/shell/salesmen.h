// The salesman list TfrmSalesmen ("frmSalesmen", "Salesmen") and editor
// TfrmSalesman ("Salesman") over the Salesman table, ordered by FullName
// (last, first). A salesman is named "First Last", or the one name given;
// one a customer refers to cannot be deleted. Phone numbers are dialled
// through the dialer window, the e-mail address opened as a mail link.
//
// Threads: the main thread only.
#pragma once

#include <string>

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

class TfrmSalesman : public TSetupEditorForm {
 public:
  explicit TfrmSalesman(TComponent* owner);
  std::string ClassName() const override { return "TfrmSalesman"; }

  TMOVARITable* tblSalesman;
  TDataSource* dsSalesman;
  TGroupBox* grpName;
  TDBEdit* editFirstName;
  TDBEdit* editLastName;
  TDBEdit* editJobTitle;
  TDBEdit* editBusinessPhone;
  TDBEdit* editBusinessPhoneExt;
  TDBEdit* editBusinessPhone2;
  TDBEdit* editBusinessPhone2Ext;
  TDBEdit* editHomePhone;
  TDBEdit* editFax;
  TDBEdit* editCellular;
  TDBEdit* editPager;
  TDBEdit* editEMail;
  TButton* btnBusinessPhone;
  TButton* btnBusinessPhone2;
  TButton* btnHomePhone;
  TButton* btnCellular;
  TButton* btnPager;
  TButton* btnEmail;
  TTabSheet* TabSheet2;
  TDBMemo* memoNotes;
  TPopupMenu* PopupMenu1;
  TMenuItem* popWordWrap;

  void tblSalesmanCalcFields(TDataSet* DataSet);
  void popWordWrapClick(TObject* Sender);
  void btnEmailClick(TObject* Sender);

 protected:
  TWinControl* FirstControl() const override { return editFirstName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  void MemberDataChange(TField* Field) override;
};

// Shows the dialer modally for `name` and `phone`.
void DialPhone(const std::string& name, const std::string& phone);

}  // namespace kt7
