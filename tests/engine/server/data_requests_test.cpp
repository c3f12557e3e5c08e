// The data requests of a server in-process, driven by a real remote session
// over loopback: databases, cursors, records and rights, and the checks on
// the handles, table names and file names a client sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/core/data_session.h"
#include "engine/server/data_server.h"
#include "engine/server/procedure_params.h"
#include "engine/server/qthost_harness.h"
#include "engine/server/server_handles.h"
#include "engine/storage/backup.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/items_table_support.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// Field numbers count from 1 in the table's own order: the header block test reads the descriptors
// back as ID, Name, Memo. They go straight to PutField and GetField, and kName also names the
// column of the ByName index, so a change to the Items table has to be followed here.
constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;

// Runs a TDataServer in the test process and lets sessions of a second engine, or raw frame
// clients, talk to it over loopback. Both sides look at the same temporary folder, so a test can
// check on disk what a request did or left alone.
class DataRequestsTest : public test::StorageFolderTest {
 protected:
  // The table is made locally, through the fixture's own directory object, before there is a
  // server. That object is released again before StartServer, so from then on the server is what
  // works on the folder, not a local handle beside it.
  void SetUp() override {
    MakeFolder("kt7datareq");
    Tune(engine_, session_);
    OpenDirectory();
    // Twenty records with the IDs 1 to 20. The counts and end positions throughout the tests are
    // worked out from this, such as 5 records for ID > 15 or 3 records left from number 17 on.
    test::CreateItemsTable(directory_.get(), 20, {test::Index("ByName", {kName})});
    directory_.reset();

    server_engine_.IsServer = true;
    TServerSettings settings = server_engine_.DefaultServerSettings();
    settings.ServerConfigFileName = (folder_ / "server").string();
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The real
    // number is known from MainPort() once the server has started, and that is what the clients
    // connect to.
    settings.ServerMainPort = 0;
    server_ = std::make_unique<TDataServer>(server_engine_, settings);
    TConfiguration& config = server_->Configuration();
    bool failed = false;
    ASSERT_TRUE(config.AddDatabase("Books", "", folder_.string(), failed));
    // Hidden points at the same folder as Books. When Reader is refused Hidden, the reason can
    // therefore only be the missing right, not a folder or table that is absent.
    ASSERT_TRUE(config.AddDatabase("Hidden", "", folder_.string(), failed));
    // Boss gets no entry for a database or procedure below and still opens and changes everything
    // in Books; the true passed here is what sets him apart from Reader, who has just the rights
    // listed after it.
    ASSERT_TRUE(config.AddUser("Boss", "pw", 5, true, ""));
    ASSERT_TRUE(config.AddUser("Reader", "pw", 5, false, ""));
    ASSERT_TRUE(config.AddDatabaseUser("Books", "Reader", kRightRead));
    ASSERT_TRUE(config.AddProcedure("Double", ""));
    // Secret exists but is given to nobody, so that its refusal can be compared with that of a
    // procedure that does not exist at all.
    ASSERT_TRUE(config.AddProcedure("Secret", ""));
    ASSERT_TRUE(config.AddProcedureUser("Double", "Reader", kRightExecute));
    server_->StartServer();
  }
  // The sessions go first, while the server can still answer them; then the server, so that it has
  // let go of the files when the base class does its own teardown. A test that stopped early at a
  // failed assertion is cleaned up the same way.
  void TearDown() override {
    for (TDataSession* session : clients_) client_engine_.FreeSession(session);
    server_.reset();
    StorageFolderTest::TearDown();
  }

  // Every call makes a new connection and a new session, so two calls with the same user give two
  // independent sessions on the server. The password is always "pw", and address, user and
  // password have to be in place before Connect and Login. The session stays in clients_ for
  // TearDown to free; callers do not free it.
  TDataSession* Login(const std::string& user) {
    TDataSession* session = CreateSession(client_engine_);
    clients_.push_back(session);
    session->SetSessionType(stRemote);
    session->RemoteAddress = "127.0.0.1";
    session->RemotePort = server_->MainPort();
    session->RemoteUser = user;
    session->RemotePassword = "pw";
    session->Connect();
    session->Login();
    return session;
  }
  // The cursor comes back open and standing before the first record, so the first GetNextRecord
  // gives ID 1. The caller gives it back with TDataCursor::Free before closing the directory.
  static TDataCursor* OpenItems(TDataDirectory* directory) {
    TDataCursor* cursor = TDataCursor::Create(directory);
    cursor->SetTableName("Items");
    cursor->Open();
    return cursor;
  }
  // The null flag is fetched because GetField wants somewhere to put it, but it is not looked at.
  // Use this for records that have an ID.
  static int32_t IdOf(TDataCursor& cursor, const uint8_t* record) {
    bool is_null = true;
    int32_t id = 0;
    cursor.GetField(kID, record, is_null, &id);
    return id;
  }

  // Server and clients have an engine each, so they share no state but the folder and the socket.
  // server_ is declared after its engine and is thus destroyed before it, even if TearDown did not
  // reset it.
  TDataEngine server_engine_;
  TDataEngine client_engine_;
  std::unique_ptr<TDataServer> server_;
  std::vector<TDataSession*> clients_;
};

// With read-ahead the server's cursor is further on than the record the client is looking at. This
// follows a change, an append and a delete through two cursors to show that each lands on the
// record the client means.
TEST_F(DataRequestsTest, RemoteCursorReadsAheadWritesAndComesBackToTheClientsRecord) {
  TDataSession* session = Login("Boss");
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = OpenItems(directory);
  EXPECT_EQ(cursor->GetRecordCount(), 20);
  // One request now fetches up to ten records. After the three reads below the client is at record
  // 3 while the server's cursor has already gone on to record 10.
  cursor->RemoteReadSize = 10;
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  for (int32_t id = 1; id <= 3; ++id) {
    ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
    EXPECT_EQ(IdOf(*cursor, record.data()), id);
  }
  // The server read ten records ahead; the change goes to record 3.
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), kReadOK);
  EXPECT_EQ(IdOf(*cursor, record.data()), 3);
  cursor->PutField(kName, record.data(), false, false, std::string("changed").c_str());
  // ModifyRecord comes after a GetCurrentRecord with true as its second argument, here as in the
  // other tests. That read also brings the server back to the client's record before anything is
  // written.
  cursor->ModifyRecord(record.data());
  // A second cursor sees the write; an append and a delete count.
  TDataCursor* other = OpenItems(directory);
  // Locate takes a span of 16-bit field numbers, so the int constant needs a variable of that type
  // whose address can be given.
  const int16_t name_field = kName;
  std::vector<uint8_t> values(record.size());
  other->PutField(kName, values.data(), false, false, std::string("changed").c_str());
  // Just one record carries the name "changed", so the ID found tells where the write went. Had
  // the server used its own read-ahead position, this would find 10 and not 3.
  ASSERT_TRUE(other->Locate(std::span(&name_field, 1), record.data(), 0, false, values.data()));
  EXPECT_EQ(IdOf(*other, record.data()), 3);
  std::vector<uint8_t> fresh(record.size());
  const int32_t id = 99;
  other->PutField(kID, fresh.data(), false, false, &id);
  // The buffer is zeroed apart from the ID, which leaves the null flags of Name and Memo at 0. The
  // record is appended with an ID of 99, above all the others.
  other->AppendRecord(fresh.data());
  other->SetToBegin();
  ASSERT_EQ(other->GetNextRecord(record.data()), kReadOK);
  // The first record from the beginning is ID 1, so this takes away an old record and not the one
  // just appended.
  other->DeleteRecord(record.data());
  cursor->Refresh();
  // 20 + 1 - 1 is 20 again, a count that would also come out if neither request had done anything.
  // The check for ID 99 at the end of the table settles that.
  EXPECT_EQ(cursor->GetRecordCount(), 20);
  // Past the end of the block: three groups and the end.
  cursor->SetToEnd();
  ASSERT_EQ(cursor->GetPriorRecord(record.data()), kReadOK);
  EXPECT_EQ(IdOf(*cursor, record.data()), 99);
  TDataCursor::Free(other);
  TDataCursor::Free(cursor);
  session->CloseDirectory(directory, false);
}

