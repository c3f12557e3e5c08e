// The Security window TfrmUsers ("frmUsers") lists the users of the open
// company on the main window's users table; the User window TfrmUser edits
// one user's name, password and 41 rights on a table component of its own
// over the same table.
//
// TfrmUsers is made once, hidden when closed and found again by its
// component name; it refuses to close while users exist and none holds
// Security. Each TfrmUser is modeless and frees itself when closed. The User
// window never shows a stored password: its password box starts empty, and
// what is typed there is stored as a salted hash (users.h); an untouched box
// keeps the stored value.
//
// Threads: the main thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/shell/users.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmUsers : public TForm {
 public:
  // `users`: the users table to list (nullptr: the main window's). It must
  // be a table component; the User windows open the same table.
  explicit TfrmUsers(TComponent* owner, TMOVARITable* users = nullptr);
  std::string ClassName() const override { return "TfrmUsers"; }

  TMOVARITable* Users() const { return users_; }

  TMainMenu* MainMenu1;
  TMenuItem* mnuFile;
  TMenuItem* mnuExit;
  TMenuItem* mnuRecords;
  TMenuItem* mnuNew;
  TMenuItem* mnuEdit;
  TMenuItem* mnuDelete;
  TMenuItem* mnuView;
  TMenuItem* mnuRefresh;
  TMenuItem* mnuHelp;
  TMenuItem* mnuSecurityHelp;
  TPopupMenu* PopupMenu1;
  TMenuItem* popNew;
  TMenuItem* popEdit;
  TMenuItem* popDelete;
  TPanel* panelButtons;
  TSpeedButton* btnNew;
  TSpeedButton* btnEdit;
  TSpeedButton* btnDelete;
  TDataSource* dsUser;
  TDBGrid* DBGrid1;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void panelButtonsDblClick(TObject* Sender);
  void DBGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void mnuExitClick(TObject* Sender);
  void mnuNewClick(TObject* Sender);
  void mnuEditClick(TObject* Sender);
  void mnuDeleteClick(TObject* Sender);
  void mnuRefreshClick(TObject* Sender);
  void mnuSecurityHelpClick(TObject* Sender);

 private:
  TMOVARITable* users_;
  bool shown_ = false;
  int remembered_width_ = 0;
  int remembered_height_ = 0;
};

class TfrmUser : public TForm {
 public:
  // `users`: the main window's users table (nullptr: the main window's),
  // whose session, database and table this window's own table names.
  explicit TfrmUser(TComponent* owner, TMOVARITable* users = nullptr);
  ~TfrmUser() override;
  std::string ClassName() const override { return "TfrmUser"; }

  TMOVARITable* tblUser;
  TDataSource* dsUser;
  TPanel* panelButtons;
  TButton* btnOK;
  TButton* btnCancel;
  TLabel* lblUserName;
  TDBEdit* txtUserName;
  TLabel* lblPassword;
  TEdit* txtPassword;
  TPageControl* PageControl1;
  // One tab per entry of UserRightTabs(), each with its "Allow access to"
  // group and its All and None buttons.
  std::vector<TTabSheet*> Tabs;
  std::vector<TGroupBox*> Groups;
  std::vector<TButton*> AllButtons;
  std::vector<TButton*> NoneButtons;
  // The check boxes in the order of UserRights(); named "chk" + field.
  std::array<TDBCheckBox*, kUserRightCount> RightBoxes{};

  // The check box of a right's field; nullptr for an unknown name.
  TDBCheckBox* RightBox(const std::string& field) const;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void panelButtonsDblClick(TObject* Sender);
  void tblUserNewRecord(TDataSet* DataSet);
  void tblUserBeforePost(TDataSet* DataSet);
  void dsUserDataChange(TObject* Sender, TField* Field);
  void txtPasswordChange(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  // Sets every right of a tab (its index in UserRightTabs()).
  void SetTabRights(size_t tab, bool value);

 private:
  bool Editing() const;
  // Posts a pending change and writes the table to disk; "User already
  // exists" for a duplicate name.
  void Save();
  void UpdateCaption();

  TMOVARITable* users_;
  int remembered_width_ = 0;
  int remembered_height_ = 0;
  bool password_typed_ = false;  // the password box was changed by the user
  bool setting_password_ = false;
};

}  // namespace kt7
