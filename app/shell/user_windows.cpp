// The Security and User windows: the list of a company's users and the
// editor of one user's name, password and rights.
//
// Relies on users.h for the closing rule, the deletion question and the
// password hash, on the edit-error handler for lock conflicts, and on the
// data-aware controls for every field but the password, which is never
// read back into a control.
#include "app/shell/user_windows.h"

#include <cmath>
#include <memory>

#include "app/shell/edit_error.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_session.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

// Shows the users in a list and edits one of them in a second window. TfrmUsers displays the
// shared table users_, while a TfrmUser opens its own component, tblUser, on the same session,
// database and table, so editing does not move the list. New and Edit put tblUser on an inserted
// or located record and show the window; Save posts there, then refreshes users_ and finds the
// user in it. Typing a password sets password_typed_, which tblUserBeforePost and FormCloseQuery
// read and which Save and the Cancel button clear.
constexpr int kHelpContext = 470;
constexpr int kUserColumnWidth = 234;
constexpr int kVisibleRows = 12;

// Falls back on the screen's own scale when there is no main window.
double CurrentScreenScale() {
  return frmKT7 != nullptr ? frmKT7->ScreenScale : Screen()->Scale();
}

// A table passed in wins over the main window's. Having neither raises an exception, so users_ is
// never null once a constructor's body runs. The cast gives null both for a missing table and for
// one of another class, and one test covers both.
TMOVARITable* MainUsersTable(TMOVARITable* given) {
  if (given != nullptr) return given;
  auto* table = frmKT7 != nullptr ? dynamic_cast<TMOVARITable*>(frmKT7->tblUsers) : nullptr;
  if (table == nullptr) throw Exception("The users table is not available.");
  return table;
}

}  // namespace

// ---- TfrmUsers --------------------------------------------------------------------------------

TfrmUsers::TfrmUsers(TComponent* owner, TMOVARITable* users)
    : TForm(owner), users_(MainUsersTable(users)) {
  SetName("frmUsers");
  SetCaption("Security");
  SetHelpContext(kHelpContext);
  SetClientSize(kUserColumnWidth + 21, 240);

  MainMenu1 = new TMainMenu(this);
  MainMenu1->SetName("MainMenu1");
  TMenuItem* bar = MainMenu1->Items();
  mnuFile = NewItem(this, bar, "mnuFile", "&File");
  mnuExit = NewItem(this, mnuFile, "mnuExit", "E&xit");
  mnuRecords = NewItem(this, bar, "mnuRecords", "&Records");
  mnuNew = NewItem(this, mnuRecords, "mnuNew", "&New");
  mnuEdit = NewItem(this, mnuRecords, "mnuEdit", "&Edit");
  mnuDelete = NewItem(this, mnuRecords, "mnuDelete", "&Delete");
  mnuView = NewItem(this, bar, "mnuView", "&View");
  mnuRefresh = NewItem(this, mnuView, "mnuRefresh", "&Refresh");
  mnuRefresh->SetShortCut(ShortCut(VK_F5, {}));
  mnuHelp = NewItem(this, bar, "mnuHelp", "&Help");
  mnuSecurityHelp = NewItem(this, mnuHelp, "mnuSecurityHelp", "Security &Help");
  SetMenu(MainMenu1);

  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName("PopupMenu1");
  popNew = NewItem(this, PopupMenu1->Items(), "popNew", "New");
  popEdit = NewItem(this, PopupMenu1->Items(), "popEdit", "Edit");
  popDelete = NewItem(this, PopupMenu1->Items(), "popDelete", "Delete");

  panelButtons = new TPanel(this);
  panelButtons->SetName("panelButtons");
  panelButtons->SetParent(this);
  panelButtons->SetAlign(TAlign::alTop);
  panelButtons->SetHeight(28);
  btnNew = NewToolButton(this, panelButtons, "btnNew", "New", 4);
  btnEdit = NewToolButton(this, panelButtons, "btnEdit", "Edit", 56);
  btnDelete = NewToolButton(this, panelButtons, "btnDelete", "Delete", 108);

  dsUser = new TDataSource(this);
  dsUser->SetName("dsUser");
  dsUser->SetDataSet(users_);

  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetAlign(TAlign::alClient);
  // The options are read, changed and set back, which keeps the others as they were. With
  // dgEditing off, a user is changed only through the TfrmUser window.
  TDBGridOptions options = DBGrid1->Options();
  options.Include(dgRowSelect).Include(dgAlwaysShowSelection).Exclude(dgEditing);
  DBGrid1->SetOptions(options);
  TColumn* column = DBGrid1->AddColumn();
  column->SetFieldName("UserName");
  column->SetTitleCaption("User");
  column->SetWidth(kUserColumnWidth);
  DBGrid1->SetDataSource(dsUser);
  DBGrid1->SetPopupMenu(PopupMenu1);
  PopupMenu1->AttachTo(DBGrid1->Widget());

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnCloseQuery = [this](TObject* s, bool& c) { FormCloseQuery(s, c); };
  panelButtons->OnDblClick = [this](TObject* s) { panelButtonsDblClick(s); };
  DBGrid1->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { DBGrid1KeyDown(s, k, sh); };
  mnuExit->OnClick = [this](TObject* s) { mnuExitClick(s); };
  mnuNew->OnClick = [this](TObject* s) { mnuNewClick(s); };
  mnuEdit->OnClick = [this](TObject* s) { mnuEditClick(s); };
  mnuDelete->OnClick = [this](TObject* s) { mnuDeleteClick(s); };
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  mnuSecurityHelp->OnClick = [this](TObject* s) { mnuSecurityHelpClick(s); };
  // These are copies, so they must follow the assignments above; taken earlier, they would be
  // empty. A handler given to a menu item later would not reach its button or pop-up item.
  btnNew->OnClick = mnuNew->OnClick;
  btnEdit->OnClick = mnuEdit->OnClick;
  btnDelete->OnClick = mnuDelete->OnClick;
  popNew->OnClick = mnuNew->OnClick;
  popEdit->OnClick = mnuEdit->OnClick;
  popDelete->OnClick = mnuDelete->OnClick;
}