// Reader has the read right on Books and nothing else. The test checks what he sees listed, what
// he can open, and that single-record writes are turned down with the table unchanged.
TEST_F(DataRequestsTest, RightsAndDatabasesFollowTheUser) {
  TDataSession* reader = Login("Reader");
  std::vector<std::string> names;
  reader->GetDatabaseNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Books"});
  // A database the user may not read does not exist for him.
  EXPECT_EQ(test::CodeOf([&] { reader->OpenDirectory("Hidden", "", false, false, false); }),
            MOVARI_REMOTENODB);
  TDataDirectory* directory = reader->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = OpenItems(directory);
  // Without any right to change records the table comes read-only.
  EXPECT_TRUE(cursor->ReadOnly);
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  const int32_t id = 50;
  cursor->PutField(kID, record.data(), false, false, &id);
  // ReadOnly is set, and still the single-record calls raise MOVARI_REMOTENOTAUTH. The block calls
  // behave differently under the same flag: they mark their slots with MOVARI_OSEACCES, as the
  // next test shows.
  EXPECT_EQ(test::CodeOf([&] { cursor->AppendRecord(record.data()); }), MOVARI_REMOTENOTAUTH);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(test::CodeOf([&] { cursor->DeleteRecord(record.data()); }), MOVARI_REMOTENOTAUTH);
  cursor->Refresh();
  // An error code alone would not prove that nothing was written. The count is fetched anew after
  // the refused append and the refused delete and must still be 20.
  EXPECT_EQ(cursor->GetRecordCount(), 20);
  TDataCursor::Free(cursor);
  reader->CloseDirectory(directory, false);
}

