// The account and subaccount search pop-ups, "frmGLAccountSearch" and
// "frmGLAccountSubSearch": small modal pick lists over GLAccnt and over one
// of the subaccount lists GLAcSub1..3. Typing in the number or name box
// locates the first row that starts with the box's text (numbers exactly,
// names ignoring case); a character that matches nothing beeps and is
// dropped. Each is made once (AccountSearch(), SubAccountSearch()), hidden
// when closed and reused, so every caller sets filter, index, position and
// opening key before showing it.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>

#include "engine/components/movari_table.h"
#include "platform/core/variant.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// Beeps for a dropped character; tests replace it to count.
extern std::function<void()> SearchBeep;

class TfrmGLAccountSearch : public TForm {
 public:
  explicit TfrmGLAccountSearch(TComponent* owner);
  ~TfrmGLAccountSearch() override;
  std::string ClassName() const override { return "TfrmGLAccountSearch"; }

  TMOVARITable* tblGLAccnt;  // read-only, index "GLAccount" at creation
  TDataSource* dsGLAccnt;
  TEdit* editAccount;
  TEdit* editName;
  TComboBox* cboType;
  TDBGrid* DBGrid1;
  TButton* btnOK;
  TButton* btnCancel;

  std::string ListFilter;  // the caller's filter, base of the type filter
  char OpeningKey = 0;     // the key that opened the pop-up, or 0

  // Positions on the account; 0 or one not in the (filtered) table: first row.
  void LocateAccount(int32_t account_id);
  int32_t SelectedAccountID();
  void LocateAccountNo(const std::string& number);
  std::string SelectedAccountNo();

  void FormShow(TObject* Sender);
  void cboTypeChange(TObject* Sender);
  // The incremental search for one typed character; false: beeped, dropped.
  bool SearchKey(TEdit* box, char key);

 private:
  void Replay(TEdit* box, char key);
};

class TfrmGLAccountSubSearch : public TForm {
 public:
  explicit TfrmGLAccountSubSearch(TComponent* owner);
  ~TfrmGLAccountSubSearch() override;
  std::string ClassName() const override { return "TfrmGLAccountSubSearch"; }

  TMOVARITable* tblGLAcSub[3];  // GLAcSub1..3, read-only, index "SubAccount"
  TDataSource* dsGLAcSub;       // the caller switches it to the list it needs
  TEdit* editSubAccount;
  TEdit* editName;
  TCheckBox* chkSubUsed;
  TDBGrid* DBGrid1;
  TButton* btnOK;
  TButton* btnCancel;

  char OpeningKey = 0;

  // Switches the data source to list 1..3 (opened).
  void UseList(int list);
  TMOVARITable* Current() const;
  // A value positions on it (not found: first row) and ticks chkSubUsed;
  // null positions on the first row and clears it.
  void LocateSubAccount(const Variant& sub_account_id);
  // The current row's SubAccountID when chkSubUsed is ticked, else null.
  Variant SelectedSubAccountID();

  void FormShow(TObject* Sender);
  bool SearchKey(TEdit* box, char key);
};

// The pop-ups, found by component name or made once with the application
// as owner.
TfrmGLAccountSearch* AccountSearch();
TfrmGLAccountSubSearch* SubAccountSearch();

}  // namespace kt7
