/*
 * Tests user security from the stored password up to the windows that edit users. UsersTest builds
 * a real Users table in a fresh folder and passes it, with the login state, to the functions under
 * test through Security(); these write the state back into the fixture. Dialog answers are queued
 * before the call that asks for them, and the log is compared afterwards. The last part covers the
 * edit-error handler, first called directly on a memory dataset and then between two processes
 * that take turns on the same table.
 */
#include "app/shell/users.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/common/company_schema.h"
#include "app/shell/edit_error.h"
#include "app/shell/user_windows.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/support/engine_error.h"
#include "platform/data/fields.h"
#include "platform/data/memory_dataset.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

using shelltest::ShellWindowTest;
using Shown = ScriptedDialogs::Shown;

constexpr char kNotAllowedExit[] =
    "Exit not allowed yet...\r\rIf security is active (one or more users specified), then at "
    "least one user must be allowed access to Security.";

// ---- Stored passwords ---------------------------------------------------------------------

TEST(PasswordHash, KnownValuesOfTheStoredForm) {
  // PBKDF2-HMAC-MD5, 10000 rounds, salt "AbCd./9z", first 15 bytes.
  const struct {
    // The stored form is "$H", the 8 characters of the salt and 20 characters for the 15 bytes
    // (120 bits at 6 bits each), 30 in all. The password of 100 characters is longer than the
    // 64-byte block of MD5, so HMAC hashes it down before use.
    std::string password;
    const char* stored;
  } cases[] = {
      {"pw", "$HAbCd./9ziARtZRt/TFPJSlbyCMFM"},
      {"", "$HAbCd./9zbTcltaelxDE6mgSUMkGc"},
      {"Secret Password 123", "$HAbCd./9zvmhn3u2X/gulPnPpc83P"},
      {std::string(100, 'x'), "$HAbCd./9zaXS.CMBGDb0jjAQrY6v0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashPassword(c.password, "AbCd./9z"), c.stored) << c.password;
    EXPECT_EQ(MatchPassword(c.stored, c.password), TPasswordMatch::pmMatch) << c.password;
  }
  // The salt must have its full length; one of 5 characters is refused and not padded.
  EXPECT_THROW(HashPassword("pw", "short"), Exception);
}

TEST(PasswordHash, FreshSaltsAndExactComparison) {
  const std::string a = HashPassword("pw");
  const std::string b = HashPassword("pw");
  EXPECT_EQ(a.size(), kPasswordHashLength);
  EXPECT_TRUE(IsPasswordHash(a));
  EXPECT_NE(a, b);  // a random salt each time
  EXPECT_EQ(MatchPassword(a, "pw"), TPasswordMatch::pmMatch);
  EXPECT_EQ(MatchPassword(b, "pw"), TPasswordMatch::pmMatch);
  // Case, a trailing space and a missing character all count; nothing is trimmed or folded before
  // hashing.
  for (const char* wrong : {"PW", "pw ", "", "p"})
    EXPECT_EQ(MatchPassword(a, wrong), TPasswordMatch::pmNoMatch) << wrong;

  // Anything not in the hashed form is a plain value from an older company.
  for (const std::string& plain : {std::string(), std::string("pw"), a.substr(0, 29),
                                   "$X" + a.substr(2), a.substr(0, 29) + "!"}) {
    // The values fail for different reasons: empty, too short, one character short of 30, a wrong
    // marker, and the right length with a last character that the hashed form does not use.
    EXPECT_FALSE(IsPasswordHash(plain)) << plain;
  }
  // A plain match has its own result so that a caller can tell that the stored value still needs
  // hashing, as LoginUser does below. An empty stored value matches an empty password in this way.
  EXPECT_EQ(MatchPassword("pw", "pw"), TPasswordMatch::pmPlainMatch);
  EXPECT_EQ(MatchPassword("pw", "PW"), TPasswordMatch::pmNoMatch);
  EXPECT_EQ(MatchPassword("", ""), TPasswordMatch::pmPlainMatch);
}

TEST(UserRightsTable, FortyOneRightsEachAFieldOfUsers) {
  const TTableDef* users = FindCompanyTable("Users");
  ASSERT_NE(users, nullptr);
  ASSERT_EQ(UserRights().size(), 41u);
  std::vector<std::string> seen;
  for (const TUserRight& r : UserRights()) {
    // A right is addressed by its field name throughout, so a name that is not in the table or is
    // listed twice would break both the checks and the User window.
    EXPECT_NE(users->FindField(r.Field), nullptr) << r.Field;
    EXPECT_NE(std::find(UserRightTabs().begin(), UserRightTabs().end(), std::string(r.Tab)),
              UserRightTabs().end());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), r.Field), 0) << r.Field;
    seen.push_back(r.Field);
  }
  // Every boolean of the table is a right.
  EXPECT_EQ(users->Fields.size(), 43u);
}