void TfrmUsers::FormCreate(TObject*) {
  if (!users_->Active()) users_->Open();
  // Both handlers are set on the shared table and are not bound to this window, so they can stay
  // there after it is gone.
  users_->OnEditError = EditError;
  users_->BeforeDelete = tblUsersBeforeDelete;
  UseDesktopFont();
  const double scale = CurrentScreenScale();
  int widths = 0;
  for (int i = 0; i < DBGrid1->ColumnCount(); ++i) {
    TColumn* c = DBGrid1->Columns(i);
    // The scaled width replaces the old one, so running this twice on the same window would scale
    // it twice.
    c->SetWidth(ScaleRound(c->Width(), scale));
    widths += c->Width();
  }
  // At scale 1 with the one column this gives 1 + 16 + 4 + 234 = 255, the width set in the
  // constructor. At scale 1.5 it gives 1 + 24 + 4 + 351 = 380.
  SetClientWidth(DBGrid1->ColumnCount() + ScaleRound(16, scale) + 4 + widths);
}

void TfrmUsers::FormShow(TObject*) {
  if (!shown_) {
    shown_ = true;
    // Adds to the window what the grid lacks for twelve rows. With a window 240 high, a grid of
    // 200 inside and rows of 17 plus a line of 1, that is 240 + 216 - 200 = 256. Only the first
    // show does this, so a size the user chose later is kept.
    SetClientHeight(ClientHeight() +
                    kVisibleRows * (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) -
                    DBGrid1->ClientHeight());
    remembered_width_ = ClientWidth();
    remembered_height_ = ClientHeight();
  }
  // Runs at each show, so the list starts at its first user again.
  if (users_->Active()) users_->First();
}

// The window stays open for as long as SecurityAdminExists gives false, so the rights have to be
// put in order before leaving.
void TfrmUsers::FormCloseQuery(TObject*, bool& CanClose) {
  CanClose = SecurityAdminExists(*users_);
}