// The block requests write as surely as the single-record ones: a user
// with only the read right is refused each of them by the server (even from
// a client that ignores the read-only flag), and by our own client before
// it sends anything.
TEST_F(DataRequestsTest, ReadOnlyUserCannotWriteThroughRecordBlocks) {
  // Each of the three block writes is tried twice: first with ReadOnly set, where the client marks
  // the slots itself, then with the flag cleared, where the request reaches the server. At the end
  // another user checks the table.
  TDataSession* reader = Login("Reader");
  TDataDirectory* directory = reader->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = OpenItems(directory);
  ASSERT_TRUE(cursor->ReadOnly);
  const size_t size = static_cast<size_t>(cursor->GetRecordSize());
  const size_t mark = static_cast<size_t>(cursor->GetBookmarkSize());
  std::vector<uint8_t> records(2 * size);
  std::vector<uint8_t> marks(2 * mark);
  int32_t count = 2;
  ASSERT_EQ(cursor->ReadFirstRecordBlock(count, records.data(), marks.data()), kReadOK);
  ASSERT_EQ(count, 2);
  // A copy of record 1 as it was, held against what Boss reads at the end. The range is the first
  // slot alone, since the buffer holds two records.
  const std::vector<uint8_t> first_record(records.begin(), records.begin() + size);
  // New values for every field: ID 77, a name, an empty memo.
  TDataCursor::TRecordBlockValues values;
  for (int field = 1; field <= cursor->GetFieldCount(); ++field) {
    const TFieldDescriptor& d = cursor->GetFieldDesc(field);
    const size_t at = values.block.size();
    // A value is its data plus one byte for the null flag, so the ID takes 4 + 1 = 5 bytes, and a
    // BLOB value takes 9. The position is kept as an index because resize may move the storage,
    // which would leave a pointer dangling.
    values.block.resize(at + (d.DataType == kFieldBlob ? 9 : d.DataSize + 1u), 0);
    if (field == kID) {
      const int32_t id = 77;
      // The flag byte 1 says that the field has a value; the four bytes of the number follow it.
      // The new bytes are zero from resize, so the other fields need no writing.
      values.block[at] = 1;
      std::memcpy(values.block.data() + at + 1, &id, sizeof id);
    }
  }
  // BLOB contents travel beside the value block, one entry for each BLOB field. The table has one,
  // the memo, so one empty entry belongs here.
  values.blobs.emplace_back();
  // After a block write the slot of a record holds its outcome: a mark in the first byte and an
  // error code in the next four. The code is copied out with memcpy because it sits at an odd
  // offset.
  auto outcome = [&](const uint8_t* record) {
    int32_t code = 0;
    std::memcpy(&code, record + 1, sizeof code);
    return std::pair<int, int32_t>(record[0], code);
  };
  enum Op { kAdd, kUpdate, kDelete };
  // Works on copies, because a block write overwrites the slots with outcomes. Without them the
  // second and third operation would start from marks and codes instead of the records and
  // bookmarks that were read.
  auto run = [&](Op op, int32_t& done) {
    std::vector<uint8_t> slots = records;
    std::vector<uint8_t> bookmarks = marks;
    if (op == kAdd) cursor->AddRecordBlock(done, values, bookmarks.data(), slots.data());
    if (op == kUpdate) cursor->UpdateRecordBlock(done, values, bookmarks.data(), slots.data());
    if (op == kDelete) cursor->DeleteRecordBlock(2, done, bookmarks.data(), slots.data());
    return slots;
  };
  for (const Op op : {kAdd, kUpdate, kDelete}) {
    SCOPED_TRACE(static_cast<int>(op));
    // Starting from -1 makes the check for 0 mean something: the call itself has to have set the
    // number of records done.
    int32_t done = -1;
    const std::vector<uint8_t> slots = run(op, done);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(outcome(slots.data()), std::make_pair(2, int32_t{MOVARI_OSEACCES}));
    // The delete was given two records, so both slots must carry the same refusal. For the add and
    // the update the first slot is what is checked.
    if (op == kDelete) {
      EXPECT_EQ(outcome(slots.data() + size), outcome(slots.data()));
    }
    // A client that does not honour the flag meets the server's check.
    cursor->ReadOnly = false;
    // The server's refusal covers the whole request and arrives as a raised error, not as a mark
    // in the slots.
    EXPECT_EQ(test::CodeOf([&] { run(op, done); }), MOVARI_REMOTENOTAUTH);
    // Put back for the next operation of the loop, whose first half depends on the client stopping
    // the write itself.
    cursor->ReadOnly = true;
  }
  // The table is checked through a new session of another user, so the answer comes from the
  // server and not from anything Reader's cursor may still hold.
  TDataSession* boss = Login("Boss");
  TDataDirectory* boss_directory = boss->OpenDirectory("Books", "", false, false, false);
  TDataCursor* check = OpenItems(boss_directory);
  EXPECT_EQ(check->GetRecordCount(), 20);
  std::vector<uint8_t> record(size);
  ASSERT_EQ(check->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(IdOf(*check, record.data()), 1);
  // The record header is left out on both sides; the comparison is about the field data. If an
  // update had gone through, the ID here would be 77.
  EXPECT_TRUE(std::equal(record.begin() + kRecordHeaderSize, record.end(),
                         first_record.begin() + kRecordHeaderSize));
  TDataCursor::Free(check);
  boss->CloseDirectory(boss_directory, false);
  TDataCursor::Free(cursor);
  reader->CloseDirectory(directory, false);
}

// Covers what a block call hands back: the count, which is both the number asked for and the
// number delivered, the padding after it, and the outcome of each record when one of a block can
// no longer be deleted.
TEST_F(DataRequestsTest, RecordBlocksComeWholeAndMarkEachRecord) {
  TDataSession* session = Login("Boss");
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = OpenItems(directory);
  const size_t size = static_cast<size_t>(cursor->GetRecordSize());
  const size_t mark = static_cast<size_t>(cursor->GetBookmarkSize());
  // Filled with 0xFF so that the zeros found later in the unused slots must have been put there by
  // the call.
  std::vector<uint8_t> records(50 * size, 0xFF);
  std::vector<uint8_t> marks(50 * mark, 0xFF);
  int32_t count = 50;
  // Fifty asked, twenty there: the result is the end of the table, 8706, although twenty records
  // did arrive. A caller has to look at count as well as at the result, or he would throw away the
  // last block.
  EXPECT_EQ(cursor->ReadFirstRecordBlock(count, records.data(), marks.data()), 8706);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(IdOf(*cursor, records.data() + 19 * size), 20);
  // The slots past the count arrive zeroed.
  EXPECT_TRUE(
      std::all_of(records.begin() + 20 * size, records.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(
      std::all_of(marks.begin() + 20 * mark, marks.end(), [](uint8_t b) { return b == 0; }));
  count = 5;
  // The block before ran into the end, so nothing follows: the same result, now with a count of 0.
  EXPECT_EQ(cursor->ReadNextRecordBlock(count, records.data(), marks.data()), 8706);
  EXPECT_EQ(count, 0);

  // Records 1 to 3 as a block, record 2 deleted meanwhile by another session.
  count = 3;
  // The three records asked for are all there, so this is kReadOK and the end is not reported.
  // Their bookmarks are what the block delete below works from.
  ASSERT_EQ(cursor->ReadFirstRecordBlock(count, records.data(), marks.data()), kReadOK);
  TDataSession* other_session = Login("Boss");
  TDataDirectory* other_directory = other_session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* other = OpenItems(other_directory);
  std::vector<uint8_t> record(size);
  // Bookmarks lie one after the other, so the second one starts at mark. It was read by one
  // session and positions a cursor of another, which is what lets the test remove exactly record
  // 2.
  other->SetToBookmark(std::span(marks.data() + mark, mark), false, false);
  ASSERT_EQ(other->GetCurrentRecord(record.data(), false), kReadOK);
  other->DeleteRecord(record.data());
  int32_t done = 0;
  cursor->DeleteRecordBlock(3, done, marks.data(), records.data());
  // Records 1 and 3 are deleted and record 2 was gone already. A record that fails does not stop
  // the ones after it in the block.
  EXPECT_EQ(done, 2);
  EXPECT_EQ(records[size], 1);
  int32_t code = 0;
  std::memcpy(&code, records.data() + size + 1, 4);
  // The missing record is reported in its own slot, the second, which starts at size. The mark
  // takes the first byte and the code the four after it.
  EXPECT_EQ(code, 8708);
  EXPECT_EQ(records[0], 1);
  EXPECT_EQ(records[2 * size], 1);
  cursor->Refresh();
  // One record deleted by the other session and two by the block leave 20 - 1 - 2 = 17.
  EXPECT_EQ(cursor->GetRecordCount(), 17);
  TDataCursor::Free(other);
  other_session->CloseDirectory(other_directory, false);
  TDataCursor::Free(cursor);
  session->CloseDirectory(directory, false);
}

// A filter callback that gets the raw record, so it has to find the ID by its place: ID is the
// first field and begins right after the record header. The null flag is stepped over without a
// look, which is enough for a table where the records have IDs.
bool KeepEven(void*, int32_t, const uint8_t* record, int32_t) {
  int32_t id = 0;
  std::memcpy(&id, record + kRecordHeaderSize + 1, sizeof id);  // after the null flag
  return id % 2 == 0;
}

// Checks that a memo written through one cursor is read back by another, and that an expression
// filter and a callback filter both narrow what the server returns, alone and together.
TEST_F(DataRequestsTest, BlobsAndFiltersLiveOnTheServer) {
  TDataSession* session = Login("Boss");
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = OpenItems(directory);
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(test::GetBlob(cursor, record, kMemo), "");
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), kReadOK);
  test::SetBlob(cursor, record, kMemo, "a memo of some length");
  cursor->ModifyRecord(record.data());
  // A fresh cursor, so that the memo has to come from the server and not from what the writing
  // cursor has in hand.
  TDataCursor* reader = OpenItems(directory);
  ASSERT_EQ(reader->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(test::GetBlob(reader, record, kMemo), "a memo of some length");

  TFilter* filter =
      reader->AddFilter(nullptr, "ID > 15", false, false, false, false, nullptr, false, nullptr);
  reader->ActivateFilter(filter);
  // ID > 15 leaves 16, 17, 18, 19 and 20.
  EXPECT_EQ(reader->GetRecordCount(), 5);
  reader->SetToBegin();
  ASSERT_EQ(reader->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(IdOf(*reader, record.data()), 16);
  // The server asks this side about each record of a callback filter.
  TFilter* callback =
      reader->AddFilter(nullptr, {}, false, false, false, true, &KeepEven, false, nullptr);
  // The first filter stays active, and a record must pass both. Even numbers alone would begin at
  // 2; with ID > 15 as well the first is 16 and the next 18, 17 being dropped by the callback.
  reader->ActivateFilter(callback);
  reader->SetToBegin();
  ASSERT_EQ(reader->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(IdOf(*reader, record.data()), 16);
  ASSERT_EQ(reader->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(IdOf(*reader, record.data()), 18);
  // Passing null drops all filters of the cursor, not one in particular, so the full count of 20
  // is back.
  reader->DropFilter(nullptr);
  EXPECT_EQ(reader->GetRecordCount(), 20);
  TDataCursor::Free(reader);
  TDataCursor::Free(cursor);
  session->CloseDirectory(directory, false);
}

// A memo field in the raw record is a reference to a chain of blocks, and a client could send back
// any number there. The test swaps in another record's reference and expects the server to refuse
// it, for a change as well as for an append.
TEST_F(DataRequestsTest, ARecordTakesNoOtherRecordsBlockChain) {
  TDataSession* session = Login("Boss");
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = OpenItems(directory);
  const size_t size = static_cast<size_t>(cursor->GetRecordSize());
  std::vector<uint8_t> first(size);
  std::vector<uint8_t> second(size);
  // Gives records 1 and 2 a memo each. The read after ModifyRecord matters: the reference has to
  // be the one stored with the record, and that is what the buffer must hold for the steps below.
  for (std::vector<uint8_t>* record : {&first, &second}) {
    ASSERT_EQ(cursor->GetNextRecord(record->data()), kReadOK);
    ASSERT_EQ(cursor->GetCurrentRecord(record->data(), true), kReadOK);
    test::SetBlob(cursor, *record, kMemo, record == &first ? "first memo" : "second memo");
    cursor->ModifyRecord(record->data());
    ASSERT_EQ(cursor->GetCurrentRecord(record->data(), false), kReadOK);
  }
  // The memo's block reference sits after the field's null flag.
  const size_t slot = cursor->GetFieldDesc(kMemo).Offset + 1;
  int32_t theirs = 0;
  std::memcpy(&theirs, second.data() + slot, sizeof theirs);
  // A reference above 0 shows that record 2 really has a chain. With 0 the forged records would
  // name nothing and the refusals would not be tested.
  ASSERT_GT(theirs, 0);

  // Changing record 1 to name record 2's chain, or appending a record that
  // names it: refused, nothing written.
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(first.data()), kReadOK);
  ASSERT_EQ(cursor->GetCurrentRecord(first.data(), true), kReadOK);
  // The forgery is made in a copy. The untouched buffer still holds record 1 with its own
  // reference and is used for the rightful change further down.
  std::vector<uint8_t> forged = first;
  std::memcpy(forged.data() + slot, &theirs, sizeof theirs);
  EXPECT_EQ(test::CodeOf([&] { cursor->ModifyRecord(forged.data()); }), MOVARI_REMOTEINVREQUEST);
  std::vector<uint8_t> fresh(size);
  const int32_t id = 77;
  cursor->PutField(kID, fresh.data(), false, false, &id);
  std::memcpy(fresh.data() + slot, &theirs, sizeof theirs);
  // Sets the memo's null flag to 1, meaning that there is a value, so that the record claims the
  // chain and does not merely have stray bytes in an empty field.
  fresh[slot - 1] = 1;
  EXPECT_EQ(test::CodeOf([&] { cursor->AppendRecord(fresh.data()); }), MOVARI_REMOTEINVREQUEST);
  // The record's own chain goes back with it.
  cursor->PutField(kName, first.data(), false, false, std::string("renamed").c_str());
  // The refused change did not end the editing of record 1: the same record can be sent again
  // without reading it anew, this time with its own chain and a new name.
  cursor->ModifyRecord(first.data());

  TDataCursor* reader = OpenItems(directory);
  // Still 20, so the refused append with ID 77 left no record behind. The two memos read next show
  // that neither chain was changed or mixed up.
  EXPECT_EQ(reader->GetRecordCount(), 20);
  std::vector<uint8_t> record(size);
  ASSERT_EQ(reader->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(test::GetBlob(reader, record, kMemo), "first memo");
  ASSERT_EQ(reader->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(test::GetBlob(reader, record, kMemo), "second memo");
  TDataCursor::Free(reader);
  TDataCursor::Free(cursor);
  session->CloseDirectory(directory, false);
}

// Boss creates, renames and backs up tables; then Reader tries to drop, empty and back up, and
// what he was refused is checked to be still in place.
TEST_F(DataRequestsTest, TablesAreMaintainedWithTheirRights) {
  TDataSession* session = Login("Boss");
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = TDataCursor::Create(directory);
  const std::vector<TFieldDescriptor> fields = {test::Field("Code", kFieldString, 10)};
  const std::vector<std::string> none;
  // No list of stop words and an empty list are different things: a null pointer gets the 22
  // default words, an empty vector gets none.
  const struct {
    const char* table;
    const std::vector<std::string>* words;
    size_t expected;
  } cases[] = {{"Defaults", nullptr, 22}, {"Bare", &none, 0}};
  for (const auto& c : cases) {
    // One cursor serves both tables. It is closed at the end of each round because a cursor has to
    // be given its table name before it is opened.
    cursor->SetTableName(c.table);
    cursor->Exclusive = true;
    TCreateTableParams params;
    params.Fields = fields;
    params.StopWords = c.words;
    cursor->CreateTable(params);
    cursor->Open();
    EXPECT_EQ(cursor->GetTextIndexStopWords().size(), c.expected) << c.table;
    cursor->Close();
  }
  cursor->SetTableName("Bare");
  cursor->RenameTable("Plain");
  EXPECT_TRUE(fs::exists(folder_ / "Plain.dat"));
  // Backups stay within the database's folder.
  EXPECT_TRUE(Backup(*directory, "month.bkp", "Month end", false, false, {"Items"}, 1));
  EXPECT_TRUE(fs::exists(folder_ / "month.bkp"));
  // The first two names lead out of the folder, one by a step up and one by an absolute path. The
  // third stays inside but is the file of a table, which a backup must not write over.
  for (const char* name : {"../month.bkp", "/tmp/month.bkp", "Items.dat"})
    EXPECT_EQ(test::CodeOf([&] { Backup(*directory, name, "", false, false, {"Items"}, 1); }),
              MOVARI_OSEACCES)
        << name;
  // The name with the step up would have landed here. Its absence shows that the refusal came
  // before any file was created.
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "month.bkp"));
  TDataCursor::Free(cursor);
  session->CloseDirectory(directory, false);

  // A reader may neither drop nor empty a table: it stays as it was.
  TDataSession* reader = Login("Reader");
  TDataDirectory* books = reader->OpenDirectory("Books", "", false, false, false);
  TDataCursor* stray = TDataCursor::Create(books);
  stray->SetTableName("Plain");
  EXPECT_EQ(test::CodeOf([&] { stray->DeleteTable(); }), MOVARI_REMOTENOTAUTH);
  EXPECT_TRUE(fs::exists(folder_ / "Plain.dat"));
  stray->SetTableName("Items");
  // Set so that Reader asks for emptying the table in the same exclusive way Boss used for
  // creating one; what is left to refuse him is the right.
  stray->Exclusive = true;
  EXPECT_EQ(test::CodeOf([&] { stray->EmptyTable(); }), MOVARI_REMOTENOTAUTH);
  stray->Exclusive = false;
  // Backups need the backup right, their information the restore right.
  EXPECT_EQ(test::CodeOf([&] { Backup(*books, "r.bkp", "", false, false, {"Items"}, 1); }),
            MOVARI_REMOTENOTAUTH);
  std::string description;
  std::vector<std::string> tables;
  TDateTime time = 0;
  // Boss made month.bkp above, so the file is there and readable. The code therefore speaks of the
  // missing right and not of a missing file.
  EXPECT_EQ(test::CodeOf([&] { BackupInfo(*books, "month.bkp", description, tables, time); }),
            MOVARI_REMOTENOTAUTH);
  TDataCursor::Free(stray);
  stray = OpenItems(books);
  EXPECT_EQ(stray->GetRecordCount(), 20);
  TDataCursor::Free(stray);
  reader->CloseDirectory(books, false);
}

// Key searches and ranges use the ID key, with a whole record buffer carrying the key value. Both
// leave their mark on the server's cursor: its position after a search and its limits after
// SetRange.
TEST_F(DataRequestsTest, KeySearchesAndRangesRunOnTheServersCursor) {
  TDataSession* session = Login("Boss");
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = OpenItems(directory);
  std::vector<uint8_t> values(static_cast<size_t>(cursor->GetRecordSize()));
  std::vector<uint8_t> record(values.size());
  // Puts the ID in the one shared buffer and returns its address. A second call overwrites the
  // first value, so two keys cannot be held at the same time through this.
  const auto with_id = [&](int32_t id) {
    cursor->PutField(kID, values.data(), false, false, &id);
    return values.data();
  };
  EXPECT_TRUE(cursor->FindKey(false, with_id(7), record.data(), 0, false, 0));
  EXPECT_EQ(IdOf(*cursor, record.data()), 7);
  // The search leaves the cursor on record 7, not just a copy of it in the buffer, so reading on
  // gives 8.
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(IdOf(*cursor, record.data()), 8);
  // Without a record buffer the call just tells whether the key is there. The IDs end at 20, so 70
  // is not found.
  EXPECT_FALSE(cursor->FindKey(false, with_id(70), nullptr, 0, false, 0));
  // SetRange takes the start and the end at once, so the end needs a buffer of its own and cannot
  // come from with_id.
  std::vector<uint8_t> end(values.size());
  const int32_t last = 9;
  cursor->PutField(kID, end.data(), false, false, &last);
  cursor->SetRange(false, with_id(5), 0, end.data(), 0);
  // Both ends belong to the range: 5, 6, 7, 8 and 9.
  EXPECT_EQ(cursor->GetRecordCount(), 5);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
  EXPECT_EQ(IdOf(*cursor, record.data()), 5);
  cursor->ResetRange();
  EXPECT_EQ(cursor->GetRecordCount(), 20);
  TDataCursor::Free(cursor);
  session->CloseDirectory(directory, false);
}

// The state block: logical, physical, visible, next record, auto-increment,
// update time, record count, bookmark, BOF, EOF.
struct TState {
  // Record number and bookmark are kept because the tests compare the one and send back the other.
  // The rest of the block is read past.
  int32_t logical = 0;
  std::string bookmark;
  // All ten parts have to be consumed, in this order, or whatever follows the state in the reply
  // would be read from the wrong place. That is one number, six items, the bookmark and two bytes.
  void Read(TFrameReader& in) {
    logical = in.ReadInt32();
    for (int i = 0; i < 6; ++i) in.ReadItem();
    // ReadItem gives a view into the reply. The bookmark is sent with a later request, so it is
    // copied out before the next frame replaces what it points to.
    bookmark = std::string(in.ReadItem());
    in.ReadByte();
    in.ReadByte();
  }
};

// A raw connection of "Boss" with "Books" open; the directory's handle.
int32_t OpenRawBooks(test::RawClient& a, int port) {
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. After a failure here the handle may mean nothing, so callers ask
  // HasFailure() before going on.
  EXPECT_TRUE(a.Connect(port));
  EXPECT_EQ(a.ConnectParams(), 0);
  EXPECT_EQ(a.Login("Boss", "pw"), 0);
  EXPECT_TRUE(a.Send(REQUEST_OPENDATADIR, [](TFrameWriter& w) {
    w.WriteText("Books");
    w.WriteBool(false);
  }));
  EXPECT_EQ(a.Receive(), 1);
  EXPECT_EQ(a.Reply().Code(), 0);
  return a.Reply().ReadInt32();
}

// A new cursor on the table in the directory, opened; its handle. The reply
// (header block when first, state, index number) stays in a.Reply().
int32_t OpenRawItems(test::RawClient& a, int32_t directory, const char* table = "Items") {
  // The cursor is created in a directory first and has no table yet; the table name comes with the
  // open request. Both requests are answered, so each needs its own Receive.
  EXPECT_TRUE(a.Send(REQUEST_CREATECURSOR, [&](TFrameWriter& w) { w.WriteInt32(directory); }));
  EXPECT_EQ(a.Receive(), 1);
  const int32_t cursor = a.Reply().ReadInt32();
  EXPECT_TRUE(a.Send(REQUEST_OPENCURSOR, [&](TFrameWriter& w) {
    w.WriteInt32(cursor);
    w.WriteText(table);
    w.WriteBool(false);
    w.WriteBool(false);
  }));
  EXPECT_EQ(a.Receive(), 1);
  EXPECT_EQ(a.Reply().Code(), 0);
  // The reply to the open is left unread on purpose, for the header block test to go through. A
  // caller that does not care just sends its next request.
  return cursor;
}

TEST_F(DataRequestsTest, ReadAheadLeavesTheCursorOutOfStepAndHandlesStayTheSessions) {
  test::RawClient a;
  const int32_t directory = OpenRawBooks(a, server_->MainPort());
  const int32_t cursor = OpenRawItems(a, directory);
  ASSERT_FALSE(HasFailure());
  // No record has been deleted, so record number 17 is also ID 17, and three records follow it.
  ASSERT_TRUE(a.Send(REQUEST_SETTORECNO, [&](TFrameWriter& w) {
    w.WriteInt32(cursor);
    w.WriteInt32(17);
  }));
  ASSERT_EQ(a.Receive(), 1);
  TState at17;
  at17.Read(a.Reply());
  EXPECT_EQ(at17.logical, 17);

  // Ten asked with three left: three records and the end.
  ASSERT_TRUE(a.Send(REQUEST_GETNEXTRECORD, [&](TFrameWriter& w) {
    w.WriteInt32(cursor);
    // Position items are the bookmark of the client's record and two flags. They tell the server
    // where the client stands, whatever its own cursor did since; the last number is how many
    // records to read.
    w.WriteParam(at17.bookmark.data(), at17.bookmark.size());
    w.WriteBool(false);
    w.WriteBool(false);
    w.WriteInt32(10);
  }));
  ASSERT_EQ(a.Receive(), 1);
  std::vector<int> results;
  TState state;
  std::string bookmark18;
  // An entry is a result, a state block and an item for the record, also for the entry that
  // reports the end. The number of entries is not sent ahead, so the loop runs to the end of the
  // reply.
  while (!a.Reply().AtEnd()) {
    results.push_back(a.Reply().ReadInt16());
    state.Read(a.Reply());
    // The state is overwritten in each round, so the bookmark of record 18 has to be taken as it
    // passes. It is the record the client pretends to have stopped at.
    if (state.logical == 18) bookmark18 = state.bookmark;
    a.Reply().ReadItem();
  }
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 8706}));
  // The next request with position items brings the cursor back to the
  // client's record, 18.
  ASSERT_TRUE(a.Send(REQUEST_REFRESH, [&](TFrameWriter& w) {
    w.WriteInt32(cursor);
    w.WriteParam(bookmark18.data(), bookmark18.size());
    w.WriteBool(false);
    w.WriteBool(false);
  }));
  ASSERT_EQ(a.Receive(), 1);
  ASSERT_EQ(a.Reply().Code(), 0);
  state.Read(a.Reply());
  // The server's cursor had run to the end of the table by then. Answering 18 means that it went
  // by the bookmark it was sent and not by its own position.
  EXPECT_EQ(state.logical, 18);

  // Another session's handles name nothing there.
  test::RawClient b;
  ASSERT_TRUE(b.Connect(server_->MainPort()));
  ASSERT_EQ(b.ConnectParams(), 0);
  // The same user as the owner of the handles, so the refusals below cannot be about rights; what
  // differs is the session.
  ASSERT_EQ(b.Login("Boss", "pw"), 0);
  for (const uint16_t code : {REQUEST_SETTOBEGIN, REQUEST_CLOSECURSOR, REQUEST_FREECURSOR}) {
    ASSERT_TRUE(b.Send(code, [&](TFrameWriter& w) { w.WriteInt32(cursor); }));
    ASSERT_EQ(b.Receive(), 1);
    EXPECT_EQ(b.Reply().Code(), MOVARI_REMOTEINVREQUEST) << code;
  }
  ASSERT_TRUE(b.Send(REQUEST_GETTABLENAMES, [&](TFrameWriter& w) { w.WriteInt32(directory); }));
  ASSERT_EQ(b.Receive(), 1);
  EXPECT_EQ(b.Reply().Code(), MOVARI_REMOTEINVREQUEST);
  // The owner's cursor is untouched.
  ASSERT_TRUE(a.Send(REQUEST_TABLESIZE, [&](TFrameWriter& w) { w.WriteInt32(cursor); }));
  ASSERT_EQ(a.Receive(), 1);
  // Closing and freeing were among the requests of the other session. If either had reached this
  // cursor, its handle would no longer be served here.
  EXPECT_EQ(a.Reply().Code(), 0);
}

// Walks through the reply to an open item by item, three times: a first open with the header
// block, a second one without it, and a table that has no BLOB field.
TEST_F(DataRequestsTest, TableHeaderBlockCarriesOneItemPerDescriptor) {
  // Layout: read-only, files read-only, data header, password name, one
  // 768-byte item per field, index header, one per index 0..n and one for
  // the full-text slot 31, BLOB header; then the state and the index number.
  test::RawClient a;
  const int32_t directory = OpenRawBooks(a, server_->MainPort());
  OpenRawItems(a, directory);
  ASSERT_FALSE(HasFailure());
  TFrameReader& in = a.Reply();
  EXPECT_EQ(in.ReadByte(), 0);
  EXPECT_EQ(in.ReadByte(), 0);
  std::string_view item = in.ReadItem();
  ASSERT_EQ(item.size(), kTableHeaderSize);
  uint16_t fields = 0;
  // The data header holds the number of fields as 16 bits at offset 47. It decides how many field
  // items follow, so it has to be read before the loop.
  std::memcpy(&fields, item.data() + 47, sizeof fields);
  EXPECT_EQ(fields, 3);
  EXPECT_EQ(in.ReadText(), "");
  std::vector<std::string> names;
  for (int i = 0; i < fields; ++i) {
    item = in.ReadItem();
    ASSERT_EQ(item.size(), kFieldDescriptorSize);
    TFieldDescriptor field;
    std::memcpy(&field, item.data(), sizeof field);
    names.push_back(std::string(field.Name.View()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "Name", "Memo"}));
  item = in.ReadItem();
  ASSERT_EQ(item.size(), kTableHeaderSize);
  // Number of secondary indexes, one byte at offset 33 of the index header. The cast keeps a value
  // above 127 from turning negative.
  const int secondary = static_cast<uint8_t>(item[33]);
  EXPECT_EQ(secondary, 1);
  names.clear();
  // Index 0, the secondary ones and the full-text one make secondary + 2 items. With one secondary
  // index that is three: slot 0, then ByName at 1 and the text index at 2.
  for (int slot = 0; slot <= secondary + 1; ++slot) {
    item = in.ReadItem();
    ASSERT_EQ(item.size(), kIndexDescriptorSize);
    TIndexDescriptor index;
    std::memcpy(&index, item.data(), sizeof index);
    names.push_back(std::string(index.Name.View()));
  }
  EXPECT_EQ(names[1], "ByName");
  EXPECT_EQ(names[2], kTextIndexName);
  EXPECT_EQ(in.ReadItem().size(), kTableHeaderSize);  // BLOB header: the table has a memo
  TState state;
  state.Read(in);
  EXPECT_EQ(in.ReadByte(), 0);
  // Nothing may be left over. An extra or missing item anywhere before would show here at the
  // latest.
  EXPECT_TRUE(in.AtEnd());
  // A second cursor on the table in this session gets no header block.
  OpenRawItems(a, directory);
  TFrameReader& again = a.Reply();
  // The first cursor is still open, and the reply now starts straight with the state. Reading it
  // as a header block would fail at once.
  state.Read(again);
  EXPECT_EQ(again.ReadByte(), 0);
  EXPECT_TRUE(again.AtEnd());

  // A table without BLOB fields still sends a (zero) BLOB header.
  {
    TDataSession* session = Login("Boss");
    TDataDirectory* books = session->OpenDirectory("Books", "", false, false, false);
    TDataCursor* creator = TDataCursor::Create(books);
    creator->SetTableName("Plain");
    creator->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {test::Field("ID", kFieldInteger)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {1}, true)};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    creator->CreateTable(params);
    // The creating cursor held the table exclusively, so it is freed and its directory closed
    // before the raw client opens the same table.
    TDataCursor::Free(creator);
    session->CloseDirectory(books, false);
  }
  OpenRawItems(a, directory, "Plain");
  TFrameReader& plain = a.Reply();
  for (int i = 0; i < 6; ++i) plain.ReadItem();  // flags, data header, name, field, index header
  plain.ReadItem();                              // index 0
  plain.ReadItem();                              // index 31
  item = plain.ReadItem();
  ASSERT_EQ(item.size(), kTableHeaderSize);
  EXPECT_TRUE(std::all_of(item.begin(), item.end(), [](char c) { return c == 0; }));
  state.Read(plain);
  EXPECT_EQ(plain.ReadByte(), 0);
  EXPECT_TRUE(plain.AtEnd());
}

