// The files a client's requests reach on a qthost process: who may write a
// file into a database's folder, what an export or a backup may write over,
// the server's own files, and table files that are links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/server/qthost_harness.h"
#include "engine/server/server_config.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/backup.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// Every file below the folder with its bytes; the host's own output aside.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder, so two snapshots taken at different times compare with
  // one ==, which catches an added file, a missing file and a changed byte alike.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The link test has to come with the regular-file test, because is_regular_file follows a link
    // and would let the target's bytes in under the link's name. Links are therefore absent from a
    // snapshot, and tests that plant one check it separately with is_symlink.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), folder).string();
    if (name == "stderr.txt") continue;
    files[name] = test::ReadText(entry.path());
  }
  return files;
}

// Starts a qthost process for each test and talks to it through sessions of an engine in the test
// process. Helpers record what they create in the vectors below, so a test body can let a request
// throw and leave the cleanup to TearDown.
class ServerFilesTest : public ::testing::Test {
 protected:
  // The order matters: the password file and the configuration must be on disk before the host
  // starts, and the table, backup and export are then made through the running host.
  void SetUp() override {
    folder_ = test::ScratchFolder("kt7files");
    { std::ofstream(folder_ / "writer.pw") << "wpw\n"; }
    // The default option replaces the mode, so whatever the umask gave becomes 0600, owner read
    // and write.
    fs::permissions(folder_ / "writer.pw", fs::perms::owner_read | fs::perms::owner_write);
    test::WriteServerConfig(
        folder_,
        [&](TConfiguration& config) {
          bool failed = false;
          config.AddUser("Boss", "pw", 100, true, "");
          // The database's folder is the very folder that holds the server's configuration,
          // settings and password file. That puts those files within reach of a plain file name in
          // a client's request, which the tests below depend on.
          config.AddDatabase("Books", "", folder_.string(), failed);
          // A clerk who may only read the books.
          config.AddUser("Clerk", "cpw", 10, false, "");
          config.AddDatabaseUser("Books", "Clerk", kRightRead);
        },
        30);
    // The writer comes from the settings file, with a password file.
    ASSERT_TRUE(host_.Start(folder_, "[Users]\nWriter = writer.pw; Books: read insert\n"))
        << host_.Stderr();
    boss_ = Open("Boss", "pw");
    Run(boss_, "CREATE TABLE Account (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    Run(boss_, "INSERT INTO Account (id, name) VALUES (1, 'Cash')");
    Run(boss_, "INSERT INTO Account (id, name) VALUES (2, 'Bank')");
    // nightly2.bkp and the in.txt exported next are the existing files that the tests try to write
    // over: one a backup, the other a text export.
    ASSERT_TRUE(Backup(*boss_, "nightly2.bkp", "Nightly", false, false, {"Account"}, 1));
    Run(boss_, "EXPORT TABLE Account TO \"in.txt\"");
  }
  // Statements go first because they were created on a directory, then each directory is closed
  // before the session that opened it is freed.
  void TearDown() override {
    for (TQueryStatement* statement : statements_) TQueryStatement::Free(statement);
    for (auto [session, directory] : sessions_) {
      session->CloseDirectory(directory, false);
      engine_.FreeSession(session);
    }
  }

  // Each call makes a session of its own with its own login, so opening the same user twice gives
  // two independent sessions. The session is kept in sessions_, and callers get just the directory
  // and must not close it.
  TDataDirectory* Open(const std::string& user, const std::string& password) {
    TDataSession* session = CreateSession(engine_);
    session->SetSessionType(stRemote);
    session->RemoteAddress = "127.0.0.1";
    session->RemotePort = host_.MainPort();
    session->RemoteUser = user;
    session->RemotePassword = password;
    session->Connect();
    session->Login();
    TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
    sessions_.emplace_back(session, directory);
    return directory;
  }
  TQueryStatement* Run(TDataDirectory* directory, const std::string& text) {
    TQueryStatement* statement = TQueryStatement::Create(directory);
    // Recorded before Prepare, so the statement is still freed in TearDown when Prepare or Execute
    // throws, as it does in the refused cases. The returned pointer stays usable until then, or
    // until a test frees and clears the list itself.
    statements_.push_back(statement);
    statement->Prepare(text);
    TStatementExecuteOptions options;
    TDataCursor* result = nullptr;
    std::string plan;
    statement->Execute(options, result, plan);
    return statement;
  }
  // Asks through boss_ whatever user the test is about, so the answer doesn't hang on that user's
  // rights. The details read from the backup are dropped and the result alone counts.
  bool BackupValid(const std::string& name) {
    std::string description;
    std::vector<std::string> tables;
    TDateTime time = 0;
    return BackupInfo(*boss_, name, description, tables, time);
  }
  // A cursor on Account, open, freed with the test.
  TDataCursor* Account(TDataDirectory* directory) {
    TDataCursor* cursor = TDataCursor::Create(directory);
    cursors_.push_back(cursor);
    cursor->SetTableName("Account");
    cursor->Open();
    return cursor;
  }
  // Transfers every field of the cursor, in the cursor's order, and leaves the other options at
  // their defaults. Export and import cases share it, with the file name as the one thing that
  // varies.
  static TDataCursor::TTextTransferOptions Text(const TDataCursor* cursor,
                                                const std::string& file) {
    TDataCursor::TTextTransferOptions options;
    options.FileName = file;
    options.Fields.assign(cursor->FieldDescriptors().begin(), cursor->FieldDescriptors().end());
    return options;
  }

  fs::path folder_;
  test::QtHost host_;
  TDataEngine engine_;
  // Each session is paired with the one directory opened on it, since TearDown needs both to close
  // them in order.
  std::vector<std::pair<TDataSession*, TDataDirectory*>> sessions_;
  // A test that frees these early must also clear the vector, or TearDown would free the same
  // statements a second time.
  std::vector<TQueryStatement*> statements_;
  std::vector<TDataCursor*> cursors_;
  // Opened in SetUp and owned through sessions_, like any other directory from Open.
  TDataDirectory* boss_ = nullptr;
};

// A user with the read right alone must get MOVARI_REMOTENOTAUTH from each request that would
// write, whether it comes as SQL, a cursor call or a backup call. The folder must also stay byte
// for byte as it was, since an error raised after the target had been truncated would be no
// protection.
TEST_F(ServerFilesTest, AReadOnlyUserWritesNoFileOnTheServer) {
  TDataDirectory* clerk = Open("Clerk", "cpw");
  // The reported case: a reader's export over the nightly backup.
  ASSERT_TRUE(BackupValid("nightly2.bkp"));
  EXPECT_EQ(test::CodeOf([&] { Run(clerk, "EXPORT TABLE Account TO \"nightly2.bkp\""); }),
            MOVARI_REMOTENOTAUTH);
  EXPECT_TRUE(BackupValid("nightly2.bkp"));

  // Every other request that would write a file, new or existing.
  TDataCursor* cursor = Account(clerk);
  // Taken after the clerk's cursor is open, so whatever opening the table does to the folder is
  // already part of the picture.
  const std::map<std::string, std::string> before = Snapshot(folder_);
  // The lambdas run later, in the loop. Several aim at qthost.ini or nightly2.bkp, which give a
  // writer MOVARI_OSEACCES in the next test. Here the expected code is still the one for missing
  // rights, so the user's rights have to be decided before the target file is looked at.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"SQL export to a new file", [&] { Run(clerk, "EXPORT TABLE Account TO \"x.txt\""); }},
      {"SQL export over an export", [&] { Run(clerk, "EXPORT TABLE Account TO \"in.txt\""); }},
      {"SQL export over the settings",
       [&] { Run(clerk, "EXPORT TABLE Account TO \"qthost.ini\""); }},
      {"SQL import", [&] { Run(clerk, "IMPORT TABLE Account FROM \"in.txt\""); }},
      {"export request", [&] { cursor->ExportTable(Text(cursor, "y.txt")); }},
      {"export request over the backup",
       [&] { cursor->ExportTable(Text(cursor, "nightly2.bkp")); }},
      {"import request", [&] { cursor->ImportTable(Text(cursor, "in.txt")); }},
      {"copy table", [&] { cursor->CopyTable("", "Copied", 0, true); }},
      {"save result",
       [&] {
         TQueryStatement* select = Run(clerk, "SELECT * FROM Account");
         select->SaveResult("", "Saved", 0);
       }},
      {"backup", [&] { Backup(*clerk, "r.bkp", "", false, false, {"Account"}, 1); }},
      {"backup over the backup",
       [&] { Backup(*clerk, "nightly2.bkp", "", false, false, {"Account"}, 1); }},
      {"restore", [&] { Restore(*clerk, "nightly2.bkp", {"Account"}, false, false); }},
      {"create table", [&] { Run(clerk, "CREATE TABLE Other (id INTEGER)"); }},
      {"insert", [&] { Run(clerk, "INSERT INTO Account (id, name) VALUES (9, 'Zed')"); }},
      {"empty table", [&] { Run(clerk, "EMPTY TABLE Account"); }},
      {"drop table", [&] { Run(clerk, "DROP TABLE Account"); }},
      {"create index", [&] { Run(clerk, "CREATE INDEX ByName ON Account (name)"); }},
  };
  for (const auto& [what, action] : cases)
    EXPECT_EQ(test::CodeOf(action), MOVARI_REMOTENOTAUTH) << what;
  // One comparison covers the whole run of cases: a difference says that some request wrote a
  // file, not which one. The per-case codes above narrow it down.
  EXPECT_EQ(Snapshot(folder_), before);
  EXPECT_TRUE(BackupValid("nightly2.bkp"));
}

