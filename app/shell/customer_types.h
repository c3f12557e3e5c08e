// The customer type list TfrmCusTypes ("frmCusTypes", "Customer Types") and
// editor TfrmCusType ("Customer Type") over the CusType table, ordered by
// TypeName. A type a customer refers to cannot be deleted.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

class TfrmCusTypes : public TSetupListForm {
 public:
  explicit TfrmCusTypes(TComponent* owner);
  std::string ClassName() const override { return "TfrmCusTypes"; }

  TMOVARITable* tblCusType;
  TDataSource* dsCusType;

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

class TfrmCusType : public TSetupEditorForm {
 public:
  explicit TfrmCusType(TComponent* owner);
  std::string ClassName() const override { return "TfrmCusType"; }

  TMOVARITable* tblCusType;
  TDataSource* dsCusType;
  TDBEdit* editTypeName;

 protected:
  TWinControl* FirstControl() const override { return editTypeName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
};

}  // namespace kt7