// Both sessions open the in-memory database, with the name in different case, and create a table
// called Items in it. Neither sees, blocks or deletes the table of the other.
TEST_F(DataRequestsTest, InMemoryDatabasesBelongToTheirSession) {
  TDataSession* first = Login("Boss");
  TDataSession* second = Login("Boss");
  TDataDirectory* mine = first->OpenDirectory("Memory", "", false, false, false);
  test::CreateItemsTable(mine, 3);
  TDataDirectory* theirs = second->OpenDirectory("MEMORY", "", false, false, false);
  EXPECT_FALSE(theirs->TableExists("Items", false, false));
  // Deleting in-memory tables reaches only the caller's own, whatever name
  // it gives.
  const auto delete_all = [](TDataSession* session) {
    // The request is built by hand instead of through a method of the session, so that the test
    // decides what name is sent.
    TRemoteCall call(*session, REQUEST_DELALLMEMTABLES);
    call.Out().WriteText("");
    call.Send();
  };
  test::CreateItemsTable(theirs, 2);
  delete_all(second);
  EXPECT_FALSE(theirs->TableExists("Items", false, false));
  EXPECT_TRUE(mine->TableExists("Items", false, false));
  TDataCursor* cursor = OpenItems(mine);
  // Three records, the number the first session created, and not the two of the table the second
  // session made and deleted under the same name.
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  TDataCursor::Free(cursor);
  first->CloseDirectory(mine, false);
  second->CloseDirectory(theirs, false);
}