// ---- A company folder with the Users table ------------------------------------------------

class UsersTest : public ShellWindowTest {
 protected:
  // Builds the table from the company schema, so the tests run on the same fields and indexes. The
  // component that creates it is thrown away, and users_ is a new one, left closed until a test or
  // the code under test opens it.
  void SetUp() override {
    ShellWindowTest::SetUp();
    folder_ = Folder("company");
    std::filesystem::create_directories(folder_);
    OpenEngine();
    TMOVARITable* t = NewTable();
    const TTableDef* def = FindCompanyTable("Users");
    for (const TSchemaField& f : def->Fields)
      t->FieldDefs().Add(f.Name, f.DataType, f.Size, f.Required);
    for (const TSchemaIndex& i : def->Indexes) t->IndexDefs().Add(i.Name, i.Fields, i.Options);
    t->CreateTable();
    delete t;
    users_ = NewTable();
    users_->SetName("tblUsers");
  }
  void TearDown() override {
    // The engine has to let go of the table before the base removes the folder.
    CloseEngine();
    ShellWindowTest::TearDown();
  }

  // Everything made here or by NewTable belongs to owner_. The database name set here is the one
  // by which the tables find their folder.
  void OpenEngine() {
    GetEngineComponent();
    owner_ = std::make_unique<TComponent>();
    auto* database = new TMOVARIDatabase(owner_.get());
    database->SetDatabaseName("UsersDB");
    database->SetDirectory(folder_);
  }
  // The order matters: the windows work on users_, so they go first, then owner_ with the tables
  // and the database, and the engine last. The loop runs backwards because each deletion shortens
  // the list of forms.
  void CloseEngine() {
    for (int i = Application->FormCount() - 1; i >= 0; --i) {
      TForm* f = Application->Forms(i);
      if (f->ClassName() == "TfrmUser" || f->ClassName() == "TfrmUsers") delete f;
    }
    owner_.reset();
    users_ = nullptr;
    FreeEngineComponent();
  }

  // The table is freed with owner_ at the latest; SetUp and Stored delete theirs sooner.
  TMOVARITable* NewTable() {
    auto* t = new TMOVARITable(owner_.get());
    t->SetDatabaseName("UsersDB");
    t->SetTableName("Users.DAT");
    return t;
  }

  // Adds a user with the given password stored as given and the rights named.
  void AddUser(const std::string& name, const std::string& stored,
               const std::vector<std::string>& rights = {}) {
    if (!users_->Active()) users_->Open();
    users_->Append();
    users_->FieldByName("UserName")->SetAsString(name);
    users_->FieldByName("Password")->SetAsString(stored);
    // All rights are set to False first, so that a right not named is stored as False and not left
    // without a value.
    for (const TUserRight& r : UserRights()) users_->FieldByName(r.Field)->SetAsBoolean(false);
    for (const std::string& r : rights) users_->FieldByName(r)->SetAsBoolean(true);
    users_->Post();
  }

  // Hands out pointers to the fixture's members, so a test can read in active_ and current_ what a
  // login did, or set them to skip the login.
  TUserSecurity Security() { return {users_, &active_, &current_, folder_}; }