// The writer's read and insert rights are enough to export, so what is refused here depends on the
// target file and not on the user. The code is accordingly MOVARI_OSEACCES instead of the one for
// missing rights.
TEST_F(ServerFilesTest, AWriterExportsButNeverOverABackupOrTheServersFiles) {
  TDataDirectory* writer = Open("Writer", "wpw");
  TDataCursor* cursor = Account(writer);
  // New exports, and an export over an export.
  Run(writer, "EXPORT TABLE Account TO \"out.txt\"");
  // The second run finds the first run's output in place and must replace it. The in.txt case
  // further on does the same with a file that another user exported.
  Run(writer, "EXPORT TABLE Account TO \"out.txt\"");
  cursor->ExportTable(Text(cursor, "out2.txt"));
  cursor->ExportTable(Text(cursor, "in.txt"));
  // Cash is the name in row 1 of Account, so finding it shows that table data reached the file.
  for (const char* file : {"out.txt", "out2.txt", "in.txt"})
    EXPECT_NE(test::ReadText(folder_ / file).find("Cash"), std::string::npos) << file;

  // Files of other kinds, and the server's own files under any name.
  { std::ofstream(folder_ / "data.bin", std::ios::binary) << std::string("\x01\x02\0\x03", 4); }
  // A hard link is the same file under a second name, here one with a harmless text extension.
  // Neither the name nor the extension gives it away, so the host has to recognise the file
  // itself. Unlike a symbolic link it does appear in snapshots.
  fs::create_hard_link(folder_ / "qthost.ini", folder_ / "notes.txt");
  const std::map<std::string, std::string> before = Snapshot(folder_);
  // MOVARI.LCK differs from movari.lck in case alone. On a case-sensitive file system it would be
  // a separate name, yet it must be refused too, and the later snapshot shows that no such file
  // was made.
  for (const char* file : {"nightly2.bkp", "data.bin", "qthost.scf", "qthost.ini", "notes.txt",
                           "writer.pw", "movari.lck", "MOVARI.LCK"}) {
    // Every target is tried by both routes, the SQL statement and the cursor's export request, so
    // a check placed in one of them alone would fail here.
    EXPECT_EQ(
        test::CodeOf([&] { Run(writer, std::string("EXPORT TABLE Account TO \"") + file + "\""); }),
        MOVARI_OSEACCES)
        << file;
    EXPECT_EQ(test::CodeOf([&] { cursor->ExportTable(Text(cursor, file)); }), MOVARI_OSEACCES)
        << file;
  }
  // Reading the server's files would hand out their secrets.
  for (const char* file : {"qthost.ini", "notes.txt", "writer.pw"})
    EXPECT_EQ(test::CodeOf(
                  [&] { Run(writer, std::string("IMPORT TABLE Account FROM \"") + file + "\""); }),
              MOVARI_OSEACCES)
        << file;
  // A backup goes over a backup only.
  for (const char* file : {"out.txt", "data.bin", "qthost.ini", "writer.pw"})
    EXPECT_EQ(test::CodeOf([&] { Backup(*boss_, file, "", false, false, {"Account"}, 1); }),
              MOVARI_OSEACCES)
        << file;
  // Covers the refused exports, imports and backups together, none of which may have touched the
  // folder.
  EXPECT_EQ(Snapshot(folder_), before);
  EXPECT_TRUE(BackupValid("nightly2.bkp"));
  // The counterpart to the refusals: the same call with the same user goes through when the target
  // is a backup, so the refusals above came from the kind of file.
  EXPECT_TRUE(Backup(*boss_, "nightly2.bkp", "Again", false, false, {"Account"}, 1));
  EXPECT_TRUE(BackupValid("nightly2.bkp"));
}

