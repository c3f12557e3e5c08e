// TfrmJV, "frmJV", "Journal Voucher": the voucher editor. Enters and
// changes "GL" vouchers, shows any voucher, and unposts a posted "GL"
// voucher of an open year. The header lives in tblJV, the lines in tblJVDet
// (linked by JVID), each line written as soon as it is posted.
//
// A thin window over the ledger's rules: numbering (jv_numbers.h), the
// period rule (app/shell/gl_period.h), totals, balance checks and caption
// (jv_documents.h) and unposting (jv_unpost.h). Before the first line
// change it copies the voucher's lines so that Cancel can put them back.
//
// Driven from the keyboard: Enter walks the header's boxes and the grid's
// cells, Page Down jumps into the grid or appends a line, a printable key in
// an account or subaccount cell opens its search pop-up (placed below the
// cell) with that key, Delete clears the cell's account or subaccount.
//
// Modeless, made for each opening and freed when it closes. Threads: the
// main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/common/jv_documents.h"
#include "app/common/ledger_rows.h"
#include "app/shell/document_editor.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmJV : public TForm {
 public:
  explicit TfrmJV(TComponent* owner);
  ~TfrmJV() override;
  std::string ClassName() const override { return "TfrmJV"; }

  TMOVARITable* tblJV;
  TMOVARITable* tblJVDet;
  // The main window's company row (fiscal year, default period, ranges),
  // read only; the window's own only where no main window holds one open.
  TDataSet* tblCompany;
  TDataSource* dsJV;
  TDataSource* dsJVDet;
  TPanel* pnlHeader;
  TLabel* lblPeriod;
  TDBEdit* editPeriod;
  TEdit* editYear;  // typed as two digits
  TLabel* lblDate;
  TDBEdit* editDate;
  TSpeedButton* btnDate;  // the calendar
  TLabel* lblJVNo;
  TDBEdit* editJVNumber;
  TDBCheckBox* chkAutoReverse;
  TLabel* lblDescription;
  TDBEdit* editDescription;
  TLabel* lblPosted;
  TButton* btnUnpost;
  TDBGrid* DBGrid1;
  TPopupMenu* PopupMenu1;  // opens only on an unposted voucher
  TMenuItem* mnuNewLine;
  TMenuItem* mnuDeleteLine;
  TPanel* pnlBottom;  // a double click gives the window its first size again
  TLabel* lblTotals;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnHelp;

  // The callers' two ways in: a new voucher (numbered now), or an existing
  // one by JVID.
  void NewVoucher();
  bool OpenVoucher(int32_t jvid);
  // A new voucher holding a copy (CopyJV): its numbers, header values and
  // stored lines; Cancel deletes the copied lines.
  void NewCopiedVoucher(const TJVCopy& copy);

  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void btnUnpostClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // First show: the grid shows 10 rows, the title row among them.
  void FormShow(TObject* Sender);
  void pnlBottomDblClick(TObject* Sender);
  // Page Down (into the grid, or a new line there) and Enter (next box).
  void FormKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void FormKeyPress(TObject* Sender, char& Key);
  // The calendar "Transaction Date" below the date box (also Ctrl+Enter and
  // a double click in the box); OK stores its date.
  void btnDateClick(TObject* Sender);
  // "+" and "-" move the date one day (from today when empty).
  void editDateKeyPress(TObject* Sender, char& Key);
  // The date is typed through its mask while the box has the focus.
  void editDateEnter(TObject* Sender);
  void editDateExit(TObject* Sender);
  // The year box shows the stored year's last two digits while it has the
  // focus; what was typed there is read as two digits into GLYear.
  void editYearEnter(TObject* Sender);
  void editYearExit(TObject* Sender);

  // The search pop-ups of the grid: prepared for the current line (the
  // account from the "GL Account" column, or by name from "Name"; the
  // subaccount of list 1..3), shown modally, and on OK stored in the line.
  // `key`: the printable key that opened it, or 0.
  void PrepareAccountSearch(char key, bool by_name);
  void StoreAccount();
  void PrepareSubAccountSearch(int list, char key);
  void StoreSubAccount(int list);
  void DBGrid1KeyPress(TObject* Sender, char& Key);
  void DBGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  // The ellipsis button and a double click: the current column's search.
  void DBGrid1EditButtonClick(TObject* Sender);
  void DBGrid1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void DBGrid1Exit(TObject* Sender);
  // Appends a line; deletes the current line (errors swallowed).
  void mnuNewLineClick(TObject* Sender);
  void mnuDeleteLineClick(TObject* Sender);

 private:
  void tblJVNewRecord(TDataSet* DataSet);
  void tblJVBeforeEdit(TDataSet* DataSet);
  void tblJVBeforePost(TDataSet* DataSet);
  void LineBeforeChange(TDataSet* DataSet, bool deleting);
  void tblJVDetBeforePost(TDataSet* DataSet);
  void LineAfterChange(bool deleted);
  void tblJVDetCalcFields(TDataSet* DataSet);
  void LineEdit();
  // The search pop-up of the current column (none in "Amount").
  void OpenSearch(char key);
  // A line's account (list 0) or subaccount of list 1..3 being set.
  void CheckKeyValue(const TField* field, int list);
  void DetachKeyChecks(bool detach);
  bool StrictChanges() const;
  void ShowState();
  void ShowTotals();
  void ShowYear();

  Currency debits_, credits_;
  Currency before_amount_;  // the changed line's amount before the change
  std::unique_ptr<TDocumentEditor> document_;
  bool unposting_ = false;
  TMOVARITable* accounts_;   // GLAccnt, for the lines' codes, names and checks
  TMOVARITable* subs_[3];    // GLAcSub1..3
  TMOVARITable* vendors_;    // for the descriptions of "AP" vouchers
  TMOVARITable* customers_;  // and of "AR" vouchers
  TMOVARITable* lines_;      // JVDet for reading a voucher's saved lines; tblJVDet keeps its place
  const TJVCopy* copying_ = nullptr;  // numbers for the new record of a copy
};

// The editor's messages.
inline constexpr char kUnpostQuestion[] = "Unpost this JV?";
inline constexpr char kJVAccountNotFound[] =
    "GL Account not found...\rSelect a different account or press Esc to undo";
inline constexpr char kJVSubAccountNotFound[] =
    "Subaccount not found...\rSelect a different subaccount or press Esc to undo";

}  // namespace kt7