  // The stored row of a user, read through a fresh table component.
  std::string Stored(const std::string& name, const std::string& field) {
    // A table component of its own neither moves the cursor of users_ nor depends on rows it has
    // already read. A user that does not exist gives "(missing)", which cannot be mistaken for an
    // empty field.
    std::unique_ptr<TMOVARITable> t(NewTable());
    t->Open();
    if (!t->Locate("UserName", Variant(name), {})) return "(missing)";
    return t->FieldByName(field)->AsString();
  }

  std::string folder_;
  std::unique_ptr<TComponent> owner_;
  TMOVARITable* users_ = nullptr;
  bool active_ = false;
  // Starts with a name, so that a login that clears it can be told from one that leaves it alone.
  std::string current_ = "someone";
};

TEST_F(UsersTest, NoUsersNoLoginAndEveryFunctionOpen) {
  EXPECT_TRUE(LoginUser(Security()));
  EXPECT_FALSE(active_);
  EXPECT_TRUE(CheckUserAccess(Security(), "GLHistory", "GL History"));
  // An empty table passes: with no users security is not active, so nobody needs the Security
  // right.
  EXPECT_TRUE(SecurityAdminExists(*users_));
  EXPECT_TRUE(dialogs_.Log().empty());
}

TEST_F(UsersTest, LoginComparesExactlyRepeatsAndStoresAPlainPasswordHashed) {
  AddUser("Admin", "pw", {"Security"});
  // The first three answers fail by the case of the name, by the case of the password and by being
  // empty; the fourth is right.
  dialogs_.AnswerLogin(true, "admin", "pw");
  dialogs_.AnswerLogin(true, "Admin", "PW");
  dialogs_.AnswerLogin(true, "", "");
  dialogs_.AnswerLogin(true, "Admin", "pw");
  EXPECT_TRUE(LoginUser(Security()));
  EXPECT_TRUE(active_);
  EXPECT_EQ(current_, "Admin");

  const auto& log = dialogs_.Log();
  // Four prompts and three refusals between them: the prompts are entries 0, 2, 4 and 6, the
  // errors 1, 3 and 5. The check stops the test before a shorter log is indexed.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].kind, ScriptedDialogs::Kind::kLogin);
  EXPECT_EQ(log[0].caption, "Database Login");
  EXPECT_EQ(log[0].text, folder_);
  EXPECT_EQ(log[0].user_name, GetWindowsUserName());
  EXPECT_EQ(log[2].user_name, "admin");  // the name typed last is offered again
  for (size_t i : {1u, 3u, 5u}) {
    EXPECT_EQ(log[i].kind, ScriptedDialogs::Kind::kMessage);
    EXPECT_EQ(log[i].text, "Invalid User Name or Password.");
    EXPECT_EQ(log[i].caption, "KT7 Security");
    EXPECT_EQ(log[i].type, TMsgDlgType::mtError);
  }

  // The older plain value was replaced on disk by its hash.
  const std::string stored = Stored("Admin", "Password");
  EXPECT_TRUE(IsPasswordHash(stored)) << stored;
  EXPECT_EQ(MatchPassword(stored, "pw"), TPasswordMatch::pmMatch);

  dialogs_.ClearLog();
  dialogs_.AnswerLogin(true, "Admin", "wrong");
  dialogs_.AnswerLogin(true, "Admin", "pw");
  EXPECT_TRUE(LoginUser(Security()));
  EXPECT_EQ(dialogs_.Messages().size(), 1u);
  // Hashing again would take a new salt and give another text, so equality shows that the value
  // was not rewritten.
  EXPECT_EQ(Stored("Admin", "Password"), stored);  // hashed once only
}

TEST_F(UsersTest, ACancelledOrFailedLoginHoldsNoRights) {
  AddUser("Admin", HashPassword("pw"), {"Security", "GLHistory"});
  // A wrong password, then Cancel: the name typed must not carry rights.
  dialogs_.AnswerLogin(true, "Admin", "guess");
  dialogs_.AnswerLogin(false);
  EXPECT_FALSE(LoginUser(Security()));
  // Security stays active with an empty current user. That is what refuses the access below, as no
  // row carries the empty name; the message therefore starts with a blank.
  EXPECT_TRUE(active_);
  EXPECT_EQ(current_, "");
  dialogs_.ClearLog();
  EXPECT_FALSE(CheckUserAccess(Security(), "GLHistory", "GL History"));
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, " is not allowed access to GL History.");
}

