// Replies and callbacks of a qthost process as a client reads them: the
// error of a filter handle the cursor does not hold, the record error
// callback of a cache-table stream load, and open range bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_protocol.h"
#include "engine/server/remote_database.h"
#include "engine/storage/base_file.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/storage_test_support.h"
#include "engine/storage/table_stream.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

class ProtocolDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::ScratchFolder("kt7proto");
    remote_.Start(folder_);
    ASSERT_NE(remote_.Directory(), nullptr);
    // Nums: an integer key 1 to 5.
    cursor_ = TDataCursor::Create(remote_.Directory());
    cursor_->SetTableName("Nums");
    cursor_->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {test::Field("A", kFieldInteger)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {1})};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    cursor_->CreateTable(params);
    cursor_->Exclusive = false;
    cursor_->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
    for (int32_t a = 1; a <= 5; ++a) {
      std::fill(record.begin(), record.end(), 0);
      cursor_->PutField(1, record.data(), false, false, &a);
      cursor_->AppendRecord(record.data());
    }
  }
  void TearDown() override {
    if (cursor_ != nullptr) TDataCursor::Free(cursor_);
  }
  std::vector<int32_t> Values() {
    std::vector<int32_t> values;
    std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t a = 0;
      cursor_->GetField(1, record.data(), is_null, &a);
      values.push_back(a);
    }
    return values;
  }

  // Owners: Id 1 to 6, Parent NULL on Id 1, else 1 to 5; a unique index on
  // Parent, whose keys carry no record ID: a bound on a NULL Parent is a key
  // of zeros, as an open end is.
  void CreateOwners() {
    TDataCursor* owners = TDataCursor::Create(remote_.Directory());
    owners->SetTableName("Owners");
    owners->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {test::Field("Id", kFieldInteger),
                                                  test::Field("Parent", kFieldInteger)};
    const std::vector<TIndexDescriptor> indexes = {test::Index("", {1}, true),
                                                   test::Index("ByParent", {2}, true)};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    owners->CreateTable(params);
    owners->Exclusive = false;
    owners->Open();
    std::vector<uint8_t> record(static_cast<size_t>(owners->GetRecordSize()));
    for (int32_t id = 1; id <= 6; ++id) {
      std::fill(record.begin(), record.end(), 0);
      owners->PutField(1, record.data(), false, false, &id);
      const int32_t parent = id - 1;
      owners->PutField(2, record.data(), false, false, id == 1 ? nullptr : &parent);
      owners->AppendRecord(record.data());
    }
    TDataCursor::Free(owners);
  }

  fs::path folder_;
  test::RemoteDatabase remote_;
  TDataCursor* cursor_ = nullptr;
};

TEST_F(ProtocolDetailsTest, AFilterHandleTheCursorDoesNotHoldIsTheEnginesFilterError) {
  TFilter* filter =
      cursor_->AddFilter(nullptr, "A > 2", false, false, false, false, nullptr, false, nullptr);
  const uint32_t held = filter->ServerHandle;
  for (const uint32_t handle : {held + 1000, 0x7ffffff0u}) {
    filter->ServerHandle = handle;
    EMOVARIEngineError* raised = nullptr;
    try {
      cursor_->ActivateFilter(filter);
    } catch (EMOVARIEngineError& e) {
      raised = &e;
      EXPECT_EQ(e.ErrorCode, 10050u);
      EXPECT_NE(std::string(e.what()).find("Invalid filter handle specified for the table"),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("Nums"), std::string::npos) << e.what();
    }
    EXPECT_NE(raised, nullptr) << handle;
  }
  filter->ServerHandle = held;
  cursor_->ActivateFilter(filter);
  EXPECT_EQ(Values(), (std::vector<int32_t>{3, 4, 5}));
}