TEST_F(DataRequestsTest, TransactionsAndTheUsersOwnPassword) {
  TDataSession* session = Login("Boss");
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = OpenItems(directory);
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  // The buffer is shared with found below, so it is cleared before each use; otherwise fields of
  // an earlier record would be appended along with the new ID.
  const auto append = [&](int32_t id) {
    std::fill(record.begin(), record.end(), 0);
    cursor->PutField(kID, record.data(), false, false, &id);
    cursor->AppendRecord(record.data());
  };
  directory->StartTransaction(false);
  append(101);
  directory->RollbackTransaction(false);
  EXPECT_FALSE(directory->TransactionActive());
  const auto found = [&](int32_t id) {
    cursor->PutField(kID, record.data(), false, false, &id);
    return cursor->FindKey(false, record.data(), nullptr, 0, false, 0);
  };
  // The rolled-back record must be gone for the server's index too, since found searches by key.
  EXPECT_FALSE(found(101));
  const std::vector<std::string> items{"Items"};
  // This transaction is given the list of tables it concerns; the first one was started without.
  // Both ways have to work with the same append.
  directory->StartTransaction(false, &items);
  append(102);
  directory->CommitTransaction(false, true, false);
  EXPECT_FALSE(directory->TransactionActive());
  EXPECT_TRUE(found(102));
  TDataCursor::Free(cursor);
  session->CloseDirectory(directory, false);

  // A user changes his own password only.
  const auto change = [&](const std::string& user) {
    // Sends request 840 directly with a user name of the test's choosing, so that a session can
    // ask for a change to somebody else's password.
    TRemoteCall call(*session, 840);
    call.Out().WriteText(user);
    call.Out().WriteText("new");
    call.Send();
  };
  EXPECT_EQ(test::CodeOf([&] { change("Reader"); }), MOVARI_REMOTENOUSER);
  // The configuration of the server is read directly: the old password still holds, so the refused
  // request changed nothing.
  EXPECT_TRUE(server_->Configuration().CheckUserPassword("Reader", "pw"));
  // Written in lower case and still taken as the session's own user, Boss. It comes last in the
  // test because Login always uses "pw", which no longer fits Boss after this.
  change("boss");
  EXPECT_TRUE(server_->Configuration().CheckUserPassword("Boss", "new"));
}