void TfrmUsers::panelButtonsDblClick(TObject*) {
  // The remembered size is set by the first show; until then there is nothing to go back to.
  if (remembered_width_ > 0) SetClientSize(remembered_width_, remembered_height_);
}

void TfrmUsers::DBGrid1KeyDown(TObject* Sender, TKey& Key, TShiftState) {
  if (Key == VK_RETURN) {
    // The key is used up here, so the grid does not act on Return as well.
    Key = 0;
    mnuEditClick(Sender);
  }
}

void TfrmUsers::mnuExitClick(TObject*) {
  Close();
}

void TfrmUsers::mnuNewClick(TObject*) {
  TfrmUser* form;
  {
    // The inner block ends the hourglass before the window is shown.
    HourglassCursor wait;
    form = CreateForm<TfrmUser>(Application, users_);
  }
  try {
    // Insert runs tblUserNewRecord, which sets the rights of the new user to false.
    form->tblUser->Insert();
  } catch (...) {
    // The window is not shown yet, so no closing would free it; it has to be released here before
    // the error goes on.
    form->Release();
    throw;
  }
  form->Show();
}

void TfrmUsers::mnuEditClick(TObject* Sender) {
  const std::string name =
      users_->Active() ? users_->FieldByName("UserName")->AsString() : std::string();
  // An empty name means that there is no user to edit, as in an empty list, so Edit acts as New.
  if (name.empty()) {
    mnuNewClick(Sender);
    return;
  }
  TfrmUser* form;
  {
    HourglassCursor wait;
    form = CreateForm<TfrmUser>(Application, users_);
  }
  // tblUser has a position of its own, so the name read from users_ is what carries the choice
  // over.
  form->tblUser->Locate("UserName", Variant(name), {});
  form->Show();
}

// Does nothing when no user is selected. Delete first runs the BeforeDelete handler set in
// FormCreate; if that raises an exception, neither the deletion nor the flush takes place.
void TfrmUsers::mnuDeleteClick(TObject*) {
  if (!users_->Active() || users_->FieldByName("UserName")->AsString().empty()) return;
  users_->Delete();
  users_->FlushBuffers();
}

void TfrmUsers::mnuRefreshClick(TObject*) {
  users_->Refresh();
}

void TfrmUsers::mnuSecurityHelpClick(TObject*) {
  if (Application != nullptr) Application->HelpContext(kHelpContext);
}

// ---- TfrmUser ---------------------------------------------------------------------------------

