// The server configuration: its rules, and its file read back byte for byte.
#include "engine/server/server_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/core/data_engine.h"
#include "engine/server/data_server.h"
#include "engine/server/password_hash.h"
#include "engine/support/md5.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so no byte is translated. A file that cannot be opened gives an empty
// vector, which is why callers check the size before reading the version.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test its own folder and one configuration file path in it. Every object from Make
// works on that same file, so making a second one and loading it plays the part of a server
// restart.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests apart when several run at once; a
    // leftover folder of the same name is removed first.
    folder_ = fs::temp_directory_path() /
              ("kt7_config_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = (folder_ / "server.scf").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Sets the file name and password but loads nothing: the caller calls LoadFromFile, which needs
  // both. Log lines are kept as the kind, a space and the message, the form the tests compare
  // against.
  std::unique_ptr<TConfiguration> Make(std::string_view password = "secret") {
    auto config = std::make_unique<TConfiguration>(engine_);
    config->SetFileName(file_);
    config->SetPassword(password);
    config->OnLog = [this](uint8_t kind, const std::string& message) {
      log_.push_back(std::to_string(kind) + " " + message);
    };
    return config;
  }

  // An older file: version, then the body compressed and enciphered.
  void WriteRawFile(int64_t version, const std::vector<uint8_t>& body,
                    std::string_view password = "secret") {
    // The file is eight bytes of version in the clear, followed by the body. The body is
    // compressed first and then enciphered in place with a key made from the MD5 digest of the
    // password, so a reader has to undo the steps in the opposite order.
    std::vector<uint8_t> compressed;
    engine_.CompressBuffer(body.data(), body.size(), 9, compressed);
    const TMD5Digest digest = MD5DigestOfString(password);
    TCipherContext cipher = engine_.CryptoInit(digest.data(), digest.size());
    engine_.EncryptBuffer(cipher, compressed.data(), compressed.size());
    std::ofstream out(file_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&version), 8);
    out.write(reinterpret_cast<const char*>(compressed.data()),
              static_cast<std::streamsize>(compressed.size()));
  }

  TDataEngine engine_;
  fs::path folder_;
  std::string file_;
  std::vector<std::string> log_;
};

