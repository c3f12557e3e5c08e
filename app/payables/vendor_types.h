// The vendor type list TfrmVendorTypes ("frmVendorTypes", "Vendor Types")
// and editor TfrmVendorType ("Vendor Type") over the VendType table, ordered
// by TypeName. A type any vendor has cannot be deleted.
//
// The vendor editor brings the list up through its public FormShow and
// positions its table tblVendType on a VendorTypeID.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/lookup_type_windows.h"

namespace kt7 {

inline constexpr char kVendorTypesWindow[] = "frmVendorTypes";

class TfrmVendorTypes : public TLookupTypeListForm {
 public:
  explicit TfrmVendorTypes(TComponent* owner);
  std::string ClassName() const override { return "TfrmVendorTypes"; }

  TMOVARITable* tblVendType;
  TDataSource* dsVendType;

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

class TfrmVendorType : public TLookupTypeEditorForm {
 public:
  explicit TfrmVendorType(TComponent* owner);
  std::string ClassName() const override { return "TfrmVendorType"; }

  TMOVARITable* tblVendType;
  TDataSource* dsVendType;
};

}  // namespace kt7