TfrmUser::TfrmUser(TComponent* owner, TMOVARITable* users)
    : TForm(owner), users_(MainUsersTable(users)) {
  SetCaption("User");
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetKeyPreview(true);
  SetClientSize(420, 330);

  tblUser = new TMOVARITable(this);
  tblUser->SetName("tblUser");
  tblUser->SetSessionName(users_->SessionName());
  tblUser->SetDatabaseName(users_->DatabaseName());
  tblUser->SetTableName(users_->TableName());
  dsUser = new TDataSource(this);
  dsUser->SetName("dsUser");
  dsUser->SetDataSet(tblUser);

  panelButtons = new TPanel(this);
  panelButtons->SetName("panelButtons");
  panelButtons->SetParent(this);
  panelButtons->SetAlign(TAlign::alBottom);
  panelButtons->SetHeight(40);
  btnOK = new TButton(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(panelButtons);
  btnOK->SetCaption("&OK");
  btnOK->SetDefault(true);
  btnOK->SetBounds(250, 8, 75, 25);
  btnCancel = new TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetParent(panelButtons);
  btnCancel->SetCaption("&Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetBounds(334, 8, 75, 25);

  lblUserName = new TLabel(this);
  lblUserName->SetName("lblUserName");
  lblUserName->SetParent(this);
  lblUserName->SetCaption("User Name:");
  lblUserName->SetBounds(8, 12, 80, 16);
  txtUserName = new TDBEdit(this);
  txtUserName->SetName("txtUserName");
  txtUserName->SetParent(this);
  txtUserName->SetBounds(96, 8, 200, 22);
  txtUserName->SetDataSource(dsUser);
  txtUserName->SetDataField("UserName");
  lblUserName->SetFocusControl(txtUserName);

  lblPassword = new TLabel(this);
  lblPassword->SetName("lblPassword");
  lblPassword->SetParent(this);
  lblPassword->SetCaption("Password:");
  lblPassword->SetBounds(8, 40, 80, 16);
  txtPassword = new TEdit(this);
  txtPassword->SetName("txtPassword");
  txtPassword->SetParent(this);
  txtPassword->SetBounds(96, 36, 200, 22);
  txtPassword->SetPasswordChar('*');
  txtPassword->SetMaxLength(30);
  lblPassword->SetFocusControl(txtPassword);

  PageControl1 = new TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetBounds(8, 68, 404, 214);

  const auto tabs = UserRightTabs();
  const auto rights = UserRights();
  for (size_t t = 0; t < tabs.size(); ++t) {
    const std::string suffix = std::to_string(t + 1);
    auto* sheet = new TTabSheet(this);
    sheet->SetName("TabSheet" + suffix);
    sheet->SetCaption(tabs[t]);
    sheet->SetPageControl(PageControl1);
    Tabs.push_back(sheet);

    auto* group = new TGroupBox(this);
    group->SetName("GroupBox" + suffix);
    group->SetParent(sheet);
    group->SetCaption("Allow access to");
    group->SetBounds(8, 8, 300, 170);
    Groups.push_back(group);

    int row = 0;
    for (size_t r = 0; r < rights.size(); ++r) {
      if (std::string(rights[r].Tab) != tabs[t]) continue;
      auto* box = new TDBCheckBox(this);
      box->SetName(std::string("chk") + rights[r].Field);
      box->SetParent(group);
      box->SetCaption(rights[r].Caption);
      box->SetBounds(12 + (row / 8) * 144, 20 + (row % 8) * 18, 140, 17);
      box->SetDataSource(dsUser);
      box->SetDataField(rights[r].Field);
      // Stored by the right's place in UserRights(), not by its place on the tab, because RightBox
      // looks it up with the same index. A right must name one of the tabs in UserRightTabs() to
      // get a box, and dsUserDataChange counts on a box for each right.
      RightBoxes[r] = box;
      ++row;
    }

    auto* all = new TButton(this);
    all->SetName("btnAll" + suffix);
    all->SetParent(sheet);
    all->SetCaption("&All");
    all->SetBounds(314, 16, 75, 25);
    // The tab index is captured by value, since the loop variable is gone by the time the button
    // is clicked.
    all->OnClick = [this, t](TObject*) { SetTabRights(t, true); };
    AllButtons.push_back(all);
    auto* none = new TButton(this);
    none->SetName("btnNone" + suffix);
    none->SetParent(sheet);
    none->SetCaption("&None");
    none->SetBounds(314, 48, 75, 25);
    none->OnClick = [this, t](TObject*) { SetTabRights(t, false); };
    NoneButtons.push_back(none);
  }

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { FormKeyDown(s, k, sh); };
  OnCloseQuery = [this](TObject* s, bool& c) { FormCloseQuery(s, c); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  panelButtons->OnDblClick = [this](TObject* s) { panelButtonsDblClick(s); };
  tblUser->OnNewRecord = [this](TDataSet* d) { tblUserNewRecord(d); };
  tblUser->BeforePost = [this](TDataSet* d) { tblUserBeforePost(d); };
  dsUser->OnDataChange = [this](TObject* s, TField* f) { dsUserDataChange(s, f); };
  txtPassword->OnChange = [this](TObject* s) { txtPasswordChange(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
}

// The base class is destroyed after this class's own members. A data change raised then would run
// dsUserDataChange on a form that is already partly gone.
TfrmUser::~TfrmUser() {
  // The controls' links go before the table they show.
  dsUser->OnDataChange = nullptr;
}

// Gives nullptr for a field that is not among the user rights.
TDBCheckBox* TfrmUser::RightBox(const std::string& field) const {
  const auto rights = UserRights();
  for (size_t r = 0; r < rights.size(); ++r)
    if (field == rights[r].Field) return RightBoxes[r];
  return nullptr;
}

void TfrmUser::FormCreate(TObject*) {
  tblUser->Open();
  tblUser->OnEditError = EditError;
  // Where the session does not detect changes strictly, the records are read anew, so that editing
  // does not start from older copies.
  if (!tblUser->Database()->Session()->StrictChangeDetection()) tblUser->Refresh();
  UseDesktopFont();
  const double scale = CurrentScreenScale();
  if (scale != 1.0) {
    // Fractions are cut off: at scale 1.25 the 420 by 330 window becomes 525 by 412.
    SetClientSize(static_cast<int>(ClientWidth() * scale),
                  static_cast<int>(ClientHeight() * scale));
    PageControl1->SetTabWidth(static_cast<int>(PageControl1->TabWidth() * scale));
  }
  // Taken after the scaling, so a double click on the button panel brings back the scaled size.
  remembered_width_ = ClientWidth();
  remembered_height_ = ClientHeight();
  UpdateCaption();
}

void TfrmUser::FormShow(TObject*) {
  PageControl1->SetActivePageIndex(0);
  SetActiveControl(txtUserName);
}

// Plain Return moves to the next control, as Tab does; with Shift, Ctrl or Alt held the key passes
// on unchanged. SetKeyPreview in the constructor lets the form see the key before the control
// does.
void TfrmUser::FormKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  if (Key != VK_RETURN || !Shift.Empty()) return;
  Key = 0;
  SelectNext(ActiveControl(), true, true);
}

// False while the table only browses, which lets the window close without a question and makes
// Save do nothing.
bool TfrmUser::Editing() const {
  return tblUser->Active() && (tblUser->State() == dsEdit || tblUser->State() == dsInsert);
}

void TfrmUser::FormCloseQuery(TObject*, bool& CanClose) {
  if (!Editing()) return;
  // Brings text still standing in a control into the record first, so that the test of Modified
  // below takes it into account.
  tblUser->UpdateRecord();
  // A new record nobody touched is dropped without a question. The password is tested separately
  // because its edit is not bound to the table. An existing record in edit state is always asked
  // about, even if no value changed.
  if (tblUser->State() == dsInsert && !tblUser->Modified() && !password_typed_) {
    tblUser->Cancel();
    return;
  }
  switch (MessageDlg("Do you want to save changes?", TMsgDlgType::mtWarning, mbYesNoCancel)) {
    case mrYes:
      Save();
      break;
    case mrNo:
      tblUser->Cancel();
      break;
    default:
      // Cancel keeps the window open and the record in its edit state, with the input intact.
      CanClose = false;
      break;
  }
}

void TfrmUser::FormClose(TObject*, TCloseAction& Action) {
  // The list keeps no pointer to the windows it opens, so a closed editor has to free itself.
  Action = TCloseAction::caFree;
}

void TfrmUser::panelButtonsDblClick(TObject*) {
  SetClientSize(remembered_width_, remembered_height_);
}

void TfrmUser::tblUserNewRecord(TDataSet* DataSet) {
  // A new user starts without any right, and with a definite false rather than a null in each of
  // these fields.
  for (const TUserRight& right : UserRights())
    DataSet->FieldByName(right.Field)->SetAsBoolean(false);
}

void TfrmUser::tblUserBeforePost(TDataSet* DataSet) {
  TField* name = DataSet->FieldByName("UserName");
  if (name->AsString().empty()) {
    // Asked first, because a post can come at a moment when the edit cannot take the focus.
    if (txtUserName->CanFocus()) txtUserName->SetFocus();
    throw EDatabaseError("Field 'User Name' must have a value");
  }
  // Only a typed password replaces the stored one; a new user always gets a
  // hashed value, never a plain or empty one.
  if (password_typed_ || DataSet->State() == dsInsert) {
    // While this is set, txtPasswordChange returns at once, so storing the hash cannot count as
    // typing.
    setting_password_ = true;
    DataSet->FieldByName("Password")->SetAsString(HashPassword(txtPassword->Text()));
    setting_password_ = false;
  }
}

void TfrmUser::dsUserDataChange(TObject*, TField*) {
  // A box that showed a null right turned three-state; a click must still
  // only grant or refuse.
  for (TDBCheckBox* box : RightBoxes) box->SetAllowGrayed(false);
  UpdateCaption();
}

void TfrmUser::txtPasswordChange(TObject*) {
  // Modified tells typing by the user from text set by the program.
  if (setting_password_ || !txtPassword->Modified()) return;
  password_typed_ = true;
  // The password edit is not bound to the table, so typing in it does not start an edit by itself.
  // Without this call Editing() would stay false, and Save would return without storing the new
  // password.
  if (tblUser->Active() && tblUser->State() == dsBrowse) tblUser->Edit();
  UpdateCaption();
}

// "New User" shows only while the record has neither a name nor a stored password and nothing is
// typed as password. In other cases the caption is the name, even an empty one.
void TfrmUser::UpdateCaption() {
  const bool active = tblUser->Active();
  const std::string name = active ? tblUser->FieldByName("UserName")->AsString() : std::string();
  const bool stored_password = active && !tblUser->FieldByName("Password")->AsString().empty();
  SetCaption(name.empty() && !stored_password && txtPassword->Text().empty() ? "New User" : name);
}

void TfrmUser::Save() {
  if (!Editing()) return;
  try {
    // Post runs tblUserBeforePost, which checks the name and stores the hash. A duplicate key
    // becomes a message about the user name, and other errors pass unchanged. After a failure
    // password_typed_ keeps its value, so the next attempt hashes the typed password again.
    tblUser->Post();
    tblUser->FlushBuffers();
  } catch (const EMOVARIEngineError& e) {
    if (e.ErrorCode != MOVARI_KEYVIOL) throw;
    if (txtUserName->CanFocus()) txtUserName->SetFocus();
    throw Exception("User already exists");
  }
  password_typed_ = false;
  const std::string name = tblUser->FieldByName("UserName")->AsString();
  try {
    // The refresh comes before the search, since users_ may not know a record posted through
    // tblUser yet. The user is stored by now, so an error in this part is swallowed rather than
    // reported as a failed save.
    users_->Refresh();
    users_->Locate("UserName", Variant(name), {});
    if (TForm* list = Application != nullptr ? Application->FindForm("frmUsers") : nullptr) {
      if (auto* users = dynamic_cast<TfrmUsers*>(list); users != nullptr && users->Visible())
        users->DBGrid1->SetFocus();
    }
  } catch (...) {
    // The list follows at its next refresh.
  }
}

void TfrmUser::btnOKClick(TObject*) {
  // After a successful save the table is no longer in edit state, so closing asks nothing. If Save
  // raises an exception this line is not reached, and the window stays open with the input.
  Save();
  Close();
}

void TfrmUser::btnCancelClick(TObject*) {
  // Cancelled before closing, so that FormCloseQuery finds no open edit and does not ask about
  // saving.
  if (tblUser->Active()) tblUser->Cancel();
  password_typed_ = false;
  Close();
}

void TfrmUser::SetTabRights(size_t tab, bool value) {
  const auto tabs = UserRightTabs();
  if (tab >= tabs.size()) return;
  // Fields can be set only in an edit or insert state; a record being inserted is left in its
  // state. Nothing is posted here, so OK stores the new rights and Cancel drops them.
  if (tblUser->State() == dsBrowse) tblUser->Edit();
  for (const TUserRight& right : UserRights()) {
    // Only the rights of this tab change: with tab 0 and true, those whose Tab equals the first
    // tab's name are granted, and the others keep their values.
    if (std::string(right.Tab) == tabs[tab]) tblUser->FieldByName(right.Field)->SetAsBoolean(value);
  }
}

}  // namespace kt7