TEST_F(DataRequestsTest, ServerProceduresRunForTheUsersTheyAreGivenTo) {
  // The procedure doubles its integer and turns its BLOBs around.
  server_engine_.Hooks.OnServerProcedure = [](TDataSession*, std::string_view name,
                                              const std::vector<uint8_t>& in,
                                              std::vector<uint8_t>& out) {
    // The view points into the incoming bytes, which are const. The handler therefore copies
    // values and BLOBs into strings, changes those, and builds the answer from views on the copies
    // with the descriptors unchanged.
    TProcedureParamsView view;
    ASSERT_TRUE(ParseProcedureParams(in, view));
    ASSERT_EQ(CompareNamesNoCase(name, "Double"), 0);
    std::vector<std::string> values(view.values.begin(), view.values.end());
    int32_t number = 0;
    // The first byte of a value is its null flag, so the integer starts at 1, both when it is read
    // and when it is written back.
    std::memcpy(&number, values[0].data() + 1, 4);
    number *= 2;
    std::memcpy(values[0].data() + 1, &number, 4);
    std::vector<std::string> blobs(view.blobs.begin(), view.blobs.end());
    for (std::string& blob : blobs) std::reverse(blob.begin(), blob.end());
    const std::vector<std::string_view> value_views(values.begin(), values.end());
    const std::vector<std::string_view> blob_views(blobs.begin(), blobs.end());
    ASSERT_TRUE(BuildProcedureParams(view.descriptors, value_views, blob_views, out));
  };
  // Offsets follow from the value sizes, flag included: the integer takes 1 + 4 = 5 bytes, so the
  // first BLOB is at 5; a BLOB value takes 9, so the second is at 14.
  std::vector<TFieldDescriptor> params(3);
  params[0].DataType = kFieldInteger;
  params[0].DataSize = 4;
  params[1].DataType = kFieldBlob;
  params[1].Offset = 5;
  params[2].DataType = kFieldBlob;
  params[2].Offset = 14;
  // A BLOB value as it is sent: flag 1, the length in four bytes, and four more left at zero. The
  // length has to match the data item that follows it.
  const auto blob_value = [](uint32_t length) {
    std::array<uint8_t, 9> value{1};
    std::memcpy(value.data() + 1, &length, 4);
    return value;
  };
  test::RawClient a;
  ASSERT_TRUE(a.Connect(server_->MainPort()));
  ASSERT_EQ(a.ConnectParams(), 0);
  ASSERT_EQ(a.Login("Reader", "pw"), 0);
  // Count and size of the integer item can be set apart from what is really sent, which is always
  // three parameters. That way one lambda makes both the proper call and the malformed ones.
  const auto call = [&](const std::string& name, int16_t count, size_t int_item_size) {
    EXPECT_TRUE(a.Send(REQUEST_PROCEDURE, [&](TFrameWriter& w) {
      w.WriteText(name);
      w.WriteInt16(count);
      for (const TFieldDescriptor& d : params) w.WriteParam(&d, sizeof d);
      // Flag 1, then 21 in the lowest of the four bytes; the others are zero.
      std::array<uint8_t, 5> number{1, 21};
      w.WriteParam(number.data(), int_item_size);
      w.WriteParam(blob_value(3).data(), 9);
      w.WriteParam("abc", 3);
      w.WriteParam(blob_value(0).data(), 9);
      w.WriteParam(nullptr, 0);  // an empty BLOB still sends its data item
    }));
    EXPECT_EQ(a.Receive(), 1);
    return a.Reply().Code();
  };
  // The name is given in capitals and still finds Double, so procedure names are matched without
  // regard to case.
  ASSERT_EQ(call("DOUBLE", 3, 5), 0);
  TFrameReader& in = a.Reply();
  ASSERT_EQ(in.ReadInt16(), 3);
  // The answer has the layout of the request: count, descriptors, then the values, where the data
  // of a BLOB comes right after its value and an empty BLOB still has an item.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(in.ReadItem().size(), kFieldDescriptorSize);
  std::string_view item = in.ReadItem();
  ASSERT_EQ(item.size(), 5u);
  // 21 doubled. Reading one byte is enough because the number is small and its lowest byte comes
  // first.
  EXPECT_EQ(item[1], 42);
  EXPECT_EQ(in.ReadItem().size(), 9u);
  EXPECT_EQ(in.ReadItem(), "cba");
  EXPECT_EQ(in.ReadItem().size(), 9u);
  EXPECT_EQ(in.ReadItem(), "");
  EXPECT_TRUE(in.AtEnd());
  // A procedure the user may not run does not exist for him; a value item
  // of the wrong size or a count past what came is refused unread.
  EXPECT_EQ(call("Secret", 3, 5), 11300);
  // The same code as for Secret, so Reader cannot tell from the answer whether a procedure exists
  // that he may not run.
  EXPECT_EQ(call("Missing", 3, 5), 11300);
  // Four bytes where the integer needs five with its flag. The next call has items of the right
  // size but claims 1024 parameters while three were sent.
  EXPECT_EQ(call("Double", 3, 4), MOVARI_REMOTEINVREQUEST);
  EXPECT_EQ(call("Double", 1024, 5), MOVARI_REMOTEINVREQUEST);
}