// Builds a configuration body field by field; each call returns the object so that fields can be
// chained in file order.
struct Body {
  std::vector<uint8_t> bytes;
  template <typename T>
  Body& Put(T value) {
    // Appends the value's bytes as they lie in memory, so the type named in the call fixes the
    // field's width: Put<uint16_t>(50) adds two bytes, Put<int32_t>(1) four. A wrong type would
    // shift every field after it.
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
    return *this;
  }
  Body& Text(std::string_view text) {
    // Text is a four-byte length and then the characters, without a terminator; an empty string is
    // just four zero bytes.
    Put<int32_t>(static_cast<int32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
};

TEST(ServerConfigFileName, IsFormedFromTheGivenName) {
  // Blanks around the name are trimmed and an empty name becomes qthost.scf. An .scf ending in any
  // case is written in lower case, while another extension is kept and .scf added after it.
  const struct {
    const char* given;
    const char* expected;
  } cases[] = {{"", "qthost.scf"},
               {"  ", "qthost.scf"},
               {"server.cfg", "server.cfg.scf"},
               {"SERVER.SCF", "SERVER.scf"},
               {" data\\main.scf ", "data\\main.scf"}};
  for (const auto& c : cases)
    EXPECT_EQ(TDataServer::ConfigFileName(c.given), c.expected) << c.given;
  // Only an .scf ending is replaced by .scb; any other name gets .scb appended.
  EXPECT_EQ(TConfiguration::BackupFileName("server.scf"), "server.scb");
  EXPECT_EQ(TConfiguration::BackupFileName("server.cfg"), "server.cfg.scb");
}

TEST_F(ConfigTest, MissingFileGivesTheDefaultsAndWritesNothing) {
  auto config = Make();
  // A missing file counts as success, unlike a damaged one, and leaves the built-in settings with
  // the single user Admin.
  ASSERT_TRUE(config->LoadFromFile());
  const TConfigSettings s = config->GetSettings();
  EXPECT_EQ(s.AllowedAddresses, std::vector<std::string>{"*"});
  EXPECT_TRUE(s.BlockedAddresses.empty());
  EXPECT_FALSE(s.DenyLogins);
  EXPECT_EQ(s.MaxConnections, 100);
  EXPECT_EQ(s.ConnectionTimeout, 300);
  EXPECT_EQ(s.DeadSessionInterval, 30);
  EXPECT_EQ(s.DeadSessionExpiry, 43200);
  EXPECT_EQ(s.MaxDeadSessions, 64);
  EXPECT_EQ(config->GetUserNames(), std::vector<std::string>{"Admin"});
  TConfigUser admin;
  ASSERT_TRUE(config->GetUser("Admin", admin));
  EXPECT_TRUE(admin.Administrator);
  EXPECT_EQ(admin.MaxConnections, 100);
  EXPECT_EQ(admin.Reserved, "Server Administrator");
  EXPECT_TRUE(config->CheckUserPassword("Admin", engine_.DefaultRemotePassword));
  // The defaults do not count as a change, so the SaveToFile call that follows has nothing to
  // write and creates no file.
  EXPECT_FALSE(config->Modified());
  config->SaveToFile();
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(log_.empty());
}

TEST_F(ConfigTest, CurrentFileRoundTripsEverything) {
  {
    // No SaveToFile call appears in this block: the changing calls write the file themselves. The
    // scope ends the first object before the file is examined and loaded by a second.
    auto config = Make();
    ASSERT_TRUE(config->LoadFromFile());
    TConfigSettings s = config->GetSettings();
    s.AllowedAddresses = {"10.*", "*"};
    s.BlockedAddresses = {"10.0.0.9"};
    s.DenyLogins = true;
    s.ConnectionTimeout = 7;
    s.TempDirectory = (folder_ / "tmp").string();
    config->SetSettings(s);
    ASSERT_TRUE(config->AddUser("Bob", "pw", 3, false, "a user"));
    bool failed = true;
    ASSERT_TRUE(config->AddDatabase("Sales", "the sales", (folder_ / "sales").string(), failed));
    ASSERT_TRUE(config->AddDatabaseUser("Sales", "B*", kRightRead | kRightUpdate));
    ASSERT_TRUE(config->AddProcedure("Close", "month end"));
    ASSERT_TRUE(config->AddProcedureUser("Close", "Bob", kRightExecute));
    TConfigEventData event;
    event.Description = "nightly";
    event.RunKind = 2;
    event.StartDate = 46000;
    event.StartTime = 0.25;
    // 70000 % 65536 is 4464, a value that fits the 16 bits the file gives the interval.
    event.Interval = 70000 % 65536;
    event.Weekdays = {1, 0, 1, 0, 1, 0, 1};
    event.Day = 33;
    event.OrdinalWeekday = 2;
    event.Months[11] = 1;
    ASSERT_TRUE(config->AddEvent("Backup", event));
    // The run starts at noon of day 46001, but completion records that day at the event's start
    // time: 46001 + 0.25 = 46001.25. Completion also clears Running, as the checks after reloading
    // show.
    ASSERT_TRUE(config->SetEventRunning("Backup", true, 46001.5));
    ASSERT_TRUE(config->SetEventCompleted("Backup"));
  }
  const std::vector<uint8_t> bytes = ReadFile(file_);
  ASSERT_GE(bytes.size(), 8u);
  int64_t version = 0;
  std::memcpy(&version, bytes.data(), 8);
  EXPECT_EQ(version, 42600);
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The mask keeps the nine permission bits; 0600 lets only the owning account read and write the
  // file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto config = Make();
  ASSERT_TRUE(config->LoadFromFile());
  const TConfigSettings s = config->GetSettings();
  EXPECT_EQ(s.AllowedAddresses, (std::vector<std::string>{"10.*", "*"}));
  EXPECT_EQ(s.BlockedAddresses, std::vector<std::string>{"10.0.0.9"});
  EXPECT_TRUE(s.DenyLogins);
  EXPECT_EQ(s.ConnectionTimeout, 7);
  EXPECT_EQ(config->GetUserNames(), (std::vector<std::string>{"Admin", "Bob"}));
  TConfigUser bob;
  // Names are looked up without regard to case, here and for "sales", "b*" and "backup" below,
  // although the user list still shows them as they were entered.
  ASSERT_TRUE(config->GetUser("bob", bob));
  EXPECT_EQ(bob.MaxConnections, 3);
  EXPECT_EQ(bob.Description, "a user");
  EXPECT_TRUE(config->CheckUserPassword("Bob", "pw"));
  std::string description, directory;
  ASSERT_TRUE(config->GetDatabase("sales", description, directory));
  EXPECT_EQ(description, "the sales");
  int32_t rights = 0;
  // The pattern itself is the entry's key here; nothing is matched against a user name.
  ASSERT_TRUE(config->GetDatabaseUser("Sales", "b*", rights));
  EXPECT_EQ(rights, kRightRead | kRightUpdate);
  ASSERT_TRUE(config->GetProcedure("Close", description));
  EXPECT_EQ(description, "month end");
  EXPECT_TRUE(config->CanExecuteProcedure("Bob", "Close"));
  TConfigEvent event;
  ASSERT_TRUE(config->GetEvent("backup", event));
  EXPECT_EQ(event.Description, "nightly");
  EXPECT_EQ(event.RunKind, 2);
  EXPECT_EQ(event.StartDate, 46000);
  EXPECT_EQ(event.StartTime, 0.25);
  EXPECT_EQ(event.Interval, 70000 % 65536);
  EXPECT_EQ(event.Weekdays, (std::array<uint8_t, 7>{1, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(event.Day, 33);
  EXPECT_EQ(event.OrdinalWeekday, 2);
  EXPECT_EQ(event.Months[11], 1);
  EXPECT_EQ(event.LastRun, 46001.25);
  EXPECT_FALSE(event.Running);
}

TEST_F(ConfigTest, BodyHoldsNoPlainPasswordAndEventIntervalTakesFourBytes) {
  auto config = Make();
  ASSERT_TRUE(config->LoadFromFile());
  ASSERT_TRUE(config->AddUser("Carol", "Tr0ub4dor&3", 1, false, ""));
  TConfigEventData event;
  // The two bytes differ, so the checks below also prove the order: 0x34, the low byte, comes
  // first.
  event.Interval = 0x1234;
  event.Weekdays = {7, 8, 0, 0, 0, 0, 0};
  ASSERT_TRUE(config->AddEvent("E", event));
  // This is the body before compression and enciphering. A search for the passwords in the
  // finished file would prove nothing.
  const std::vector<uint8_t> body = config->SaveToBuffer();
  const std::string text(body.begin(), body.end());
  EXPECT_EQ(text.find("Tr0ub4dor&3"), std::string::npos);
  EXPECT_EQ(text.find(engine_.DefaultRemotePassword), std::string::npos);
  // The event is the last record: ... interval u16, two weekday bytes, seven
  // weekday bytes, day, ordinal, twelve months, last run double.
  const size_t interval_at = body.size() - 8 - 12 - 2 - 7 - 4;
  // The offset counts back 4 + 7 + 2 + 12 + 8 = 33 bytes from the end. The interval uses the first
  // two bytes of its four-byte slot, and the other two repeat the first two weekday values, 7 and
  // 8. A reader must skip all four bytes to find the seven weekdays.
  EXPECT_EQ(body[interval_at], 0x34);
  EXPECT_EQ(body[interval_at + 1], 0x12);
  EXPECT_EQ(body[interval_at + 2], 7);
  EXPECT_EQ(body[interval_at + 3], 8);
}

TEST_F(ConfigTest, Layout40400ReadsWithoutProceduresAndSavesAsCurrent) {
  Body body;
  // One allowed address, "*", and no blocked ones; each list is a count followed by its texts.
  body.Put<int32_t>(1).Text("*").Put<int32_t>(0);
  // The first byte is DenyLogins and the 50 after it is MaxConnections, checked below.
  body.Put<uint8_t>(0).Put<uint16_t>(50).Put<uint16_t>(60).Put<uint16_t>(30).Put<uint16_t>(100);
  body.Put<uint16_t>(8).Text("/tmp");
  // A user without maximum connections, with an old plain password.
  body.Put<int32_t>(1).Text("Dave").Text("").Text("plain").Text("old").Put<uint8_t>(0);
  // A database without description, one entry.
  body.Put<int32_t>(1)
      .Text("Books")
      .Text("C:/data/books")
      .Put<int32_t>(1)
      .Text("*")
      .Put<int32_t>(1);
  // No procedure section; no events.
  body.Put<int32_t>(0);
  // The version given here decides how the body is read. Under 40400 the absent fields must not be
  // looked for, or everything after them would be misread.
  WriteRawFile(40400, body.bytes);

  auto config = Make();
  ASSERT_TRUE(config->LoadFromFile());
  EXPECT_TRUE(log_.empty());
  TConfigUser dave;
  ASSERT_TRUE(config->GetUser("Dave", dave));
  // Dave's record holds no connection limit; loading supplies 100.
  EXPECT_EQ(dave.MaxConnections, 100);
  EXPECT_TRUE(config->CheckUserPassword("Dave", "plain"));
  EXPECT_TRUE(config->GetProcedureNames("Dave", false).empty());
  EXPECT_EQ(config->GetSettings().MaxConnections, 50);
  std::string description, directory;
  ASSERT_TRUE(config->GetDatabase("Books", description, directory));
  EXPECT_EQ(description, "");
  // The plain password was hashed and both the file and its backup rewritten.
  for (const std::string& name : {file_, TConfiguration::BackupFileName(file_)}) {
    const std::vector<uint8_t> bytes = ReadFile(name);
    ASSERT_GE(bytes.size(), 8u) << name;
    int64_t version = 0;
    std::memcpy(&version, bytes.data(), 8);
    EXPECT_EQ(version, 42600) << name;
  }
  // Loads the rewritten file, now in the current layout: the old password still works, though what
  // is stored is a hash.
  auto again = Make();
  ASSERT_TRUE(again->LoadFromFile());
  EXPECT_TRUE(again->CheckUserPassword("Dave", "plain"));
  ASSERT_TRUE(again->GetUser("Dave", dave));
  EXPECT_TRUE(IsServerPasswordHash(dave.Password));
}

TEST_F(ConfigTest, UnreadableFileRefusesToStartAndStaysUntouched) {
  {
    auto config = Make();
    ASSERT_TRUE(config->LoadFromFile());
    ASSERT_TRUE(config->AddUser("Bob", "pw", 1, false, ""));
  }
  // Kept so that every case starts from the same good file and no damage carries over to the next.
  const std::vector<uint8_t> original = ReadFile(file_);
  const struct {
    const char* what;
    // Runs after the good file has been put back, and the password beside it is the one used to
    // load. The first case damages nothing and fails on the password alone.
    std::function<void()> damage;
    std::string password;
  } cases[] = {
      {"wrong password", [] {}, "other"},
      {"old layout",
       [&] {
         WriteRawFile(39999, {1, 2, 3});
       },
       "secret"},
      {"truncated body",
       [&] {
         Body body;
         // Promises 1000 addresses and then ends, so reading has to notice the end of the body and
         // not run past it.
         body.Put<int32_t>(1000);
         WriteRawFile(42600, body.bytes);
       },
       "secret"},
      {"text over 255",
       [&] {
         Body body;
         // The 300 characters are really there, so it is the 255 limit on a text that is broken,
         // not the length of the body.
         body.Put<int32_t>(1).Put<int32_t>(300);
         body.bytes.resize(body.bytes.size() + 300, 'x');
         WriteRawFile(42600, body.bytes);
       },
       "secret"},
      {"short file",
       [&] {
         std::ofstream out(file_, std::ios::binary);
         // Three bytes cannot even hold the eight-byte version.
         out << "abc";
       },
       "secret"},
  };
  for (const auto& c : cases) {
    {
      std::ofstream out(file_, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(original.data()),
                static_cast<std::streamsize>(original.size()));
    }
    c.damage();
    // Taken after the damage. Comparing again once the configuration object is gone shows that
    // neither the failed load nor its destruction wrote to the file.
    const std::vector<uint8_t> before = ReadFile(file_);
    log_.clear();
    {
      auto config = Make(c.password);
      EXPECT_FALSE(config->LoadFromFile()) << c.what;
      EXPECT_EQ(
          log_,
          std::vector<std::string>{"2 Configuration file corrupted or invalid, server not started"})
          << c.what;
      // A failed load must not leave usable accounts behind: Bob was in the good file but cannot
      // be verified.
      EXPECT_FALSE(config->CheckUserPassword("Bob", "pw")) << c.what;
    }
    EXPECT_EQ(ReadFile(file_), before) << c.what;
  }
}

TEST_F(ConfigTest, SaveKeepsThePreviousFileAsBackup) {
  auto config = Make();
  ASSERT_TRUE(config->LoadFromFile());
  ASSERT_TRUE(config->AddUser("A", "1", 1, false, ""));
  // The file as it stood with user A only. Saving user B has to move exactly these bytes into the
  // backup.
  const std::vector<uint8_t> first = ReadFile(file_);
  ASSERT_TRUE(config->AddUser("B", "2", 1, false, ""));
  EXPECT_EQ(ReadFile(TConfiguration::BackupFileName(file_)), first);
  // User names are unique regardless of case, so "b" collides with "B".
  EXPECT_FALSE(config->AddUser("b", "3", 1, false, ""));
  // A write that fails is logged; the change stands in memory.
  fs::remove(file_);
  // A directory standing at the file's path makes the next save fail. DeleteUser still returns
  // true, so its result says nothing about the disk; the log entry and Modified do.
  fs::create_directory(file_);
  ASSERT_TRUE(config->DeleteUser("A"));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("2 Server could not save configuration file to disk - ", 0), 0u);
  EXPECT_FALSE(config->IsAdminUser("A"));
  EXPECT_TRUE(config->Modified());
}

TEST_F(ConfigTest, Rules) {
  auto config = Make();
  ASSERT_TRUE(config->LoadFromFile());
  EXPECT_FALSE(config->AddUser("admin", "x", 1, false, ""));
  ASSERT_TRUE(config->AddUser("Zero", "z", 0, false, ""));
  ASSERT_TRUE(config->AddUser("One", "o", 1, false, ""));
  ASSERT_TRUE(config->AddUser("Bob", "b", 5, false, ""));
  ASSERT_TRUE(config->AddUser("Other", "o", 5, false, ""));
  const std::string& admin_password = engine_.DefaultRemotePassword;
  EXPECT_TRUE(config->CheckUserPassword("ADMIN", admin_password));
  // Only the user name ignores case. The password must match exactly, so neither the upper-case
  // form nor one with a trailing blank is accepted.
  std::string upper = admin_password;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(config->CheckUserPassword("ADMIN", upper));
  EXPECT_FALSE(config->CheckUserPassword("ADMIN", admin_password + " "));

  // A limit of 0 admits no connection at all. With a limit of 1 the second attempt fails, even
  // under the name "one", until RemoveUserConnection gives the place back.
  EXPECT_FALSE(config->AddUserConnection("Zero"));
  EXPECT_TRUE(config->AddUserConnection("One"));
  EXPECT_FALSE(config->AddUserConnection("one"));
  config->RemoveUserConnection("One");
  EXPECT_TRUE(config->AddUserConnection("One"));
  EXPECT_FALSE(config->AddUserConnection("Nobody"));

  // Starts as true so that the check after AddDatabase proves the call cleared it.
  bool failed = true;
  const std::string data = (folder_ / "x").string();
  std::string slashed = data;
  ASSERT_TRUE(config->AddDatabase("X", "", data + "/sub", failed));
  EXPECT_FALSE(failed);
  std::string description, directory;
  ASSERT_TRUE(config->GetDatabase("X", description, directory));
  // The directory is stored with backslashes whatever was given, yet the folder is created on disk
  // under the ordinary path.
  std::string expected = data + "\\sub";
  for (char& c : expected)
    if (c == '/') c = '\\';
  EXPECT_EQ(directory, expected);
  EXPECT_TRUE(fs::is_directory(data + "/sub"));
  // A directory that cannot be made leaves the list unchanged.
  { std::ofstream(folder_ / "file") << "x"; }
  // The parent of this path is a regular file, so the folder cannot be created.
  EXPECT_FALSE(config->AddDatabase("Y", "", (folder_ / "file" / "y").string(), failed));
  EXPECT_TRUE(failed);
  EXPECT_FALSE(config->GetDatabase("Y", description, directory));

  ASSERT_TRUE(config->AddDatabase("Shop", "", "", failed));
  ASSERT_TRUE(config->AddDatabaseUser("Shop", "Bob", kAllRights));
  ASSERT_TRUE(config->AddDatabaseUser("Shop", "*", kRightRead));
  // Bob matches both his own entry and "*", and the result is read only: the rights of matching
  // entries are not added together.
  EXPECT_EQ(config->GetDatabaseRights("Bob", "Shop"), kRightRead);
  ASSERT_TRUE(config->AddDatabase("Lib", "", "", failed));
  ASSERT_TRUE(config->AddDatabaseUser("Lib", "B*", kRightRead | kRightDelete));
  // The pattern B* covers "bob" in any case. Other matches nothing in Lib and gets 0, so the list
  // of names below shows only Shop, reached through "*".
  EXPECT_EQ(config->GetDatabaseRights("bob", "Lib"), kRightRead | kRightDelete);
  EXPECT_EQ(config->GetDatabaseRights("Other", "Lib"), 0);
  EXPECT_EQ(config->GetDatabaseNames("Other", true), std::vector<std::string>{"Shop"});

  // An administrator has all rights even to a database that does not exist, so rights alone do not
  // prove that there is one; asking for its directory does fail.
  EXPECT_EQ(config->GetDatabaseRights("Admin", "Unknown"), kAllRights);
  EXPECT_FALSE(config->GetDatabaseDirectory("Admin", "Unknown", directory));
  EXPECT_TRUE(config->GetDatabaseDirectory("Other", "Shop", directory));
  EXPECT_FALSE(config->GetDatabaseDirectory("Other", "Lib", directory));

  TConfigSettings s = config->GetSettings();
  s.AllowedAddresses = {"*"};
  s.BlockedAddresses = {"192.168.1.*"};
  config->SetSettings(s);
  // A blocked pattern wins over the "*" in the allowed list.
  EXPECT_FALSE(config->IsAddressAllowed("192.168.1.5"));
  EXPECT_TRUE(config->IsAddressAllowed("10.0.0.1"));
  // An empty allowed list admits nobody; it does not mean that there is no restriction.
  s.AllowedAddresses.clear();
  config->SetSettings(s);
  EXPECT_FALSE(config->IsAddressAllowed("10.0.0.1"));

  // A deleted user's entries stay and pass to a later user of that name.
  ASSERT_TRUE(config->DeleteUser("Bob"));
  int32_t rights = 0;
  EXPECT_TRUE(config->GetDatabaseUser("Shop", "Bob", rights));
  EXPECT_FALSE(config->DeleteUser("Bob"));
}

TEST_F(ConfigTest, SessionsGetAPrivateTemporaryFolder) {
  auto config = Make();
  ASSERT_TRUE(config->LoadFromFile());
  config->CheckTempDirectory();
  // Left at the shared system folder: a folder of this account's own.
  std::string own = config->EffectiveTempDirectory();
  ASSERT_FALSE(own.empty());
  // The path is in backslash form and ends with a separator. The loop below turns it into slashes
  // because stat needs a native path.
  EXPECT_EQ(own.back(), '\\');
  EXPECT_NE(own.find("qthost-" + std::to_string(::geteuid())), std::string::npos) << own;
  for (char& c : own)
    if (c == '\\') c = '/';
  struct stat info {};
  ASSERT_EQ(::stat(own.c_str(), &info), 0);
  // 0700 keeps other accounts out of the folder, and the effective user id in its name gives each
  // account its own.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A folder of the configuration's own is made and used as it is.
  TConfigSettings settings = config->GetSettings();
  // Neither level of this path exists yet, so CheckTempDirectory has to create both. It is called
  // again because the setting has changed.
  settings.TempDirectory = (folder_ / "scratch" / "deep").string();
  config->SetSettings(settings);
  config->CheckTempDirectory();
  EXPECT_TRUE(fs::is_directory(folder_ / "scratch" / "deep"));
  EXPECT_NE(config->EffectiveTempDirectory().find("scratch\\deep"), std::string::npos);
}

TEST_F(ConfigTest, PasswordDifferingOnlyInCaseKeepsTheKey) {
  {
    auto config = Make("Secret");
    ASSERT_TRUE(config->LoadFromFile());
    ASSERT_TRUE(config->AddUser("A", "1", 1, false, ""));
    // The new password differs only in case, so the key stays the same and the save that adds B
    // can still be read with "Secret". Had the key changed, the load below would fail as with a
    // wrong password. The three users are Admin, A and B.
    config->SetPassword("SECRET");
    ASSERT_TRUE(config->AddUser("B", "1", 1, false, ""));
  }
  auto config = Make("Secret");
  ASSERT_TRUE(config->LoadFromFile());
  EXPECT_EQ(config->GetUserNames().size(), 3u);
}

TEST(ServerPasswordHash, VerifiesOnlyTheSamePassword) {
  const std::string stored = HashServerPassword("pw", 1000);
  // A text in the configuration file may hold at most 255 characters, and the hash is stored as
  // one.
  EXPECT_LE(stored.size(), 255u);
  EXPECT_TRUE(IsServerPasswordHash(stored));
  EXPECT_TRUE(VerifyServerPassword("pw", stored));
  EXPECT_FALSE(VerifyServerPassword("PW", stored));
  // A stored value that is not in hash form never verifies, even when it equals the password.
  EXPECT_FALSE(VerifyServerPassword("pw", "pw"));
  EXPECT_NE(HashServerPassword("pw", 1000), stored);  // salted
  // The prefix alone is not enough: the number after it is zero, not a number, or too large for 32
  // bits, and the last two strings also stop short.
  for (const char* bad :
       {"$pbkdf2-sha256$0$00$00", "$pbkdf2-sha256$x$", "$pbkdf2-sha256$99999999999$"})
    EXPECT_FALSE(IsServerPasswordHash(bad)) << bad;
}

}  // namespace
}  // namespace kt7