TEST_F(UsersTest, AccessCheckNamesUserAndFunction) {
  AddUser("Admin", HashPassword("pw"), {"Security"});
  AddUser("Bob", HashPassword("b"), {"Customers"});
  active_ = true;
  current_ = "Bob";
  EXPECT_TRUE(CheckUserAccess(Security(), "Customers", "Customers"));
  EXPECT_TRUE(dialogs_.Log().empty());

  // The cases are a right not granted, an empty title, where the name of the right takes its place
  // in the message, and a user without a row, who is refused like one without the right.
  const struct {
    std::string user, right, title, message;
  } refused[] = {
      {"Bob", "GLHistory", "GL History", "Bob is not allowed access to GL History."},
      {"Bob", "JVs", "", "Bob is not allowed access to JVs."},
      {"Gone", "Customers", "Customers", "Gone is not allowed access to Customers."},
  };
  for (const auto& c : refused) {
    dialogs_.ClearLog();
    current_ = c.user;
    EXPECT_FALSE(CheckUserAccess(Security(), c.right, c.title)) << c.message;
    ASSERT_EQ(dialogs_.Messages().size(), 1u);
    EXPECT_EQ(dialogs_.Messages()[0].text, c.message);
    EXPECT_EQ(dialogs_.Messages()[0].caption, "KT7 Security");
    EXPECT_EQ(dialogs_.Messages()[0].type, TMsgDlgType::mtError);
  }
}

TEST_F(UsersTest, SecurityAdminMustExistWhileUsersDo) {
  AddUser("Bob", HashPassword("b"));
  AddUser("Carol", HashPassword("c"));
  EXPECT_FALSE(SecurityAdminExists(*users_));
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, kNotAllowedExit);
  EXPECT_EQ(dialogs_.Messages()[0].caption, "KT7");
  // The search moves the cursor of the table it is given: to the end when no user has the right,
  // and otherwise to the user found, as the check for Carol below shows.
  EXPECT_TRUE(users_->Eof());

  users_->Locate("UserName", Variant("Carol"), {});
  users_->Edit();
  users_->FieldByName("Security")->SetAsBoolean(true);
  users_->Post();
  dialogs_.ClearLog();
  EXPECT_TRUE(SecurityAdminExists(*users_));
  EXPECT_EQ(users_->FieldByName("UserName")->AsString(), "Carol");
  EXPECT_TRUE(dialogs_.Log().empty());
}

TEST_F(UsersTest, DeletingAUserAsksFirst) {
  AddUser("Bob", HashPassword("b"));
  users_->BeforeDelete = tblUsersBeforeDelete;
  dialogs_.AnswerMessage(mrCancel);
  // The handler stops the deletion by raising EAbort, so the caller of Delete must expect it. The
  // row is still there afterwards.
  EXPECT_THROW(users_->Delete(), EAbort);
  EXPECT_EQ(users_->RecordCount(), 1);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "Delete 'Bob'?");
  EXPECT_EQ(dialogs_.Messages()[0].buttons, mbOKCancel);
  dialogs_.AnswerMessage(mrOk);
  users_->Delete();
  EXPECT_EQ(users_->RecordCount(), 0);
}

// ---- The Security and User windows --------------------------------------------------------

TfrmUser* OpenUserWindow() {
  // Searches from the newest form back and skips hidden ones. Null means that no User window is on
  // screen, which is how the tests see that one has closed.
  for (int i = Application->FormCount() - 1; i >= 0; --i) {
    auto* f = dynamic_cast<TfrmUser*>(Application->Forms(i));
    if (f != nullptr && f->Visible()) return f;
  }
  return nullptr;
}

void TypeInto(TWinControl* control, const QString& text) {
  // The keys go to whatever has the focus, so the change of focus is processed before typing. The
  // window itself must already be active; the callers see to that.
  control->SetFocus();
  uitest::ProcessEvents();
  uitest::TypeText(text);
}