TEST_F(ServerFilesTest, AFileNoLongerTheServersIsAnyoneElses) {
  // The configuration is saved by a rename, so its old node is freed and may
  // come back as a client's new file: what counts is the server's files now.
  TDataDirectory* writer = Open("Writer", "wpw");
  TDataCursor* cursor = Account(writer);
  // A rename keeps the node, so was.txt is now the file the host had as its configuration, and the
  // copy gives qthost.scf a new node. Truncating was.txt below changes its text but not its node.
  fs::rename(folder_ / "qthost.scf", folder_ / "was.txt");
  fs::copy_file(folder_ / "was.txt", folder_ / "qthost.scf");
  { std::ofstream(folder_ / "was.txt", std::ios::trunc) << "a client's own text\n"; }
  // A host that remembered the configuration's node from its start would refuse this export. The
  // check after it covers the other half: the new qthost.scf must be protected although it didn't
  // exist when the host started.
  Run(writer, "EXPORT TABLE Account TO \"was.txt\"");
  EXPECT_NE(test::ReadText(folder_ / "was.txt").find("Cash"), std::string::npos);
  EXPECT_EQ(test::CodeOf([&] { cursor->ExportTable(Text(cursor, "qthost.scf")); }),
            MOVARI_OSEACCES);
}

// A table whose files are links must be refused by every route that reads, changes, renames,
// deletes or backs it up, even for the user who created it. Otherwise a link in the folder would
// carry requests to files outside it.
TEST_F(ServerFilesTest, TableFilesThatAreLinksAreRefused) {
  // A table whose files were moved out of the folder and linked back.
  Run(boss_, "CREATE TABLE LinkTab (id INTEGER, PRIMARY KEY (id))");
  Run(boss_, "INSERT INTO LinkTab (id) VALUES (1)");
  Run(boss_, "CREATE TABLE Plain (id INTEGER)");
  for (TQueryStatement* statement : statements_) TQueryStatement::Free(statement);
  // The statements are freed before the files are moved, so none of them still has the tables in
  // use, and the list is emptied so that TearDown doesn't free them again.
  statements_.clear();
  // A sibling of the test folder is outside the database but normally on the same file system,
  // which the renames below need. Removing it first clears anything left by an interrupted run.
  const fs::path outside = folder_.parent_path() / (folder_.filename().string() + "_outside");
  fs::remove_all(outside);
  fs::create_directories(outside);
  for (const auto& entry : fs::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    // The dot is part of the prefix, so LinkTab.dat matches while a table whose name merely starts
    // with LinkTab would not.
    if (name.rfind("LinkTab.", 0) != 0) continue;
    fs::rename(entry.path(), outside / name);
    fs::create_symlink(outside / name, entry.path());
  }
  // Without this the cases below could run against an ordinary table and prove nothing about
  // links.
  ASSERT_TRUE(fs::is_symlink(folder_ / "LinkTab.dat"));
  const std::map<std::string, std::string> outside_before = Snapshot(outside);

  TDataCursor* cursor = TDataCursor::Create(boss_);
  cursors_.push_back(cursor);
  // The cursor is shared by several cases, so each one starts by closing it and setting the name
  // and modes afresh. Nothing a previous case left behind carries over.
  const auto named = [&](const char* table) {
    cursor->Close();
    cursor->SetTableName(table);
    cursor->Exclusive = true;
    cursor->ReadOnly = false;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"select", [&] { Run(boss_, "SELECT * FROM LinkTab"); }},
      {"insert", [&] { Run(boss_, "INSERT INTO LinkTab (id) VALUES (5)"); }},
      {"sub-query",
       [&] { Run(boss_, "SELECT * FROM Plain WHERE id IN (SELECT id FROM LinkTab)"); }},
      {"drop", [&] { Run(boss_, "DROP TABLE LinkTab"); }},
      {"rename", [&] { Run(boss_, "RENAME TABLE LinkTab TO Moved"); }},
      {"open",
       [&] {
         named("LinkTab");
         cursor->Open();
       }},
      {"open in other case",
       [&] {
         // The expected code is that of a link, not of a missing table, so the spelling in
         // capitals has to lead to the files of LinkTab before the check is made.
         named("LINKTAB");
         cursor->Open();
       }},
      {"create over it",
       [&] {
         named("LinkTab");
         const std::vector<TFieldDescriptor> fields = {test::Field("Code", kFieldString, 10)};
         TCreateTableParams params;
         params.Fields = fields;
         // Replacement is asked for, so an existing table can't be the reason for the refusal.
         params.ReplaceExisting = true;
         cursor->CreateTable(params);
       }},
      {"rename it",
       [&] {
         named("LinkTab");
         cursor->RenameTable("Moved");
       }},
      {"rename onto it",
       [&] {
         // Here the source is an ordinary table and the link sits at the destination, so checking
         // the source's files alone isn't enough. Plain.dat must still be there afterwards.
         named("Plain");
         cursor->RenameTable("LinkTab");
       }},
      {"delete it",
       [&] {
         named("LinkTab");
         cursor->DeleteTable();
       }},
      {"back it up", [&] { Backup(*boss_, "l.bkp", "", false, false, {"LinkTab"}, 1); }},
  };
  // The cases follow one another on the same files. A drop, rename or delete that went through
  // would take the table away from the cases after it.
  for (const auto& [what, action] : cases) EXPECT_EQ(test::CodeOf(action), MOVARI_OSEACCES) << what;
  EXPECT_EQ(Snapshot(outside), outside_before);
  // Snapshots skip links, so the link has to be checked by itself: a refusal must not remove it or
  // put a regular file in its place.
  EXPECT_TRUE(fs::is_symlink(folder_ / "LinkTab.dat"));
  EXPECT_TRUE(fs::exists(folder_ / "Plain.dat"));
  fs::remove_all(outside);
}

