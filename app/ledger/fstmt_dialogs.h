// The two small dialogs of the statement layouts:
//
// TfrmFStmtValidation, "Financial Statement Validation": the layout check.
// The caller sets StmtID, calls ValidateStatement and reads IsValid; when
// the layout is not valid it shows the dialog, whose OK and Cancel tell it
// whether to go on. Three lists: "Accounts missing:", "Accounts occurring
// more than once:" and "Account type discrepancy:".
//
// TfrmFinancialStmtAuto, "AutoCreate Financial Statement": the choice of
// layout AutoCreate builds.
//
// Both are modal, made for each use. Threads: the main thread only.
#pragma once

#include "app/ledger/fstmt.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kFStmtValidationWindow[] = "frmFStmtValidation";

class TfrmFStmtValidation : public TForm {
 public:
  explicit TfrmFStmtValidation(TComponent* owner);
  std::string ClassName() const override { return "TfrmFStmtValidation"; }

  int32_t StmtID = 0;
  bool IsValid = true;
  // Checks the statement StmtID and fills the three lists.
  void ValidateStatement();

  TStringGrid* grdMissing;
  TStringGrid* grdMoreThanOnce;
  TStringGrid* grdTypeDiscrepancy;
  TButton* btnOK;
  TButton* btnCancel;
};

class TfrmFinancialStmtAuto : public TForm {
 public:
  explicit TfrmFinancialStmtAuto(TComponent* owner);
  std::string ClassName() const override { return "TfrmFinancialStmtAuto"; }

  // Preselects the choice for the statement's column format.
  void SetFormat(const std::string& format);
  TFStmtKind Kind() const;

  TRadioGroup* rgpStatementType;
  TButton* btnOK;
  TButton* btnCancel;
};

}  // namespace kt7
