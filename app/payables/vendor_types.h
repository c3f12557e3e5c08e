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

#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kVendorTypesWindow[] = "frmVendorTypes";

class TfrmVendorTypes : public TSetupListForm {
 public:
  explicit TfrmVendorTypes(TComponent* owner);
  std::string ClassName() const override { return "TfrmVendorTypes"; }

  TMOVARITable* tblVendType;
  TDataSource* dsVendType;

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

class TfrmVendorType : public TSetupEditorForm {
 public:
  explicit TfrmVendorType(TComponent* owner);
  std::string ClassName() const override { return "TfrmVendorType"; }

  TMOVARITable* tblVendType;
  TDataSource* dsVendType;
  TDBEdit* editTypeName;

 protected:
  TWinControl* FirstControl() const override { return editTypeName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
};

}  // namespace kt7
