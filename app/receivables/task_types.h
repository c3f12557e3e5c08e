// The task type list TfrmTaskTypes ("frmTaskTypes", "Task Types") and editor
// TfrmTaskType ("Task Type") over the TaskType table, ordered by name
// without regard to case, and the printed list TrptTaskTypes. A type has an
// hourly rate, a sales account (entered through TGLAccountEntry) and up to
// three tax code letters; one that a task line uses cannot be deleted.
//
// Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/shell/account_entry.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"

namespace kt7 {

class TfrmTaskTypes : public TSetupListForm {
 public:
  explicit TfrmTaskTypes(TComponent* owner);
  std::string ClassName() const override { return "TfrmTaskTypes"; }

  TMOVARITable* tblTaskType;
  TDataSource* dsTaskType;
  TMOVARITable* tblTask;  // the delete check's task lines

 protected:
  TSetupEditorForm* CreateEditor() override;
  std::string RecordName() override;
  std::string DeleteRefusal() override;
  void PreviewReport() override;
};

class TfrmTaskType : public TSetupEditorForm {
 public:
  explicit TfrmTaskType(TComponent* owner);
  ~TfrmTaskType() override;
  std::string ClassName() const override { return "TfrmTaskType"; }

  TMOVARITable* tblTaskType;
  TDataSource* dsTaskType;
  TDBEdit* editTypeName;
  TDBEdit* editRate;
  TDBEdit* editTaxCodes;
  std::unique_ptr<TGLAccountEntry> SalesGLAccount;
  TEdit* editSalesGLAccount;
  TDBLookupComboBox* cboSalesGLAccount;
  TButton* btnSalesGLAccount;

  // A new type starts with the company's default sales account, if any.
  void tblTaskTypeNewRecord(TDataSet* DataSet);

 protected:
  void MemberCreate() override;
  void MemberRefresh() override;
  TWinControl* FirstControl() const override { return editTypeName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  void MemberBeforePost() override;
  void MemberDataChange(TField* Field) override;
};

class TrptTaskTypes : public TrptSetupList {
 public:
  explicit TrptTaskTypes(TComponent* owner);
  std::string ClassName() const override { return "TrptTaskTypes"; }
};

}  // namespace kt7