TEST_F(ProtocolDetailsTest, ACacheStreamLoadAsksTheClientAboutEachFailingRecord) {
  // A change to record 9, which the table lacks, then a new record 7.
  std::vector<uint8_t> block(cursor_->Engine().EngineSignatureDigest().begin(),
                             cursor_->Engine().EngineSignatureDigest().end());
  const auto put = [&](const auto value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    block.insert(block.end(), bytes, bytes + sizeof value);
  };
  put(int64_t{41700});
  put(uint16_t{1});
  block.push_back(kFieldInteger);
  put(uint16_t{4});
  block.push_back(0);
  block.push_back(1);
  block.push_back('A');
  for (const auto [number, id, value] : {std::array<int32_t, 3>{9, 9, 99}, {0, 60, 7}}) {
    put(number);
    put(id);
    block.push_back(kRecordCachePending);
    block.push_back(1);
    put(value);
  }
  std::vector<int32_t> asked;
  cursor_->SetCachedUpdateErrorCallback(
      [&](int32_t number, uint8_t* record, bool retry, uint8_t kind, std::exception_ptr, uint8_t*) {
        bool is_null = true;
        int32_t a = 0;
        cursor_->GetField(1, record, is_null, &a);
        EXPECT_EQ(a, 99);
        EXPECT_FALSE(retry);
        EXPECT_EQ(kind, kCachedUpdateModify);
        asked.push_back(number);
        return kCachedUpdateSkip;
      });
  cursor_->LoadFromStream(block.data(), static_cast<int64_t>(block.size()), false,
                          kStreamCacheTable);
  EXPECT_EQ(asked, (std::vector<int32_t>{9}));
  EXPECT_EQ(Values(), (std::vector<int32_t>{1, 2, 3, 4, 5, 7}));

  // Without the callback the failure comes back as the engine's error.
  cursor_->SetCachedUpdateErrorCallback({});
  EXPECT_EQ(test::CodeOf([&] {
              cursor_->LoadFromStream(block.data(), static_cast<int64_t>(block.size()), false,
                                      kStreamCacheTable);
            }),
            8710);
}

TEST_F(ProtocolDetailsTest, RangeBoundsLeftOpenGoAsKeysOfZeros) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
  std::vector<uint8_t> low(static_cast<size_t>(cursor_->GetKeySize()));
  std::vector<uint8_t> high(low.size());
  const auto key = [&](int32_t a, std::vector<uint8_t>& out) {
    std::fill(record.begin(), record.end(), 0);
    cursor_->PutField(1, record.data(), false, false, &a);
    cursor_->BuildKeyFromRecord(record.data(), out.data());
  };
  key(2, low);
  key(4, high);
  const struct {
    const char* name;
    const uint8_t* start;
    const uint8_t* end;
    std::vector<int32_t> values;
  } cases[] = {
      {"both", low.data(), high.data(), {2, 3, 4}},
      {"no start", nullptr, high.data(), {1, 2, 3, 4}},
      {"no end", low.data(), nullptr, {2, 3, 4, 5}},
      {"neither", nullptr, nullptr, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    cursor_->SetRange(true, c.start, 1, c.end, 1);
    EXPECT_EQ(Values(), c.values) << c.name;
    cursor_->ResetRange();
  }
}

TEST_F(ProtocolDetailsTest, ANullBoundSelectsTheSameRowsLocallyAndServed) {
  CreateOwners();
  std::string path = folder_.string() + "/";
  std::replace(path.begin(), path.end(), '/', '\\');
  TDataEngine engine;
  TDataSession session{&engine};
  TFileRegistry registry;
  TDataDirectory local(&session, path, "local", &registry);
  // The ids a cursor shows under the range, ordered by Parent.
  const auto ids_in_range = [](TDataCursor* cursor, const int32_t* start, const int32_t* end) {
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    std::vector<uint8_t> low(static_cast<size_t>(cursor->GetKeySize()));
    std::vector<uint8_t> high(low.size());
    const auto key = [&](const int32_t* parent, std::vector<uint8_t>& out) {
      std::fill(record.begin(), record.end(), 0);
      cursor->PutField(2, record.data(), false, false, parent);
      cursor->BuildKeyFromRecord(record.data(), out.data());
      return out.data();
    };
    cursor->SetRange(true, key(start, low), 1, key(end, high), 1);
    std::vector<int32_t> ids;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t id = 0;
      cursor->GetField(1, record.data(), is_null, &id);
      ids.push_back(id);
    }
    cursor->ResetRange();
    return ids;
  };
  const int32_t two = 2;
  const int32_t four = 4;
  const struct {
    const char* name;
    const int32_t* start;
    const int32_t* end;
    std::vector<int32_t> ids;
  } cases[] = {
      {"NULL to NULL", nullptr, nullptr, {1}},
      {"2 to NULL", &two, nullptr, {}},
      {"NULL to 2", nullptr, &two, {1, 2, 3}},
      {"2 to 4", &two, &four, {3, 4, 5}},
  };
  for (TDataDirectory* directory : {remote_.Directory(), &local}) {
    TDataCursor* cursor = TDataCursor::Create(directory);
    cursor->SetTableName("Owners");
    cursor->Open();
    cursor->SetIndexName("ByParent");
    for (const auto& c : cases)
      EXPECT_EQ(ids_in_range(cursor, c.start, c.end), c.ids)
          << c.name << (directory == &local ? ", local" : ", served");
    TDataCursor::Free(cursor);
  }
}

