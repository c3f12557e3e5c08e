// The customer type list TfrmCusTypes ("frmCusTypes", "Customer Types") and
// editor TfrmCusType ("Customer Type") over the CusType table, ordered by
// TypeName. A type a customer refers to cannot be deleted.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/lookup_type_windows.h"

namespace kt7 {

class TfrmCusTypes : public TLookupTypeListForm {
 public:
  explicit TfrmCusTypes(TComponent* owner);
  std::string ClassName() const override { return "TfrmCusTypes"; }

  TMOVARITable* tblCusType;
  TDataSource* dsCusType;

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

class TfrmCusType : public TLookupTypeEditorForm {
 public:
  explicit TfrmCusType(TComponent* owner);
  std::string ClassName() const override { return "TfrmCusType"; }

  TMOVARITable* tblCusType;
  TDataSource* dsCusType;
};

}  // namespace kt7
