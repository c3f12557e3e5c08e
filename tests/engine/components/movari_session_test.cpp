/*
 * Runs the session component through its whole life: defaults, opening, live changes, remote
 * login, naming, prompts, database use counts and destruction. The tests share the engine
 * component the fixture obtains, and many use the default session that belongs to it, so engine
 * state is rebuilt for each test. A component session holds its settings while closed; opening it
 * creates a core session that receives them, and the tests compare the two sides through Core().
 * Failures are checked twice, first for the error raised and then for the state left behind, such
 * as session counts, names and databases.
 */
#include "engine/components/movari_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/core/remote_peer.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

using test::RaisedMessage;

// A fresh engine component and an empty folder (in the engine's path form).
class MOVARISessionTest : public test::ComponentFolderTest {
 protected:
  // path_ and folder_ name the same folder: path_ is the spelling the engine reports back, folder_
  // the one used for file system calls and for building other spellings.
  void SetUp() override {
    engine_ = GetEngineComponent();
    MakeFolder("kt7compsession");
  }
  // The two dialogs are static members and outlive any one session, so a lambda left in place
  // would answer prompts in later tests. The engine component is freed before the base class's
  // teardown runs.
  void TearDown() override {
    TMOVARISession::PasswordDialog = nullptr;
    TMOVARISession::RemoteLoginDialog = nullptr;
    FreeEngineComponent();
    ComponentFolderTest::TearDown();
  }

  // Borrowed from GetEngineComponent and given up through FreeEngineComponent, so tests never
  // delete it and must not use it after TearDown.
  TMOVARIEngine* engine_ = nullptr;
};

// The session is never opened here, so every value read or set lives in the component alone.
TEST_F(MOVARISessionTest, DefaultsAndValueRules) {
  TMOVARISession session;
  EXPECT_EQ(session.EngineVersion(), "4.26 Build 3");
  EXPECT_FALSE(session.Active());
  EXPECT_FALSE(session.AutoSessionName());
  EXPECT_FALSE(session.ForceBufferFlush());
  EXPECT_TRUE(session.KeepConnections);
  EXPECT_EQ(session.LockRetryCount(), 15);
  EXPECT_EQ(session.LockWaitTime(), 100);
  EXPECT_EQ(session.LockProtocol(), lpPessimistic);
  EXPECT_EQ(session.PrivateDir(), "");
  EXPECT_EQ(session.ProgressSteps(), 20);
  EXPECT_EQ(session.SessionName(), "");
  EXPECT_FALSE(session.StrictChangeDetection());
  EXPECT_EQ(session.SessionType(), stLocal);
  EXPECT_FALSE(session.RemoteEncryption());
  EXPECT_EQ(session.RemoteEncryptionPassword(), "pernokvault");
  EXPECT_EQ(session.RemoteCompression(), 0);
  EXPECT_EQ(session.RemoteHost(), "");
  EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.RemotePort(), 12005);
  EXPECT_EQ(session.RemoteService(), "");
  EXPECT_FALSE(session.RemoteTrace());
  EXPECT_EQ(session.RemoteUser(), "");
  EXPECT_EQ(session.RemotePassword(), "");
  EXPECT_EQ(session.RemoteTimeout(), 300);
  EXPECT_FALSE(session.RemotePing());
  EXPECT_EQ(session.RemotePingInterval(), 60);

  // Values that are too small are raised to the minimum instead of being refused: a timeout of 10
  // becomes 60, and a ping interval of 5 becomes 30.
  session.SetRemoteTimeout(10);
  EXPECT_EQ(session.RemoteTimeout(), 60);
  session.SetRemotePingInterval(5);
  EXPECT_EQ(session.RemotePingInterval(), 30);
  // Progress steps follow another rule: 150 is out of range and ignored, so the earlier 50 stays.
  // Setting 50 first, away from the default 20, shows that the old value is kept and not reset.
  session.SetProgressSteps(50);
  session.SetProgressSteps(150);
  EXPECT_EQ(session.ProgressSteps(), 50);
}