// The position items every cursor request of these starts with: the handle,
// the client's key, BOF and EOF.
void WritePosition(TFrameWriter& out, TDataCursor* cursor) {
  out.WriteInt32(cursor->RemoteHandle);
  const std::vector<uint8_t> key(static_cast<size_t>(cursor->GetKeySize()), 0);
  out.WriteParam(key.data(), key.size());
  out.WriteBool(false);
  out.WriteBool(false);
}

// Items of a reply's state block.
constexpr int kStateItems = 10;

// Field A of a record image of the fixture's table.
int32_t FieldA(TDataCursor* cursor, std::string_view image) {
  EXPECT_EQ(image.size(), static_cast<size_t>(cursor->GetRecordSize()));
  bool is_null = true;
  int32_t a = 0;
  cursor->GetField(1, reinterpret_cast<const uint8_t*>(image.data()), is_null, &a);
  return a;
}

// Field A of each row read ahead at the end of a reply, to the first group
// that is not a row.
std::vector<int32_t> ReadAheadValues(TFrameReader& in, TDataCursor* cursor) {
  std::vector<int32_t> values;
  while (!in.AtEnd()) {
    const int64_t result = in.ReadInteger();
    for (int i = 0; i < kStateItems; ++i) in.ReadItem();
    const std::string_view image = in.ReadItem();
    if (result != kReadOK) break;
    values.push_back(FieldA(cursor, image));
  }
  EXPECT_TRUE(in.AtEnd());
  return values;
}

