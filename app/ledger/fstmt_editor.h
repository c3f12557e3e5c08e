// TfrmFinancialStmt, "Financial Statement": the layout editor of one
// financial statement. The statement's title and column format at the top;
// its lines (heading and type) at the left; for a detail line its account
// ranges and the totals it adds into at the right; AutoCreate, Up, Down, OK
// and Cancel at the bottom.
//
// Lines, ranges and links are stored row by row as they are posted; the
// statement row stays in edit mode (locked) from the first change until OK
// or Cancel. Before the first change the statement's lines, ranges and
// links are copied, and Cancel puts them back, so a cancelled edit (or a
// cancelled new statement) leaves the layout as it was.
//
// Made for each use by the launcher, which begins a new statement or edits
// one; frees itself when closed. Threads: the main thread only.
#pragma once

#include <optional>

#include "app/ledger/fstmt.h"
#include "app/ledger/fstmt_store.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kFStmtEditorWindow[] = "frmFinancialStmt";
inline constexpr char kAutoCreateReplaces[] = "AutoCreate will replace previous statement lines.";

class TfrmFinancialStmt : public TForm {
 public:
  explicit TfrmFinancialStmt(TComponent* owner);
  ~TfrmFinancialStmt() override;
  std::string ClassName() const override { return "TfrmFinancialStmt"; }

  // Begins a new statement: its StmtID is taken from FStmtCtl now.
  void NewStatement();
  // Edits the statement `stmt_id`.
  void EditStatement(int32_t stmt_id);

  TDBEdit* edtTitle;
  TComboBox* cboFormat;
  TDBGrid* grdLines;
  TGroupBox* grpProperties;  // "Detail Line Properties"
  TLabel* lblLineHeading;
  TPageControl* pgcProperties;
  TTabSheet* tabAccounts;
  TTabSheet* tabTotals;
  TDBGrid* grdAccounts;
  TDBGrid* grdTotals;
  TButton* btnAutoCreate;
  TButton* btnUp;
  TButton* btnDown;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;

  TMOVARITable* tblFStmt;
  TMOVARITable* tblFStmtLin;    // detail of the statement, by LineNo
  TMOVARITable* tblFStmtLAc;    // ranges of the current line
  TMOVARITable* tblFStmtLTo;    // links of the current line, by SeqEntered
  TMOVARITable* tblTotalLines;  // the statement's total lines, read-only
  TDataSource* dsFStmt;
  TDataSource* dsFStmtLin;
  TDataSource* dsFStmtLAc;
  TDataSource* dsFStmtLTo;

  void btnAutoCreateClick(TObject* Sender);
  void btnUpClick(TObject* Sender);
  void btnDownClick(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  // Sets the current line's type from a key typed in the type column.
  void LineTypeKey(char key);
  // Deletes the current line with its ranges and links.
  void DeleteLine();

  // The AutoCreate choice; tests replace it. Default: the options dialog.
  std::function<std::optional<TFStmtKind>(const std::string& format)> OnChooseLayout;

  int NextSeq() const { return next_seq_; }

 private:
  int32_t StmtID() const;
  // Puts the statement into edit mode and copies its rows (first time).
  void BeginChange();
  void TakeSnapshot();
  void LineChanged();
  void ShowStatementLines();
  void ApplyLineRanges();
  void UpdateCaption();
  void DetachHandlers();
  void AttachHandlers();
  void FormClose(TCloseAction& action);
  void PostPending();
  // The account search pop-up for the selected column of the ranges grid,
  // begun with `key` (0: none); OK puts the chosen number in the cell.
  void SearchAccount(char key);
  void FillTotalsPickList();
  void MoveLine(bool up);

  int next_seq_ = 1;
  int next_line_no_ = 1;
  bool counters_known_ = false;
  bool new_statement_ = false;
  bool posted_ = false;  // the statement record was posted at least once
  bool closing_ = false;
  std::optional<TFStmtRows> snapshot_;
  std::string old_type_;  // the line's type when its edit began
};

}  // namespace kt7