TEST_F(MOVARISessionTest, OpeningHandsTheSettingsToANewCoreSession) {
  TMOVARISession session;
  session.SetSessionName("mySession");
  session.SetLockRetryCount(3);
  session.SetLockProtocol(lpOptimistic);
  session.SetPrivateDir(path_);
  int startups = 0;
  // The sender must be the component itself, not its core session. The handler belongs to this
  // session alone, so the default session opening along the way does not add to the count.
  session.OnStartup = [&](TObject* sender) {
    EXPECT_EQ(sender, &session);
    ++startups;
  };
  session.SetActive(true);
  ASSERT_TRUE(session.Active());
  EXPECT_EQ(startups, 1);
  // Nothing in the test starts the engine; opening the session does it.
  EXPECT_TRUE(engine_->Active());
  EXPECT_TRUE(GetDefaultSession()->Active());  // the default session opens first
  TDataSession* core = session.Core();
  // rfind with position 0 can match only at the start, so this is a prefix test: the core name is
  // the component's name, an underscore and a further part that is not checked.
  EXPECT_EQ(core->SessionName.rfind("mySession_", 0), 0u);
  EXPECT_NE(core->SessionName, GetDefaultSession()->Core()->SessionName);
  EXPECT_EQ(core->LockRetryCount(), 3);
  EXPECT_EQ(core->LockProtocol(), lpOptimistic);
  // The core keeps the folder with a closing backslash, which the component's setter was not
  // given.
  EXPECT_EQ(core->PrivateDir(), path_ + "\\");
  EXPECT_EQ(core->SessionType(), stLocal);

  // Live settings reach the core at once; connection settings are refused.
  session.SetLockWaitTime(250);
  session.SetStrictChangeDetection(true);
  session.SetRemoteTimeout(90);
  EXPECT_EQ(core->LockWaitTime(), 250);
  EXPECT_TRUE(core->StrictChangeDetection());
  EXPECT_EQ(core->RemoteTimeout, 90);
  // 12005 is already the port, and setting an equal value passes even while active. Only a real
  // change, such as 12010 below, raises.
  session.SetRemotePort(12005);  // unchanged
  EXPECT_EQ(RaisedMessage([&] { session.SetRemotePort(12010); }),
            "Cannot perform this operation on an active session");
  EXPECT_THROW(session.SetSessionType(stRemote), EDatabaseError);
  EXPECT_THROW(session.SetSessionName("other"), EDatabaseError);

  // Taken while both this session and the default one are open, so closing this one must lower the
  // count by exactly one.
  const size_t sessions = engine_->Core().SessionCount();
  session.Close();
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(engine_->Core().SessionCount(), sessions - 1);
  // The same change that was refused while active is accepted once the session is closed.
  session.SetRemotePort(12010);
  EXPECT_EQ(session.RemotePort(), 12010);
}