TEST_F(UsersTest, SecurityWindowAddsAUserWithRightsAndAHashedPassword) {
  AddUser("Admin", HashPassword("pw"), {"Security"});
  TfrmUsers* list = CreateForm<TfrmUsers>(Application, users_);
  EXPECT_EQ(list->Name(), "frmUsers");
  EXPECT_EQ(list->Caption(), "Security");
  EXPECT_EQ(list->HelpContext(), 470);
  EXPECT_EQ(list->DBGrid1->Columns(0)->TitleCaption(), "User");
  // The same sum as for the set-up lists, with one column of 234.
  EXPECT_EQ(list->ClientWidth(), 1 + 16 + 4 + 234);
  list->Show();
  uitest::Activate(list);

  uitest::Click(list->btnNew);
  TfrmUser* user = OpenUserWindow();
  ASSERT_NE(user, nullptr);
  uitest::Activate(user);
  EXPECT_EQ(user->Caption(), "New User");
  EXPECT_EQ(user->PageControl1->ActivePageIndex(), 0);
  EXPECT_EQ(user->tblUser->State(), dsInsert);
  for (TDBCheckBox* box : user->RightBoxes) EXPECT_FALSE(box->Checked()) << box->Name();

  TypeInto(user->txtUserName, "Carol");
  uitest::PressKey(Qt::Key_Return);  // moves on instead of pressing OK
  EXPECT_TRUE(user->txtPassword->Focused());
  EXPECT_EQ(user->tblUser->State(), dsInsert);
  uitest::TypeText("s3cret");
  EXPECT_EQ(user->txtPassword->PasswordChar(), '*');
  EXPECT_EQ(user->Caption(), "Carol");
  const size_t gl = 3;  // "GL"
  // The All and None buttons are indexed in the order of the tabs, so the index is checked against
  // the name before it is used.
  ASSERT_EQ(std::string(UserRightTabs()[gl]), "GL");
  user->PageControl1->SetActivePageIndex(static_cast<int>(gl));
  uitest::Click(user->AllButtons[gl]);
  // The box lies on another page, which has to be showing before it can be clicked.
  user->PageControl1->SetActivePageIndex(2);  // "AR"
  uitest::ClickBox(user->RightBox("Customers")->Widget());
  EXPECT_TRUE(user->RightBox("Customers")->Checked());
  uitest::Click(user->btnOK);
  Application->ProcessMessages();
  EXPECT_EQ(OpenUserWindow(), nullptr);
  EXPECT_TRUE(dialogs_.Messages().empty());

  const std::string stored = Stored("Carol", "Password");
  EXPECT_TRUE(IsPasswordHash(stored)) << stored;
  EXPECT_EQ(MatchPassword(stored, "s3cret"), TPasswordMatch::pmMatch);
  for (const TUserRight& r : UserRights()) {
    // Expected are all rights of the GL tab, from its All button, and the one box on the AR page;
    // everything else must be stored as False.
    const bool granted = std::string(r.Tab) == "GL" || std::string(r.Field) == "Customers";
    EXPECT_EQ(Stored("Carol", r.Field), granted ? "True" : "False") << r.Field;
  }
  // The list stands on the new user after the save; the Enter pressed below opens the current row
  // and relies on this.
  EXPECT_EQ(users_->FieldByName("UserName")->AsString(), "Carol");

  // Editing (Enter in the list) never shows the stored password and keeps
  // it when untouched.
  uitest::Activate(list);
  list->DBGrid1->SetFocus();
  uitest::PressKey(Qt::Key_Return);
  user = OpenUserWindow();
  ASSERT_NE(user, nullptr);
  uitest::Activate(user);
  EXPECT_EQ(user->Caption(), "Carol");
  EXPECT_EQ(user->txtPassword->Text(), "");
  user->PageControl1->SetActivePageIndex(static_cast<int>(gl));
  uitest::Click(user->NoneButtons[gl]);
  uitest::Click(user->btnOK);
  Application->ProcessMessages();
  // The same text, salt included, shows that an untouched password box leads to no new hash. The
  // None button cleared its own tab only, so Customers stays granted.
  EXPECT_EQ(Stored("Carol", "Password"), stored);
  EXPECT_EQ(Stored("Carol", "GLHistory"), "False");
  EXPECT_EQ(Stored("Carol", "Customers"), "True");
}