TEST_F(ProtocolDetailsTest, AnOldClientsRangeOfZerosIsOpenAndANewClientsNullBoundIsABound) {
  CreateOwners();
  TDataCursor* cursor = TDataCursor::Create(remote_.Directory());
  cursor->SetTableName("Owners");
  cursor->Open();
  cursor->SetIndexName("ByParent");
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  const std::vector<uint8_t> zeros(static_cast<size_t>(cursor->GetKeySize()), 0);
  // A SETRANGE from NULL to NULL as a client writes it, with or without the
  // closing byte that newer clients send.
  const auto ids = [&](const uint8_t* bounds) {
    {
      TRemoteCall call(*remote_.Session(), REQUEST_SETRANGE);
      WritePosition(call.Out(), cursor);
      for (int end = 0; end < 2; ++end) {
        call.Out().WriteParam(zeros.data(), zeros.size());
        call.Out().WriteInt32(1);
      }
      if (bounds != nullptr) call.Out().WriteByte(*bounds);
      call.Send();
    }
    std::vector<int32_t> shown;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t id = 0;
      cursor->GetField(1, record.data(), is_null, &id);
      shown.push_back(id);
    }
    cursor->ResetRange();
    return shown;
  };
  EXPECT_EQ(ids(nullptr), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  const uint8_t both = kRangeStartGiven | kRangeEndGiven;
  EXPECT_EQ(ids(&both), (std::vector<int32_t>{1}));
  const uint8_t neither = 0;
  EXPECT_EQ(ids(&neither), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  TDataCursor::Free(cursor);
}

TEST_F(ProtocolDetailsTest, AWriteSendsItsRecordBackOnlyToAClientThatAsks) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
  // An APPENDRECORD of A = value as a client writes it; the reply's items
  // after the state, read as a GETCURRECORD reply's (result, state, record).
  const auto append = [&](int32_t value, bool ask, int32_t& back) {
    std::fill(record.begin(), record.end(), 0);
    cursor_->PutField(1, record.data(), false, false, &value);
    TRemoteCall call(*remote_.Session(), REQUEST_APPENDRECORD);
    WritePosition(call.Out(), cursor_);
    call.Out().WriteParam(record.data(), record.size());
    call.Out().WriteBool(true);
    call.Out().WriteInt32(0);
    if (ask) call.Out().WriteByte(kWriteSendsRecordBack);
    TFrameReader& in = call.Send();
    for (int i = 0; i < kStateItems; ++i) in.ReadItem();
    if (in.AtEnd()) return false;
    EXPECT_EQ(in.ReadInteger(), kReadOK);
    for (int i = 0; i < kStateItems; ++i) in.ReadItem();
    const std::string_view stored = in.ReadItem();
    EXPECT_EQ(stored.size(), record.size());
    bool is_null = true;
    back = 0;
    cursor_->GetField(1, reinterpret_cast<const uint8_t*>(stored.data()), is_null, &back);
    EXPECT_TRUE(in.AtEnd());
    return true;
  };
  int32_t back = 0;
  // An older client's request: the reply is the state alone, as before.
  EXPECT_FALSE(append(7, false, back));
  EXPECT_TRUE(append(8, true, back));
  EXPECT_EQ(back, 8);
  EXPECT_EQ(Values(), (std::vector<int32_t>{1, 2, 3, 4, 5, 7, 8}));
}

TEST_F(ProtocolDetailsTest, AWriteSendsTheRecordsAfterItOnlyToAClientThatAsks) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
  std::vector<uint8_t> key(static_cast<size_t>(cursor_->GetKeySize()));
  // A MODIFYRECORD of the record A = from into A = to, asking for it back
  // and, when `ahead` is given, for that many records after it; the values
  // sent back, the record written first.
  const auto modify = [&](int32_t from, int32_t to, const int32_t* ahead) {
    std::fill(record.begin(), record.end(), 0);
    cursor_->PutField(1, record.data(), false, false, &from);
    cursor_->BuildKeyFromRecord(record.data(), key.data());
    EXPECT_TRUE(cursor_->FindKey(true, key.data(), record.data(), 0, false, 1));
    EXPECT_EQ(cursor_->GetCurrentRecord(record.data(), true), kReadOK);
    cursor_->PutField(1, record.data(), false, false, &to);
    TRemoteCall call(*remote_.Session(), REQUEST_MODIFYRECORD);
    WritePosition(call.Out(), cursor_);
    call.Out().WriteParam(record.data(), record.size());
    call.Out().WriteBool(true);
    call.Out().WriteBool(true);
    call.Out().WriteInt32(0);
    call.Out().WriteByte(kWriteSendsRecordBack);
    if (ahead != nullptr) call.Out().WriteInt32(*ahead);
    TFrameReader& in = call.Send();
    for (int i = 0; i < kStateItems; ++i) in.ReadItem();
    return ReadAheadValues(in, cursor_);
  };
  // A client that asks for the record alone gets it alone, as before.
  EXPECT_EQ(modify(2, 2, nullptr), (std::vector<int32_t>{2}));
  const int32_t two = 2;
  EXPECT_EQ(modify(2, 2, &two), (std::vector<int32_t>{2, 3, 4}));
  // The records after the one written, where the write put it.
  const int32_t many = 9;
  EXPECT_EQ(modify(3, 30, &many), (std::vector<int32_t>{30}));
  EXPECT_EQ(modify(1, 1, &many), (std::vector<int32_t>{1, 2, 4, 5, 30}));
  // The cursor's own reads go on from where the client stands.
  EXPECT_EQ(Values(), (std::vector<int32_t>{1, 2, 4, 5, 30}));
  // A count no frame can carry is refused before anything is written.
  const int32_t huge = 0x7fffffff;
  EXPECT_THROW(modify(4, 40, &huge), EMOVARIEngineError);
  EXPECT_EQ(Values(), (std::vector<int32_t>{1, 2, 4, 5, 30}));
}