// Covers three refusals: no session name, no server to connect to, and an engine type that rules
// out remote sessions.
TEST_F(MOVARISessionTest, FailedOpensLeaveTheSessionInactive) {
  TMOVARISession unnamed;
  EXPECT_EQ(RaisedMessage([&] { unnamed.SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(unnamed.Active());

  TMOVARISession remote;
  remote.SetSessionName("Remote");
  remote.SetSessionType(stRemote);
  remote.SetRemoteHost("localhost");
  remote.SetRemotePort(1);  // nothing listens there
  // Opening any session opens the default one first. Doing that before the count is taken keeps
  // the default session from hiding or imitating a leftover core session in the comparison below.
  GetDefaultSession()->Open();
  const size_t sessions = engine_->Core().SessionCount();
  try {
    remote.SetActive(true);
    // FAIL returns from the test without throwing, so the handler below cannot swallow it.
    FAIL() << "a remote session opened";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 11280u);
    EXPECT_EQ(e.ErrorRemoteName, "localhost");
  }
  EXPECT_FALSE(remote.Active());
  // An equal count means that the failed attempt left no core session registered in the engine.
  EXPECT_EQ(engine_->Core().SessionCount(), sessions);

  // The engine is stopped before its type changes. The session is still set to stRemote, and now
  // gets a plain message instead of the connection error above.
  engine_->SetActive(false);
  engine_->SetEngineType(etServer);
  EXPECT_EQ(RaisedMessage([&] { remote.SetActive(true); }),
            "Cannot activate a remote session with the server engine");
}

// Opening connects, logs in through OnRemoteLogin (asked only while the
// session opens) and sends the settings; closing logs out.
TEST_F(MOVARISessionTest, RemoteSessionLogsInThroughItsEventAndOutOnClose) {
  // The peer plays a server that refuses the first login, accepts the second, and then notes the
  // name of each request until Next returns a negative code. The logout gets no reply, so Close
  // has to finish without one.
  test::TScriptedPeer peer([](test::TPeerConnection& c) {
    if (!c.Accept() || !c.Expect(REQUEST_LOGIN)) return false;
    c.Reply(MOVARI_REMOTEINVLOGIN,
            [](TFrameWriter& w) { WriteErrorReply(w, {}, kEngineVersionNumber); });
    if (!c.AcceptLogin()) return false;
    for (int code; (code = c.Next()) >= 0;) {
      c.Note(std::string(RequestName(static_cast<uint16_t>(code))));
      if (code != REQUEST_LOGOUT) c.Reply(0);
    }
    return false;
  });
  GetDefaultSession()->Open();
  TMOVARISession remote;
  remote.SetSessionName("Remote");
  remote.SetSessionType(stRemote);
  remote.SetRemotePort(peer.Port());
  remote.SetRemoteUser("Admin");
  remote.SetRemotePassword("wrong");
  int asked = 0;
  // The stored user and password are tried first without asking. The handler runs only after the
  // peer refuses them, which is why it is called once for two logins.
  remote.OnRemoteLogin = [&](TObject*, std::string& user, std::string& password, bool& proceed) {
    ++asked;
    EXPECT_EQ(user, "");  // a refused login clears both
    user = "Admin";
    password = "right";
    proceed = true;
  };
  remote.SetActive(true);
  EXPECT_TRUE(remote.Active());
  EXPECT_TRUE(remote.Core()->LoggedIn());
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(remote.Core()->OnRemoteLogin);
  remote.SetLockRetryCount(3);  // live: sent again
  remote.Close();
  // The login exchange is missing because the peer handles it before it starts noting. The first
  // parameter request comes from opening, the second from the changed retry count, and the logout
  // from Close.
  EXPECT_EQ(peer.Finish(), (std::vector<std::string>{"REQUEST_SESSIONPARAMS",
                                                     "REQUEST_SESSIONPARAMS", "REQUEST_LOGOUT"}));
}

// Names are compared without regard to case, both when a duplicate is refused and when FindSession
// looks one up. The message quotes the spelling that was asked for, and a refused name leaves the
// old one, here empty, in place.
TEST_F(MOVARISessionTest, SessionNamesAreUnique) {
  TMOVARISession first;
  first.SetSessionName("Books");
  TMOVARISession second;
  EXPECT_EQ(RaisedMessage([&] { second.SetSessionName("BOOKS"); }),
            "Session name 'BOOKS' already exists");
  EXPECT_EQ(second.SessionName(), "");
  second.SetSessionName("Ledger");
  EXPECT_EQ(engine_->FindSession("ledger"), &second);
}

TEST_F(MOVARISessionTest, AutomaticSessionNames) {
  TComponent form;
  form.SetName("frmMain");
  auto* session = new TMOVARISession(&form);
  session->SetName("Session1");
  auto* database = new TMOVARIDatabase(&form);
  // The automatic name is the component's name, an underscore and a number. The database has the
  // same owner and takes the name over without being told, and so is bound to this session.
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->SessionName(), "Session1_1");
  EXPECT_EQ(database->SessionName(), "Session1_1");
  EXPECT_EQ(database->Session(), session);
  EXPECT_EQ(RaisedMessage([&] { session->SetSessionName("Mine"); }),
            "Cannot perform this operation on the active auto-session");
  // Renaming the component rebuilds the automatic name at once but keeps its number, so Session1_1
  // becomes Session2_1.
  session->SetName("Session2");
  EXPECT_EQ(session->SessionName(), "Session2_1");
  EXPECT_EQ(RaisedMessage([&] { new TMOVARISession(&form); }), "This auto-session already exists");

  // The number is the lowest free one; turning the name off releases it.
  TComponent other_form;
  auto* other = new TMOVARISession(&other_form);
  other->SetName("S");
  other->SetAutoSessionName(true);
  EXPECT_EQ(other->SessionName(), "S_2");
  session->SetAutoSessionName(false);
  // This session has no owner, so the test must delete it itself; those created with a form go
  // away with the form.
  auto* third = new TMOVARISession();
  third->SetName("T");
  third->SetAutoSessionName(true);
  EXPECT_EQ(third->SessionName(), "T_1");
  delete third;

  TComponent crowded;
  // The reverse of the earlier refusal: there a second session could not join an owner that had an
  // automatic one, here a session cannot turn automatic while its owner holds another.
  auto* a = new TMOVARISession(&crowded);
  new TMOVARISession(&crowded);
  EXPECT_EQ(RaisedMessage([&] { a->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");
}

TEST_F(MOVARISessionTest, PasswordsNeedAnActiveSession) {
  TMOVARISession* session = GetDefaultSession();
  EXPECT_EQ(RaisedMessage([&] { session->AddPassword("secret"); }),
            "Cannot perform this operation on an inactive session");
  EXPECT_THROW(session->RemoveAllPasswords(), EDatabaseError);
  TStringList names;
  EXPECT_THROW(session->GetRemoteDatabaseNames(names), EDatabaseError);
  EXPECT_THROW(session->StartServer(), EDatabaseError);

  session->Open();
  session->AddPassword("secret");
  EXPECT_TRUE(session->Core()->HasPassword("secret"));
  session->RemovePassword("secret");
  EXPECT_FALSE(session->Core()->HasPassword("secret"));
  // The stale entry shows that the call empties the list; with an empty list to begin with, a call
  // that did nothing would pass as well.
  names.Add("stale");
  session->GetRemoteDatabaseNames(names);
  EXPECT_EQ(names.Count(), 0);  // a local session offers none
}

TEST_F(MOVARISessionTest, PasswordAndLoginPrompts) {
  TMOVARISession* session = GetDefaultSession();
  session->Open();
  // Without a handler or a dialog the answer is no.
  EXPECT_FALSE(session->DoPassword());
  // Starts as true so that the false seen afterwards must have been written by the hook. The hook
  // is called on the core directly, as the component installs it there when it opens.
  bool proceed = true;
  session->Core()->OnPassword(*session->Core(), proceed);
  EXPECT_FALSE(proceed);

  // The dialog adds the password to the session itself; its return value only says whether to go
  // on.
  TMOVARISession::PasswordDialog = [](TMOVARISession& s) {
    s.AddPassword("from dialog");
    return true;
  };
  EXPECT_TRUE(session->DoPassword());
  EXPECT_TRUE(session->Core()->HasPassword("from dialog"));

  // The answer arrives as false, so a handler that leaves it alone refuses. The dialog installed
  // above would have said yes, which proves that it is not asked once a handler exists.
  session->OnPassword = [](TObject*, bool& again) { EXPECT_FALSE(again); };
  EXPECT_FALSE(session->DoPassword());  // the handler's answer wins

  // A server engine never shows a dialog.
  session->OnPassword = nullptr;
  // The password dialog stays installed through the switch to a server engine, so the refusal
  // below comes from the engine type and not from a lack of dialogs.
  session->Close();
  engine_->SetActive(false);
  engine_->SetEngineType(etServer);
  session->Open();
  EXPECT_FALSE(session->DoPassword());

  session->Core()->RemoteUser = "old";
  EXPECT_FALSE(session->DoRemoteLogin());
  // The engine is still of type etServer, yet this dialog is asked: the engine type holds back the
  // password dialog in DoPassword, not the login dialog in DoRemoteLogin.
  TMOVARISession::RemoteLoginDialog = [](std::string& user, std::string& password) {
    user = "clerk";
    password = "pw";
    return true;
  };
  EXPECT_TRUE(session->DoRemoteLogin());
  EXPECT_EQ(session->Core()->RemoteUser, "clerk");
  EXPECT_EQ(session->Core()->RemotePassword, "pw");
  // The handler starts from the user the dialog stored and takes precedence over that dialog. Its
  // user name is stored even though it refuses to go on, cut from 300 characters to 255.
  session->OnRemoteLogin = [](TObject*, std::string& user, std::string&, bool& again) {
    EXPECT_EQ(user, "clerk");
    user = std::string(300, 'u');
    again = false;
  };
  EXPECT_FALSE(session->DoRemoteLogin());
  EXPECT_EQ(session->Core()->RemoteUser, std::string(255, 'u'));
}

TEST_F(MOVARISessionTest, TemporaryDatabasesByUseCount) {
  TMOVARISession* session = GetDefaultSession();
  session->KeepConnections = false;
  TMOVARIDatabase* first = session->OpenDatabase(path_);
  // The same folder spelled with forward slashes and a closing slash must find the database
  // already open, raising its use count to 2 instead of creating another.
  TMOVARIDatabase* again = session->OpenDatabase(folder_.string() + "/");
  ASSERT_EQ(first, again);
  EXPECT_TRUE(first->Temporary());
  EXPECT_TRUE(first->Connected());
  EXPECT_EQ(first->UseCount(), 2);
  EXPECT_EQ(first->Directory(), path_);
  EXPECT_EQ(first->Owner(), session);
  EXPECT_EQ(first->Handle()->Path(), path_ + "\\");

  session->CloseDatabase(first);
  EXPECT_EQ(first->UseCount(), 1);
  EXPECT_EQ(session->FindDatabase(path_), first);
  // The count goes from 1 to 0 and, with KeepConnections off, the database is freed. The pointer
  // is dangling from here on, so the next checks search by path.
  session->CloseDatabase(first);
  EXPECT_EQ(session->FindDatabase(path_), nullptr);  // freed
  EXPECT_EQ(session->DatabaseCount(), 0);

  // With KeepConnections the temporary database stays until the session closes.
  session->KeepConnections = true;
  TMOVARIDatabase* kept = session->OpenDatabase("Memory");
  session->CloseDatabase(kept);
  EXPECT_EQ(kept->UseCount(), 0);
  EXPECT_TRUE(kept->Connected());
  EXPECT_TRUE(kept->Handle()->IsInMemory());

  // Has no owner and names no session, so it joins the default session when opened and must be
  // deleted by the test. Together with the kept database it makes two.
  auto* named = new TMOVARIDatabase();
  named->SetDatabaseName("Books");
  named->SetDirectory(folder_.string());
  named->Open();
  EXPECT_EQ(session->DatabaseCount(), 2);
  // Frees the kept database, so that pointer must not be used again. The named one is only
  // disconnected and stays listed with its session.
  session->Close();
  EXPECT_EQ(session->DatabaseCount(), 1);  // the temporary one is freed
  EXPECT_EQ(session->Databases(0), named);
  EXPECT_FALSE(named->Connected());
  delete named;
}

// Folders are told apart as the file system tells them: "Co" and "co" are
// two databases when both exist; a spelling missing on disk finds the one
// that exists.
TEST_F(MOVARISessionTest, PathNamedDatabasesOfFoldersDifferingInCaseAreTwo) {
  TMOVARISession* session = GetDefaultSession();
  session->KeepConnections = false;
  const std::string upper = path_ + "\\Co";
  const std::string lower = path_ + "\\co";
  std::filesystem::create_directory(folder_ / "Co");
  TMOVARIDatabase* co = session->OpenDatabase(upper);
  // Only Co exists on disk so far, so the spelling CO resolves to it; a closing backslash makes no
  // difference either.
  EXPECT_EQ(session->FindDatabase(path_ + "\\CO"), co);
  EXPECT_EQ(session->FindDatabase(upper + "\\"), co);

  // From here the test needs a file system that tells case apart. Once co exists, that spelling
  // means the new folder and no longer finds the open Co.
  std::filesystem::create_directory(folder_ / "co");
  EXPECT_EQ(session->FindDatabase(lower), nullptr);
  TMOVARIDatabase* other = session->OpenDatabase(lower);
  EXPECT_NE(other, co);
  EXPECT_EQ(other->Handle()->Path(), lower + "\\");
  EXPECT_EQ(co->Handle()->Path(), upper + "\\");
  EXPECT_EQ(session->FindDatabase(upper), co);
  EXPECT_EQ(session->FindDatabase(lower), other);
  session->CloseDatabase(other);
  session->CloseDatabase(co);
  EXPECT_EQ(session->DatabaseCount(), 0);
}

TEST_F(MOVARISessionTest, FailedOpenOfATemporaryDatabaseLeavesNothing) {
  // A damaged lock file that another handle holds open (so that it cannot
  // be made afresh) makes the folder fail to open.
  FILE* lock = std::fopen((folder_ / "movari.lck").c_str(), "wb");
  ASSERT_NE(lock, nullptr);
  std::fputs("xyz", lock);
  std::fclose(lock);
  const FileHandle held =
      OpenExistingFile((folder_ / "movari.lck").string(), false, false, false, false);
  ASSERT_NE(held, kNoFileHandle);
  TMOVARISession* session = GetDefaultSession();
  EXPECT_THROW(session->OpenDatabase(path_), EMOVARIEngineError);
  // The temporary database is created before its folder is opened, so a failed open has to take it
  // away again, or a later search by path would return a database that never connected.
  EXPECT_EQ(session->FindDatabase(path_), nullptr);
  EXPECT_EQ(session->DatabaseCount(), 0);
  CloseFileHandle(held);
}

TEST_F(MOVARISessionTest, DestroyingASessionUnbindsItsDatabases) {
  auto* session = new TMOVARISession();
  session->SetSessionName("Short");
  TComponent form;
  // Owned by the form and not by the session, so it outlives the session and can be checked after
  // the delete.
  auto* database = new TMOVARIDatabase(&form);
  database->SetSessionName("Short");
  database->SetDatabaseName("Books");
  database->SetDirectory(folder_.string());
  database->Open();
  EXPECT_EQ(database->Session(), session);
  delete session;
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(database->Session(), nullptr);
  // The name has to be cleared along with the pointer: an empty name is what lets the next Open
  // choose the default session, while Short would name a session that is gone.
  EXPECT_EQ(database->SessionName(), "");
  database->Open();  // falls back to the default session
  EXPECT_EQ(database->Session(), GetDefaultSession());
}

}  // namespace
}  // namespace kt7