TEST_F(UsersTest, UserWindowRefusesDuplicatesAndEmptyNames) {
  AddUser("Admin", HashPassword("pw"), {"Security"});
  TfrmUsers* list = CreateForm<TfrmUsers>(Application, users_);
  list->Show();

  const struct {
    QString name;
    std::string message;
  } cases[] = {
      {"Admin", "User already exists"},
      {"", "Field 'User Name' must have a value"},
  };
  // Both cases run the same course: OK is refused with one message, the window stays in insert
  // with the focus on the name, and Cancel then drops the row. The count at the end shows that
  // neither case stored anything.
  for (const auto& c : cases) {
    dialogs_.ClearLog();
    list->mnuNewClick(nullptr);
    TfrmUser* user = OpenUserWindow();
    ASSERT_NE(user, nullptr);
    uitest::Activate(user);
    // For the empty name the box is left untouched; the password typed next still makes the window
    // a changed one.
    if (!c.name.isEmpty()) TypeInto(user->txtUserName, c.name);
    TypeInto(user->txtPassword, "x");
    uitest::Click(user->btnOK);
    ASSERT_EQ(dialogs_.Messages().size(), 1u) << c.message;
    EXPECT_EQ(dialogs_.Messages()[0].text, c.message);
    EXPECT_EQ(OpenUserWindow(), user);  // still open, still editing
    EXPECT_EQ(user->tblUser->State(), dsInsert);
    EXPECT_TRUE(user->txtUserName->Focused());
    uitest::Click(user->btnCancel);
    Application->ProcessMessages();
    EXPECT_EQ(OpenUserWindow(), nullptr);
  }
  EXPECT_EQ(users_->RecordCount(), 1);
}

TEST_F(UsersTest, ClosingTheUserWindow) {
  AddUser("Admin", HashPassword("pw"), {"Security"});
  TfrmUsers* list = CreateForm<TfrmUsers>(Application, users_);
  list->Show();

  // Nothing typed: closes silently.
  list->mnuNewClick(nullptr);
  TfrmUser* user = OpenUserWindow();
  ASSERT_NE(user, nullptr);
  user->Close();
  Application->ProcessMessages();
  EXPECT_EQ(OpenUserWindow(), nullptr);
  EXPECT_TRUE(dialogs_.Log().empty());

  // Changes: Cancel keeps it open, No drops them, Yes saves.
  list->mnuNewClick(nullptr);
  user = OpenUserWindow();
  uitest::Activate(user);
  TypeInto(user->txtUserName, "Dave");
  dialogs_.AnswerMessage(mrCancel);
  user->Close();
  Application->ProcessMessages();
  // The same window must still be there, because the test goes on to close it with another answer.
  ASSERT_EQ(OpenUserWindow(), user);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "Do you want to save changes?");
  EXPECT_EQ(dialogs_.Messages()[0].buttons, mbYesNoCancel);
  EXPECT_EQ(dialogs_.Messages()[0].type, TMsgDlgType::mtWarning);
  dialogs_.AnswerMessage(mrNo);
  user->Close();
  Application->ProcessMessages();
  EXPECT_EQ(OpenUserWindow(), nullptr);
  // Read from the table itself, since a closed window alone does not show whether the row was
  // dropped.
  EXPECT_EQ(Stored("Dave", "UserName"), "(missing)");

  list->mnuNewClick(nullptr);
  user = OpenUserWindow();
  uitest::Activate(user);
  TypeInto(user->txtUserName, "Dave");
  dialogs_.AnswerMessage(mrYes);
  user->Close();
  Application->ProcessMessages();
  EXPECT_EQ(OpenUserWindow(), nullptr);
  EXPECT_EQ(Stored("Dave", "UserName"), "Dave");
  // No password was typed, and still the stored value has the hashed form and is not empty.
  EXPECT_TRUE(IsPasswordHash(Stored("Dave", "Password")));
}

