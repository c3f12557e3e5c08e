// The table data stream: fields go by name (a stream of A, B loads into a
// table of B, A, C, and C takes its default), mode 1 keeps record IDs while
// mode 0 gives new ones, a converted field, and a table of damaged blocks,
// each failing with its own text while the records before the damage stay.
// Also: a process killed in the middle of its appends leaves a table that
// verifies, or repairs to one holding every record whose append returned.
#include "engine/storage/table_stream.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/access/core/data_directory.h"
#include "engine/access/core/engine_error.h"
#include "engine/storage/data_cursor.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

TFieldDescriptor Field(std::string_view name, uint8_t type, uint16_t size = 0,
                       std::string_view default_value = {}) {
  TFieldDescriptor d{};
  d.Name.Assign(name);
  d.DataType = type;
  d.Size = size;
  d.DefaultValue.Assign(default_value);
  return d;
}

template <class T>
void Put(Bytes& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

class TableStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt7streamXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::string path = folder_.string() + "/";
    std::replace(path.begin(), path.end(), '/', '\\');
    directory_ = std::make_unique<TDataDirectory>(&session_, path, "db", &registry_);
  }
  void TearDown() override {
    for (TDataCursor* cursor : cursors_) TDataCursor::Free(cursor);
    directory_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  TDataCursor* Create(std::string_view name, std::vector<TFieldDescriptor> fields) {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursors_.push_back(cursor);
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    TCreateTableParams params;
    params.Fields = fields;
    cursor->CreateTable(params);
    cursor->Open();
    return cursor;
  }

  // A integer, B string(10).
  TDataCursor* CreateSource(std::string_view name = "Src") {
    return Create(name, {Field("A", kFieldInteger), Field("B", kFieldString, 10)});
  }

  static void AppendAB(TDataCursor* cursor, int32_t a, std::string_view b) {
    Bytes record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->InitNewRecord(record.data());
    const std::string text(b);
    cursor->PutField(cursor->FieldDescByName("A").FieldNumber, record.data(), false, false, &a);
    cursor->PutField(cursor->FieldDescByName("B").FieldNumber, record.data(), false, false,
                     text.c_str());
    cursor->AppendRecord(record.data());
  }

  // Every record in primary order: RecordID and the named fields as text
  // ("-" for NULL).
  static std::vector<std::string> Rows(TDataCursor* cursor, std::vector<std::string> names) {
    std::vector<std::string> rows;
    Bytes record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      std::string row = std::to_string(TDataCursor::GetRecordID(record.data()));
      for (const std::string& name : names) {
        const TFieldDescriptor& d = cursor->FieldDescByName(name);
        bool is_null = false;
        char value[64] = {};
        cursor->GetField(d.FieldNumber, record.data(), is_null, value);
        row += " ";
        if (is_null) {
          row += "-";
        } else if (d.DataType == kFieldString) {
          row += value;
        } else {
          int32_t number = 0;
          std::memcpy(&number, value, 4);
          row += std::to_string(number);
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  TDataEngine engine_;
  TDataSession session_{&engine_};
  TFileRegistry registry_;
  fs::path folder_;
  std::unique_ptr<TDataDirectory> directory_;
  std::vector<TDataCursor*> cursors_;
};

TEST_F(TableStreamTest, FieldsLoadByNameAndMissingOnesTakeTheirDefault) {
  TDataCursor* source = CreateSource();
  AppendAB(source, 1, "one");
  AppendAB(source, 2, "two \"q\"");
  const Bytes stream = source->SaveToStream(kStreamPlain, false);

  TDataCursor* target = Create("Dst", {Field("B", kFieldString, 10), Field("A", kFieldInteger),
                                       Field("C", kFieldInteger, 0, "7")});
  target->LoadFromStream(stream.data(), static_cast<int64_t>(stream.size()), false, kStreamPlain);
  EXPECT_EQ(Rows(target, {"A", "B", "C"}),
            (std::vector<std::string>{"1 1 one 7", "2 2 two \"q\" 7"}));
  EXPECT_EQ(target->GetRecordCount(), 2);
}

TEST_F(TableStreamTest, ModeOneKeepsRecordIDsAndModeZeroRenewsThem) {
  TDataCursor* source = CreateSource();
  source->SetLastRecordID(100);
  AppendAB(source, 1, "one");
  AppendAB(source, 2, "two");
  ASSERT_EQ(Rows(source, {"A"}), (std::vector<std::string>{"101 1", "102 2"}));

  const Bytes keeping = source->SaveToStream(kStreamKeepIDs, false);
  TDataCursor* copy = CreateSource("Copy");
  copy->LoadFromStream(keeping.data(), static_cast<int64_t>(keeping.size()), false, kStreamKeepIDs);
  EXPECT_EQ(Rows(copy, {"A", "B"}), (std::vector<std::string>{"101 1 one", "102 2 two"}));
  EXPECT_FALSE(copy->KeepRecordIDs);

  const Bytes plain = source->SaveToStream(kStreamPlain, false);
  TDataCursor* renewed = CreateSource("Renewed");
  renewed->LoadFromStream(plain.data(), static_cast<int64_t>(plain.size()), false, kStreamPlain);
  EXPECT_EQ(Rows(renewed, {"A", "B"}), (std::vector<std::string>{"1 1 one", "2 2 two"}));
  // Mode 1 records are 25 bytes longer each: number, ID, hash and status.
  EXPECT_EQ(keeping.size(), plain.size() + 2 * kStreamRecordInfoSize);
}

TEST_F(TableStreamTest, ProgressEndsAtOneHundred) {
  TDataCursor* source = CreateSource();
  for (int i = 0; i < 20; ++i) AppendAB(source, i, "x");
  std::vector<int> saved;
  source->SetProgressCallback([&](int percent) { saved.push_back(percent); });
  const Bytes stream = source->SaveToStream(kStreamPlain, true);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back(), 100);
  EXPECT_TRUE(std::is_sorted(saved.begin(), saved.end()));

  TDataCursor* target = CreateSource("Dst");
  std::vector<int> loaded;
  target->SetProgressCallback([&](int percent) { loaded.push_back(percent); });
  target->LoadFromStream(stream.data(), 0, true, kStreamPlain);
  EXPECT_EQ(loaded, std::vector<int>{100});
  EXPECT_EQ(target->GetRecordCount(), 0);
}

// A block built by hand: header, field definitions, then the given tail.
Bytes Block(const TDataEngine& engine, std::vector<std::pair<uint8_t, std::string>> fields,
            const Bytes& tail, uint16_t size = 4) {
  Bytes out(engine.EngineSignatureDigest().begin(), engine.EngineSignatureDigest().end());
  Put<int64_t>(out, kStreamVersion);
  Put<uint16_t>(out, static_cast<uint16_t>(fields.size()));
  for (const auto& [type, name] : fields) {
    out.push_back(type);
    Put<uint16_t>(out, type == kFieldBlob ? 8 : size);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

struct DamagedStream {
  const char* name;
  std::function<Bytes(const TDataEngine&)> block;
  std::string text;  // empty: the load succeeds
  int32_t records_kept;
};

class TableStreamDamageTest : public TableStreamTest,
                              public ::testing::WithParamInterface<DamagedStream> {};

TEST_P(TableStreamDamageTest, FailsWithItsTextAndKeepsTheRecordsBefore) {
  const DamagedStream& c = GetParam();
  TDataCursor* target = Create("Dst", {Field("A", kFieldInteger), Field("M", kFieldBlob)});
  const Bytes block = c.block(engine_);
  try {
    target->LoadFromStream(block.data(), static_cast<int64_t>(block.size()), false, kStreamPlain);
    EXPECT_TRUE(c.text.empty()) << "no error for " << c.text;
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 11312u);
    EXPECT_EQ(e.ErrorMessage, c.text);
    EXPECT_NE(
        std::string(e.what()).find(
            "An error occurred during the loading of a stream into the table 'Dst' - " + c.text),
        std::string::npos)
        << e.what();
  }
  EXPECT_EQ(target->GetRecordCount(), c.records_kept);
}

// One whole record of A = 5 (M null) before the damage.
const Bytes kWholeRecord = {1, 5, 0, 0, 0, 0};

const std::vector<DamagedStream> kDamagedStreams = {
    {"ShortSignature", [](const TDataEngine&) { return Bytes(10, 0); },
     "Invalid signature in stream data", 0},
    {"ForeignSignature",
     [](const TDataEngine& e) {
       Bytes b = Block(e, {{kFieldInteger, "A"}}, {});
       b[0] ^= 1;
       return b;
     },
     "Invalid signature in stream data", 0},
    {"ShortVersion",
     [](const TDataEngine& e) {
       Bytes b = Block(e, {}, {});
       b.resize(20);
       return b;
     },
     "Invalid engine version number in stream data", 0},
    {"MissingFieldCount",
     [](const TDataEngine& e) {
       Bytes b = Block(e, {}, {});
       b.resize(25);
       return b;
     },
     "Invalid field count in stream data", 0},
    {"FieldCountAboveLimit",
     [](const TDataEngine& e) {
       Bytes b = Block(e, {}, {});
       b[24] = 0x01;  // 1,025
       b[25] = 0x04;
       return b;
     },
     "Invalid field count in stream data", 0},
    {"FieldDefinitionCut",
     [](const TDataEngine& e) {
       Bytes b = Block(e, {{kFieldInteger, "A"}}, {});
       b.resize(b.size() - 1);  // the name's last character
       return b;
     },
     "Invalid field definitions in stream data", 0},
    {"NullByteMissing",
     [](const TDataEngine& e) {
       Bytes tail = kWholeRecord;
       tail.insert(tail.end(), {1, 6, 0, 0, 0});
       return Block(e, {{kFieldInteger, "A"}, {kFieldBlob, "M"}}, tail);
     },
     "Invalid NULL byte in stream data", 1},
    {"ValueCut",
     [](const TDataEngine& e) {
       Bytes tail = kWholeRecord;
       tail.insert(tail.end(), {1, 6, 0});
       return Block(e, {{kFieldInteger, "A"}, {kFieldBlob, "M"}}, tail);
     },
     "Invalid data value in stream data", 1},
    {"BlobSizeCut",
     [](const TDataEngine& e) {
       Bytes tail = kWholeRecord;
       tail.insert(tail.end(), {1, 6, 0, 0, 0, 1, 9, 0});
       return Block(e, {{kFieldInteger, "A"}, {kFieldBlob, "M"}}, tail);
     },
     "Invalid BLOB field size in stream data", 1},
    {"BlobDataCut",
     [](const TDataEngine& e) {
       Bytes tail = kWholeRecord;
       tail.insert(tail.end(), {1, 6, 0, 0, 0, 1, 10, 0, 0, 0, 'a', 'b'});
       return Block(e, {{kFieldInteger, "A"}, {kFieldBlob, "M"}}, tail);
     },
     "Invalid BLOB data value in stream data", 1},
    {"BlobIntoAnotherType",
     [](const TDataEngine& e) {
       return Block(e, {{kFieldBlob, "A"}}, {1, 1, 0, 0, 0, 'z'});
     },
     "Invalid data value in stream data", 0},
    {"UnconvertibleValue",
     [](const TDataEngine& e) {
       // A string field "A" whose text is no number.
       return Block(e, {{kFieldString, "A"}}, {1, 'a', 'b', 'c', 0}, 4);
     },
     "Invalid data value in stream data", 0},
    {"ConvertedValue",
     [](const TDataEngine& e) {
       return Block(e, {{kFieldString, "A"}}, {1, '4', '2', 0, 0}, 4);
     },
     "", 1},
    {"NoFieldsAndNoBytes", [](const TDataEngine& e) { return Block(e, {}, {}); }, "", 0},
    {"NoFieldsButBytes",
     [](const TDataEngine& e) {
       return Block(e, {}, {1, 2, 3});
     },
     "Invalid field count in stream data", 0},
};

INSTANTIATE_TEST_SUITE_P(Blocks, TableStreamDamageTest, ::testing::ValuesIn(kDamagedStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableStreamTest, AFieldNameTheTableLacksRaises9985) {
  TDataCursor* source = CreateSource();
  AppendAB(source, 1, "one");
  const Bytes stream = source->SaveToStream(kStreamPlain, false);
  TDataCursor* target = Create("Dst", {Field("A", kFieldInteger)});
  try {
    target->LoadFromStream(stream.data(), static_cast<int64_t>(stream.size()), false, kStreamPlain);
    ADD_FAILURE() << "no error";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 9985u);
  }
}

TEST_F(TableStreamTest, AProcessKilledAmidItsAppendsLeavesARepairableTable) {
  CreateSource("Kills");
  for (TDataCursor* cursor : std::exchange(cursors_, {})) TDataCursor::Free(cursor);
  const std::string path = directory_->Path();
  directory_.reset();  // nothing of this process is open when it forks
  int confirmed[2];
  ASSERT_EQ(pipe(confirmed), 0);
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(confirmed[0]);
    TDataEngine engine;
    TDataSession session(&engine);
    TFileRegistry registry;
    TDataDirectory directory(&session, path, "child", &registry);
    TDataCursor* cursor = TDataCursor::Create(&directory);
    cursor->SetTableName("Kills");
    cursor->Open();
    for (int32_t a = 1;; ++a) {
      AppendAB(cursor, a, "k" + std::to_string(a));
      if (write(confirmed[1], &a, sizeof a) != sizeof a) _exit(1);
    }
  }
  close(confirmed[1]);
  std::vector<int32_t> returned;
  int32_t a = 0;
  while (returned.size() < 300 && read(confirmed[0], &a, sizeof a) == sizeof a) {
    returned.push_back(a);
  }
  kill(child, SIGKILL);
  while (read(confirmed[0], &a, sizeof a) == sizeof a) returned.push_back(a);
  close(confirmed[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(returned.size(), 300u);

  directory_ = std::make_unique<TDataDirectory>(&session_, path, "db", &registry_);
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  cursors_.push_back(cursor);
  cursor->SetTableName("Kills");
  cursor->Exclusive = true;
  if (!cursor->VerifyTable()) {
    cursor->RepairTable(false);
    EXPECT_TRUE(cursor->VerifyTable());
  }
  cursor->Open();
  std::vector<int32_t> stored;
  Bytes record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = false;
    int32_t value = 0;
    cursor->GetField(1, record.data(), is_null, &value);
    stored.push_back(value);
  }
  std::sort(stored.begin(), stored.end());
  for (const int32_t value : returned) {
    EXPECT_TRUE(std::binary_search(stored.begin(), stored.end(), value)) << value;
  }
}

}  // namespace
}  // namespace kt7
