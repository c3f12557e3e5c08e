// The employee list TfrmEmployees ("frmEmployees", "Employees") and editor
// TfrmEmployee ("Employee") over the Employee table, ordered by name without
// regard to case, and the printed list TrptEmployees. An employee with time,
// tasks or jobs may be deleted; its id is not given again while they name it.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/salesmen.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

class TfrmEmployees : public TPersonListForm {
 public:
  explicit TfrmEmployees(TComponent* owner);
  std::string ClassName() const override { return "TfrmEmployees"; }

  TMOVARITable* tblEmployee;
  TDataSource* dsEmployee;

 protected:
  TSetupEditorForm* CreateEditor() override;
  void PreviewReport() override;
};

class TfrmEmployee : public TPersonEditorForm {
 public:
  explicit TfrmEmployee(TComponent* owner);
  std::string ClassName() const override { return "TfrmEmployee"; }

  TMOVARITable* tblEmployee;
  TDataSource* dsEmployee;
  TDBEdit* editEmployeeName;

 protected:
  TWinControl* FirstControl() const override { return editEmployeeName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  void NumberNewRecord() override;
};

class TrptEmployees : public TrptSetupList {
 public:
  explicit TrptEmployees(TComponent* owner);
  std::string ClassName() const override { return "TrptEmployees"; }
};

}  // namespace kt7