TEST_F(UsersTest, SecurityWindowStaysOpenWithoutASecurityUserAndDeletesOnOK) {
  AddUser("Admin", HashPassword("pw"), {"Security"});
  AddUser("Bob", HashPassword("b"));
  TfrmUsers* list = CreateForm<TfrmUsers>(Application, users_);
  list->Show();
  // AddUser left the cursor on Bob, and the button deletes the current row.
  users_->Locate("UserName", Variant("Admin"), {});
  dialogs_.AnswerMessage(mrOk);
  uitest::Click(list->btnDelete);
  // Deleting the last user with the Security right is allowed while others remain. Only leaving
  // the window is refused, because Bob is left without that right.
  EXPECT_EQ(users_->RecordCount(), 1);
  EXPECT_EQ(dialogs_.Messages().at(0).text, "Delete 'Admin'?");

  dialogs_.ClearLog();
  list->Close();
  EXPECT_TRUE(list->Visible());
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, kNotAllowedExit);
}

// ---- The edit-error handler ---------------------------------------------------------------

TEST(EditErrorTest, OtherErrorsShowTheirMessageAndAPendingChangeIsNotPostedAgain) {
  uitest::EnsureApplication();
  ScriptedDialogs dialogs;
  TMemoryDataSet data;
  data.SetName("tblThings");
  data.FieldDefs().Add("Name", ftString, 20, false);
  data.Open();
  data.AppendRecord({Variant("a")});
  int posts = 0;
  // Counts the posts the handler causes. Leaving the edited row without cancelling first could
  // post the pending "b".
  data.BeforePost = [&](TDataSet*) { ++posts; };
  data.Edit();
  data.FieldByName("Name")->SetAsString("b");

  // Starts as daFail, so that the change to daAbort must come from the handler.
  TDataAction action = TDataAction::daFail;
  EMOVARIEngineError changed(8708, {}, 0, 0);
  EditError(&data, changed, action);
  EXPECT_EQ(action, TDataAction::daAbort);
  EXPECT_EQ(data.State(), dsBrowse);
  // The edit was cancelled and not saved: no post took place, and the field is back to "a".
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(data.FieldByName("Name")->AsString(), "a");

  EMOVARIEngineError other(9729, {}, 0, 0);
  EDatabaseError plain("Something failed");
  // The cast gives both pointers the same type, which the list in braces needs. The two errors
  // take the same path: their own message is shown as an error and the action is abort.
  for (EDatabaseError* e : {static_cast<EDatabaseError*>(&other), &plain}) {
    dialogs.ClearLog();
    action = TDataAction::daFail;
    EditError(&data, *e, action);
    EXPECT_EQ(action, TDataAction::daAbort);
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].text, e->Message());
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtError);
  }
}

void Signal(int fd, char c) {
  // Sends one byte as a turn mark. A failed assertion ends only this helper, not the test that
  // called it.
  ASSERT_EQ(write(fd, &c, 1), 1);
}
char Wait(int fd) {
  char c = 0;
  // Blocks until the other process sends its byte, and gives 0 when none could be read.
  return read(fd, &c, 1) == 1 ? c : 0;
}

// Both texts name the component, so each table using them has to be called "tblUsers".
constexpr char kLocked[] =
    "The 'tblUsers' record you are trying to edit or delete is currently locked. Do you want to "
    "try again?";
constexpr char kChanged[] =
    "A record you are trying to edit or delete on 'tblUsers' has been changed or deleted since "
    "last retrieved.\rData will now be refreshed.";