TEST_F(ProtocolDetailsTest, AReadFromTheBeginningStartsThereOnlyWhenAsked) {
  EXPECT_EQ(remote_.Session()->ServerFeatures() & kFeatureReadFromBegin, kFeatureReadFromBegin);
  std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
  std::vector<uint8_t> key(static_cast<size_t>(cursor_->GetKeySize()));
  // Values of the GETNEXTRECORD groups for two records, after the cursor
  // was put on A = 3.
  const auto read = [&](bool from_begin) {
    const int32_t three = 3;
    std::fill(record.begin(), record.end(), 0);
    cursor_->PutField(1, record.data(), false, false, &three);
    cursor_->BuildKeyFromRecord(record.data(), key.data());
    EXPECT_TRUE(cursor_->FindKey(true, key.data(), nullptr, 0, false, 1));
    TRemoteCall call(*remote_.Session(), REQUEST_GETNEXTRECORD);
    WritePosition(call.Out(), cursor_);
    call.Out().WriteInt32(2);
    if (from_begin) call.Out().WriteByte(kReadFromBegin);
    TFrameReader& in = call.Send();
    std::vector<int32_t> values;
    while (!in.AtEnd()) {
      const int64_t result = in.ReadInteger();
      for (int i = 0; i < kStateItems; ++i) in.ReadItem();
      const std::string_view image = in.ReadItem();
      if (result != kReadOK) break;
      bool is_null = true;
      int32_t a = 0;
      cursor_->GetField(1, reinterpret_cast<const uint8_t*>(image.data()), is_null, &a);
      values.push_back(a);
    }
    return values;
  };
  EXPECT_EQ(read(false), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(read(true), (std::vector<int32_t>{1, 2}));
}

// A move to the beginning goes with the read after it; whatever else comes
// first finds the cursor at the beginning all the same.
TEST_F(ProtocolDetailsTest, AMoveToTheBeginningPutOffIsMadeBeforeAnyOtherRequest) {
  TDataCursor* other = TDataCursor::Create(remote_.Directory());
  other->SetTableName("Nums");
  other->Open();
  std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
  const auto value = [&](uint16_t result) {
    if (result != kReadOK) return -static_cast<int32_t>(result);
    bool is_null = true;
    int32_t a = 0;
    cursor_->GetField(1, record.data(), is_null, &a);
    return a;
  };
  const auto next = [&] { return value(cursor_->GetNextRecord(record.data())); };
  const auto prior = [&] { return value(cursor_->GetPriorRecord(record.data())); };
  const auto current = [&] { return value(cursor_->GetCurrentRecord(record.data(), false)); };
  const int32_t bof = -static_cast<int32_t>(MOVARI_BOF);
  const auto at_four = [&] {
    cursor_->SetToEnd();
    prior();
    prior();
  };
  const struct {
    const char* name;
    std::function<void()> before;
    std::function<int32_t()> then;
    std::vector<int32_t> values;
  } cases[] = {
      {"next", at_four, next, {1, 2}},
      // The end the server's cursor was left at is no longer where it stands.
      {"prior after the end", [&] { cursor_->SetToEnd(); }, prior, {bof, 1}},
      {"current", at_four, current, {bof, 1}},
      {"another cursor's read first",
       at_four,
       [&] {
         other->SetToBegin();
         other->GetNextRecord(record.data());
         return next();
       },
       {1, 2}},
      {"an index chosen",
       at_four,
       [&] {
         cursor_->SetIndexName("");
         return next();
       },
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    cursor_->SetToBegin();
    EXPECT_TRUE(cursor_->AtBOF());
    std::vector<int32_t> values = {c.then()};
    values.push_back(next());
    EXPECT_EQ(values, c.values);
  }
  // A cursor that goes away drops the move it owed.
  cursor_->SetToEnd();
  other->SetToBegin();
  TDataCursor::Free(other);
  EXPECT_EQ(prior(), 5);
}

TEST_F(ProtocolDetailsTest, ASearchSendsTheRecordsAfterItOnlyToAClientThatAsks) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
  std::vector<uint8_t> key(static_cast<size_t>(cursor_->GetKeySize()));
  const int32_t two = 2;
  cursor_->PutField(1, record.data(), false, false, &two);
  cursor_->BuildKeyFromRecord(record.data(), key.data());
  // A FIND for the nearest key 2, with or without the read-ahead item; the
  // values of the record found and of the records sent after it.
  const auto find = [&](const int32_t* ahead) {
    TRemoteCall call(*remote_.Session(), REQUEST_FIND);
    WritePosition(call.Out(), cursor_);
    call.Out().WriteParam(key.data(), key.size());
    call.Out().WriteInt32(1);
    call.Out().WriteBool(true);
    call.Out().WriteInt16(0);
    call.Out().WriteBool(true);
    if (ahead != nullptr) call.Out().WriteInt32(*ahead);
    TFrameReader& in = call.Send();
    EXPECT_TRUE(in.ReadBool());
    for (int i = 0; i < kStateItems; ++i) in.ReadItem();
    std::vector<int32_t> values = {FieldA(cursor_, in.ReadItem())};
    for (int32_t value : ReadAheadValues(in, cursor_)) values.push_back(value);
    return values;
  };
  // An older client's request: the record found alone, as before.
  EXPECT_EQ(find(nullptr), (std::vector<int32_t>{2}));
  const int32_t some = 2;
  EXPECT_EQ(find(&some), (std::vector<int32_t>{2, 3, 4}));
  // Past the end: the groups stop at the first record not read.
  const int32_t many = 9;
  EXPECT_EQ(find(&many), (std::vector<int32_t>{2, 3, 4, 5}));
  // The cursor's own reads go on from where the client stands.
  EXPECT_EQ(Values(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// A search for an edit: the locking read comes with the reply only when
// the client asks, and a lock the server cannot take is answered "not
// taken" (the client's own locking read then meets the error), not raised.
TEST_F(ProtocolDetailsTest, ASearchLocksTheRecordFoundOnlyWhenAsked) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
  std::vector<uint8_t> key(static_cast<size_t>(cursor_->GetKeySize()));
  const int32_t two = 2;
  cursor_->PutField(1, record.data(), false, false, &two);
  cursor_->BuildKeyFromRecord(record.data(), key.data());
  // An exact FIND of key 2: -1 when the reply ends after the record, else
  // 0 (not locked) or the value of the record the locking read brought.
  const auto find = [&](bool lock) {
    TRemoteCall call(*remote_.Session(), REQUEST_FIND);
    WritePosition(call.Out(), cursor_);
    call.Out().WriteParam(key.data(), key.size());
    call.Out().WriteInt32(1);
    call.Out().WriteBool(false);
    call.Out().WriteInt16(0);
    call.Out().WriteBool(true);
    if (lock) {
      call.Out().WriteInt32(0);
      call.Out().WriteByte(kFindLocks);
    }
    TFrameReader& in = call.Send();
    EXPECT_TRUE(in.ReadBool());
    for (int i = 0; i < kStateItems; ++i) in.ReadItem();
    EXPECT_EQ(FieldA(cursor_, in.ReadItem()), 2);
    if (in.AtEnd()) return -1;
    if (!in.ReadBool()) return 0;
    EXPECT_EQ(in.ReadInteger(), kReadOK);
    for (int i = 0; i < kStateItems; ++i) in.ReadItem();
    const int32_t value = FieldA(cursor_, in.ReadItem());
    EXPECT_TRUE(in.AtEnd());
    return value;
  };
  EXPECT_EQ(find(false), -1);
  EXPECT_EQ(find(true), 2);
  // The record is locked already: refused, and the reply still a reply.
  EXPECT_EQ(find(true), 0);
  cursor_->CancelRecord();
  EXPECT_EQ(Values(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace kt7
