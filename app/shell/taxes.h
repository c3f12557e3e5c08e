// The tax list TfrmTaxes ("frmTaxes", "Taxes") and editor TfrmTax ("Tax")
// over the Tax table, ordered by TaxName. A tax has a rate (any non-zero
// percentage), a one-letter code stored upper case, a description and the
// ledger account that receives it, entered through TGLAccountEntry. A tax a
// customer or a receivable invoice names, as first or second tax, cannot be
// deleted.
//
// Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/shell/account_entry.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"

namespace kt7 {

class TfrmTaxes : public TSetupListForm {
 public:
  explicit TfrmTaxes(TComponent* owner);
  std::string ClassName() const override { return "TfrmTaxes"; }

  TMOVARITable* tblTax;
  TDataSource* dsTax;
  TMOVARITable* tblCustomer;
  TMOVARITable* tblARInv;

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeletePrefix() const override { return "Unable to delete tax '"; }
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

class TfrmTax : public TSetupEditorForm {
 public:
  explicit TfrmTax(TComponent* owner);
  ~TfrmTax() override;
  std::string ClassName() const override { return "TfrmTax"; }

  TMOVARITable* tblTax;
  TDataSource* dsTax;
  TDBEdit* editTaxName;
  TDBEdit* editRate;
  TDBEdit* editTaxCode;
  TDBEdit* editTaxDescription;
  std::unique_ptr<TGLAccountEntry> TaxGLAccount;
  TEdit* editTaxGLAccount;
  TDBLookupComboBox* cboTaxGLAccount;
  TButton* btnTaxGLAccount;

 protected:
  void MemberCreate() override;
  void MemberRefresh() override;
  TWinControl* FirstControl() const override { return editTaxName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  void MemberBeforePost() override;
  void MemberDataChange(TField* Field) override;
};

}  // namespace kt7