// A handle is good only in the table that gave it out, for the kind of object it was given for
// and, with a filter, together with its cursor. The rest must be refused as an invalid request.
TEST(ServerHandles, OnlyLiveHandlesOfTheRightKindAndOwnerNameAnything) {
  TServerHandles mine;
  TServerHandles theirs;
  int directory_object = 0;
  // The address of a local int stands in for a real object. This works as long as the handle table
  // just stores and compares pointers and does not look at what they point to.
  auto* directory = reinterpret_cast<TDataDirectory*>(&directory_object);
  const int32_t handle = mine.AddDirectory(directory);
  EXPECT_EQ(mine.Directory(handle), directory);
  EXPECT_EQ(test::CodeOf([&] { theirs.Directory(handle); }), MOVARI_REMOTEINVREQUEST);
  EXPECT_EQ(test::CodeOf([&] { mine.Cursor(handle); }), MOVARI_REMOTEINVREQUEST);
  EXPECT_EQ(test::CodeOf([&] { mine.Directory(0); }), MOVARI_REMOTEINVREQUEST);
  int cursor_objects[2] = {};
  auto* cursor = reinterpret_cast<TDataCursor*>(&cursor_objects[0]);
  auto* other = reinterpret_cast<TDataCursor*>(&cursor_objects[1]);
  const int32_t cursor_handle = mine.AddCursor(cursor);
  int filter_object = 0;
  auto* filter = reinterpret_cast<TFilter*>(&filter_object);
  // A filter is entered together with the cursor it belongs to, and asking for it through another
  // cursor is refused even though the handle itself is live.
  const int32_t filter_handle = mine.AddFilter(filter, cursor);
  EXPECT_EQ(mine.Filter(filter_handle, cursor), filter);
  EXPECT_EQ(test::CodeOf([&] { mine.Filter(filter_handle, other); }), MOVARI_REMOTEINVREQUEST);
  // Removing a cursor takes the handles of its filters with it. Otherwise a client could still
  // name a filter whose cursor no longer exists.
  mine.RemoveCursor(cursor_handle);
  EXPECT_EQ(test::CodeOf([&] { mine.Filter(filter_handle, cursor); }), MOVARI_REMOTEINVREQUEST);
  mine.Remove(handle);
  EXPECT_EQ(test::CodeOf([&] { mine.Directory(handle); }), MOVARI_REMOTEINVREQUEST);
}