TEST_F(ServerFilesTest, NoStatementThatMakesATableWritesThroughALink) {
  // Each statement that makes or replaces a table's files, aimed at a name
  // one of whose files is a link: dangling out of the folder, to a file out
  // of it, or to another table's file within it. Each is refused before any
  // file is made or changed, here or where the link points.
  for (TQueryStatement* statement : statements_) TQueryStatement::Free(statement);
  // Emptied before the select below, whose result must stay alive through every round because the
  // save case stores it again and again.
  statements_.clear();
  const fs::path outside = folder_.parent_path() / (folder_.filename().string() + "_away");
  fs::remove_all(outside);
  fs::create_directories(outside);
  { std::ofstream(outside / "kept.bin") << "twenty-two bytes kept\n"; }
  TQueryStatement* source = Run(boss_, "SELECT * FROM Account");
  TDataCursor* account = Account(boss_);

  const std::vector<std::pair<const char*, std::function<void()>>> statements = {
      {"CREATE TABLE", [&] { Run(boss_, "CREATE TABLE Target (id INTEGER, PRIMARY KEY (id))"); }},
      {"SELECT INTO", [&] { Run(boss_, "SELECT * INTO Target FROM Account"); }},
      {"save result", [&] { source->SaveResult("", "Target", 0); }},
      {"copy table", [&] { account->CopyTable("", "Target", 0, true); }},
      {"create over it",
       [&] {
         TDataCursor* cursor = TDataCursor::Create(boss_);
         cursors_.push_back(cursor);
         cursor->SetTableName("Target");
         cursor->Exclusive = true;
         const std::vector<TFieldDescriptor> fields = {test::Field("Code", kFieldString, 10)};
         TCreateTableParams params;
         params.Fields = fields;
         // With replacement allowed, a file already under the name is no ground for refusal, which
         // leaves the link as the reason.
         params.ReplaceExisting = true;
         cursor->CreateTable(params);
       }},
  };
  // The empty path marks the case whose target depends on the extension: the loop turns it into
  // Account.dat for Target.dat and Account.idx for Target.idx.
  const std::vector<std::pair<const char*, fs::path>> targets = {
      {"dangling outside", outside / "made.bin"},
      {"file outside", outside / "kept.bin"},
      {"table inside", fs::path()},  // the same file of Account
  };
  // Two extensions, three targets and five statements make 30 rounds, each with one planted link.
  // Linking the index file alone matters because a check of the data file would find nothing wrong
  // there.
  for (const char* extension : {".dat", ".idx"}) {
    for (const auto& [where, target] : targets) {
      for (const auto& [what, action] : statements) {
        const fs::path link = folder_ / (std::string("Target") + extension);
        fs::create_symlink(target.empty() ? folder_ / (std::string("Account") + extension) : target,
                           link);
        // Taken after the link is planted, which doesn't show in it. A sibling file such as
        // Target.idx made before the refusal, a write through to Account, or a made.bin created
        // outside would each show up as a difference.
        const auto inside_before = Snapshot(folder_);
        const auto outside_before = Snapshot(outside);
        EXPECT_EQ(test::CodeOf(action), MOVARI_OSEACCES)
            << what << ", " << extension << " " << where;
        EXPECT_EQ(Snapshot(folder_), inside_before) << what << ", " << extension << " " << where;
        EXPECT_EQ(Snapshot(outside), outside_before) << what << ", " << extension << " " << where;
        EXPECT_TRUE(fs::is_symlink(link)) << what << ", " << extension << " " << where;
        // Removes the link itself and leaves its target alone. The loop below clears any Target
        // file a failed round left, so the next round starts from a free name; removing a missing
        // file is no error.
        fs::remove(link);
        for (const char* other : {".dat", ".idx", ".blb"})
          fs::remove(folder_ / (std::string("Target") + other));
      }
    }
  }
  // The name, free of links, takes the statements again.
  Run(boss_, "SELECT * INTO Target FROM Account");
  // symlink_status doesn't follow links, so this holds for a real file and not for a link to one.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / "Target.dat")));
  fs::remove_all(outside);
}