TEST_F(UsersTest, EditErrorBetweenTwoProcesses) {
  AddUser("Admin", HashPassword("pw"), {"Security"});
  // Closed before the fork so that the child does not inherit an open engine; each process then
  // opens its own, as two workstations would.
  CloseEngine();

  // One pipe for each direction. The parent sends 1 when it holds the record, 2 when it has let go
  // and 3 when it has changed the row; the child sends r while its question is up, c when it has
  // released its own edit, and its result at the end. Each side waits for the other's byte, so no
  // step depends on timing.
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Assertions that fail in the child would not reach the parent's test, so each check sets a bit
  // of its own and the sum is sent back: 6, for instance, means that checks 2 and 4 failed.
  if (pid == 0) {
    // The second workstation.
    int failures = 0;
    OpenEngine();
    // Limits the attempts on a locked record, so that the question comes up sooner.
    GetDefaultSession()->SetLockRetryCount(2);
    TMOVARITable* t = NewTable();
    t->SetName("tblUsers");
    t->OnEditError = EditError;
    t->Open();
    Wait(to_child[0]);  // the first workstation edits Admin
    // The answer No must end the edit with EAbort; success or another exception sets bit 1.
    dialogs_.AnswerMessage(mrNo);
    try {
      t->Edit();
      failures |= 1;
    } catch (const EAbort&) {
    } catch (...) {
      failures |= 1;
    }
    auto messages = dialogs_.Messages();
    if (messages.size() != 1 || messages[0].text != kLocked ||
        messages[0].type != TMsgDlgType::mtWarning || messages[0].buttons != mbYesNo) {
      failures |= 2;
    }
    if (t->State() != dsBrowse) failures |= 4;
    // Asked again: the other side lets go while the question is up; Yes.
    dialogs_.ClearLog();
    // Called while the question is on screen. It tells the parent to release the record and waits
    // until that is done, so the lock is gone by the time Yes tries again.
    dialogs_.OnShow = [&](const Shown&) {
      Signal(to_parent[1], 'r');
      Wait(to_child[0]);
    };
    dialogs_.AnswerMessage(mrYes);
    try {
      t->Edit();
    } catch (...) {
      failures |= 8;
    }
    // The handler must go before the next message, or that would send another r and wait for a
    // byte at the wrong step.
    dialogs_.OnShow = nullptr;
    if (t->State() != dsEdit || dialogs_.Messages().size() != 1) failures |= 16;
    // Releases the record before the signal, because the parent edits it as soon as it reads the
    // c.
    t->Cancel();
    Signal(to_parent[1], 'c');
    Wait(to_child[0]);  // the first workstation changed Admin
    dialogs_.ClearLog();
    try {
      // The row held here dates from before the parent's post, so the edit is refused with the
      // second text and the data is refreshed; the new GLHistory value is then visible.
      t->Edit();
      failures |= 32;
    } catch (const EAbort&) {
    } catch (...) {
      failures |= 32;
    }
    messages = dialogs_.Messages();
    if (messages.size() != 1 || messages[0].text != kChanged ||
        messages[0].type != TMsgDlgType::mtWarning || messages[0].buttons != mbOK) {
      failures |= 64;
    }
    if (t->FieldByName("GLHistory")->AsString() != "True") failures |= 128;  // refreshed
    const std::string result = std::to_string(failures) + "\n";
    (void)!write(to_parent[1], result.data(), result.size());
    // Leaves without destructors or TearDown, which would otherwise remove the folder the parent
    // still uses. The exit code is 0 even after failures, since the bits carry them.
    _exit(0);
  }
  OpenEngine();
  TMOVARITable* t = NewTable();
  t->Open();
  // The record must be held before the first signal, or the child would find it free.
  t->Edit();
  Signal(to_child[1], '1');
  EXPECT_EQ(Wait(to_parent[0]), 'r');  // the question is up again
  t->Cancel();
  Signal(to_child[1], '2');
  EXPECT_EQ(Wait(to_parent[0]), 'c');
  t->Edit();
  t->FieldByName("GLHistory")->SetAsBoolean(true);
  t->Post();
  Signal(to_child[1], '3');
  std::string result;
  // Reads the number digit by digit up to the line end. A result of "0" means that no bit was set.
  for (char c = Wait(to_parent[0]); c != 0 && c != '\n'; c = Wait(to_parent[0])) result += c;
  EXPECT_EQ(result, "0") << "failure bits";
  int status = 0;
  // Waits for the child to end before the folder is removed, and tells a normal exit from a crash.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace
}  // namespace kt7