// Builds a small folder tree with ways out of it and checks which names a client may use for
// files. Names that pass come back as the folder plus the name; the others raise MOVARI_OSEACCES.
TEST(ClientPaths, StayWithinTheDatabaseFolder) {
  // The process number keeps runs at the same time apart, and the removal that follows clears what
  // an earlier run with the same number may have left.
  const fs::path root = fs::temp_directory_path() / ("kt7_paths_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "db" / "sub");
  fs::create_directories(root / "outside");
  fs::create_directory_symlink(root / "outside", root / "db" / "away");
  // The target does not exist, so this link dangles. A check that asks only whether the file
  // exists would take the name for a new one and write through the link to the outside.
  fs::create_symlink(root / "outside" / "x.bkp", root / "db" / "link.bkp");
  std::string folder = (root / "db").string() + "/";
  // The folder is handed over with backslashes and one at its end, and the expected results are in
  // the same form, although the tree was made with the system's own separator.
  std::replace(folder.begin(), folder.end(), '/', '\\');
  TDataEngine engine;
  EXPECT_EQ(ResolveClientPath(engine, folder, "month.bkp", true), folder + "month.bkp");
  EXPECT_EQ(ResolveClientPath(engine, folder, "sub\\month.bkp", true), folder + "sub\\month.bkp");
  // Steps up and absolute paths are tried with both kinds of slash. The rest are a drive letter, a
  // way out through a subfolder, a linked folder and a linked file, table files in either case, a
  // folder that is missing, and no name at all.
  for (const char* name :
       {"../x.bkp", "..\\x.bkp", "/tmp/x.bkp", "\\tmp\\x.bkp", "c:x.bkp", "sub/../../x.bkp",
        "away/x.bkp", "link.bkp", "Items.DAT", "Items.idx", "missing/x.bkp", ""})
    EXPECT_EQ(test::CodeOf([&] { ResolveClientPath(engine, folder, name, true); }), MOVARI_OSEACCES)
        << name;
  // A table name is stricter than a file name: it may hold no separator at all, so even a/b is
  // refused, where a backup file in an existing subfolder is allowed.
  for (const char* name : {"a/b", "..", "x\\y", "c:t"})
    EXPECT_EQ(test::CodeOf([&] { CheckClientTableName(name); }), MOVARI_OSEACCES) << name;
  // A plain name has to pass without an error; an exception here would fail the test.
  CheckClientTableName("Items");
  EXPECT_FALSE(fs::exists(root / "outside" / "x.bkp"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace kt7