// Each lock the clerk asks for must fail with the code for missing rights and leave nothing
// behind, which an update by another user checks after every attempt.
TEST_F(ServerFilesTest, AReaderTakesNoLockThatStopsWriters) {
  // The clerk may only read: a table lock, an exclusive open or a record
  // lock of theirs would keep the writers out all the same.
  TDataDirectory* clerk = Open("Clerk", "cpw");
  TDataCursor* held = Account(clerk);
  std::vector<uint8_t> record(static_cast<size_t>(held->GetRecordSize()));
  // Reading the first record gives the cursor a current record, which the record lock case needs.
  held->SetToBegin();
  ASSERT_EQ(held->GetNextRecord(record.data()), kReadOK);
  const std::vector<std::pair<const char*, std::function<void()>>> locks = {
      {"table lock", [&] { held->LockTable(); }},
      {"record lock", [&] { held->GetCurrentRecord(record.data(), true); }},
      {"exclusive open",
       [&] {
         // From a session of the clerk's that has no cursor on the table.
         TDataCursor* cursor = TDataCursor::Create(Open("Clerk", "cpw"));
         cursors_.push_back(cursor);
         cursor->SetTableName("Account");
         cursor->Exclusive = true;
         cursor->Open();
       }},
  };
  int changes = 0;
  for (const auto& [what, lock] : locks) {
    EXPECT_EQ(test::CodeOf(lock), MOVARI_REMOTENOTAUTH) << what;
    // The counter makes the names Till 1, Till 2 and Till 3, so every update really changes the
    // row. One affected row means that no lock of the clerk's stood in the way.
    const TQueryStatement* update = Run(
        boss_, "UPDATE Account SET name = 'Till " + std::to_string(++changes) + "' WHERE id = 1");
    EXPECT_EQ(update->RowsAffected, 1) << what;
  }
  // Reading goes on as before, and a writer still takes the table lock.
  held->SetToBegin();
  EXPECT_EQ(held->GetNextRecord(record.data()), kReadOK);
  TDataDirectory* writer = Open("Writer", "wpw");
  TDataCursor* locker = Account(writer);
  // The writer has read and insert rights, so the refusals above turn on the right to write and
  // not on locking as such.
  locker->LockTable();
  locker->UnlockTable();
}

}  // namespace
}  // namespace kt7
