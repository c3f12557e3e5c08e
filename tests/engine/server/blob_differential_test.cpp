// BLOBs through a remote cursor against a local one, step by step: seeded
// sequences of opens (with and without the release-with-record flag, read
// or read-write), writes at offsets, truncations, reads, frees, appends,
// edits, cancels, deletes and cursors freed and made again, on two cursors
// of one session and on every BLOB kind of a table (memo in the word index,
// binary, graphic, compressed memo), with sizes across the block edges. The
// same steps run on a local folder and on a folder served by a qthost
// process; every error code, every BLOB read and the stored rows after
// every write must agree, and both tables must verify at the end.
//
// KT7_BLOB_SEED=n runs seed n alone; KT7_BLOB_SEEDS=n runs seeds 1..n;
// KT7_BLOB_STEPS=n sets the steps of each seed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/server/remote_database.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr int kID = 1;
constexpr int kName = 2;
// The BLOB fields: memo (in the word index), binary, graphic, compressed memo.
constexpr int kBlobFields[] = {3, 4, 5, 6};
constexpr int kCursors = 2;

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Sizes around the edges a chain has: none, one byte, a block's data (the
// block less its 18 header bytes) and one either side, several blocks, and
// far past them.
std::vector<int32_t> EdgeSizes(int32_t block_data) {
  return {0,
          1,
          2,
          block_data - 1,
          block_data,
          block_data + 1,
          2 * block_data,
          2 * block_data + 1,
          5 * block_data + 3,
          1000,
          5000};
}

// One side of the comparison: a directory and the cursors and record
// buffers the steps work through.
struct Side {
  TDataDirectory* directory = nullptr;
  TDataCursor* cursors[kCursors] = {};
  std::vector<uint8_t> records[kCursors];

  void OpenCursor(int i) {
    cursors[i] = TDataCursor::Create(directory);
    cursors[i]->SetTableName("B0");
    cursors[i]->Open();
    records[i].assign(static_cast<size_t>(cursors[i]->GetRecordSize()), 0);
    cursors[i]->InitNewRecord(records[i].data());
  }
  void FreeCursor(int i) {
    if (cursors[i] == nullptr) return;
    TDataCursor::Free(std::exchange(cursors[i], nullptr));
  }
  void FreeCursors() {
    for (int i = 0; i < kCursors; ++i) FreeCursor(i);
  }
};

// The outcome of an action: what it returned, or the engine error it raised.
std::string Outcome(const std::function<std::string()>& action) {
  try {
    return action();
  } catch (const EMOVARIEngineError& e) {
    return "error " + std::to_string(e.ErrorCode);
  }
}

std::string BlobText(TDataCursor* cursor, uint8_t* record, int field) {
  const int32_t size = cursor->GetBlobSize(field, record, false);
  std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
  const int32_t read = cursor->ReadBlob(field, record, false, size, bytes.data(), 0);
  bytes.resize(static_cast<size_t>(std::max(read, 0)));
  // Long values by length and a hash, so that a difference stays readable.
  if (bytes.size() <= 24) return "'" + bytes + "'";
  return std::to_string(bytes.size()) + " bytes #" +
         std::to_string(std::hash<std::string>{}(bytes) % 1000000007u);
}

// Every stored row as a fresh cursor reads it: ID and each BLOB.
std::string StoredRows(TDataDirectory* directory) {
  return Outcome([&] {
    TDataCursor* cursor = TDataCursor::Create(directory);
    std::string rows;
    try {
      cursor->SetTableName("B0");
      cursor->Open();
      std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
      while (cursor->GetNextRecord(record.data()) == kReadOK) {
        bool is_null = true;
        int32_t id = 0;
        cursor->GetField(kID, record.data(), is_null, &id);
        rows += std::to_string(id) + ":";
        for (const int field : kBlobFields) {
          rows += Outcome([&] {
            cursor->OpenBlob(field, record.data(), false, false, false, kBlobOpenRead);
            std::string text = BlobText(cursor, record.data(), field);
            cursor->FreeBlob(field, record.data(), false);
            return text;
          });
          rows += field == kBlobFields[std::size(kBlobFields) - 1] ? "\n" : ",";
        }
      }
    } catch (...) {
      TDataCursor::Free(cursor);
      throw;
    }
    TDataCursor::Free(cursor);
    return rows;
  });
}

class BlobDifferentialTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7blobdiff");
    Tune(engine_, session_);
    OpenDirectory();
    std::string pattern = "/tmp/kt7blobdiffsXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    served_folder_ = pattern;
    remote_.Start(served_folder_);
    ASSERT_NE(remote_.Directory(), nullptr);
    local_.directory = directory_.get();
    served_.directory = remote_.Directory();
  }
  void TearDown() override {
    local_.FreeCursors();
    served_.FreeCursors();
    std::error_code ignored;
    std::filesystem::remove_all(served_folder_, ignored);
    StorageFolderTest::TearDown();
  }

  // B0 on both sides, emptied: 1 ID integer (primary), 2 Name string(20),
  // 3 Memo memo, 4 Data binary, 5 Picture graphic, 6 Packed memo
  // (compressed); "Sys Text" over Name and Memo.
  void CreateTables(uint32_t block_size) {
    for (Side* side : {&local_, &served_}) {
      side->FreeCursors();
      TDataCursor* cursor = TDataCursor::Create(side->directory);
      cursor->SetTableName("B0");
      cursor->Exclusive = true;
      std::vector<TFieldDescriptor> fields = {
          test::Field("ID", kFieldInteger),
          test::Field("Name", kFieldString, 20),
          test::Field("Memo", kFieldBlob, 0, kSubTypeMemo),
          test::Field("Data", kFieldBlob),
          test::Field("Picture", kFieldBlob, 0, kSubTypeGraphic),
          test::Field("Packed", kFieldBlob, 0, kSubTypeMemo)};
      fields[5].Compression = 6;
      const std::vector<TIndexDescriptor> indexes = {test::Index("", {kID}, true)};
      TIndexDescriptor text{};
      text.FieldNumbers[0] = kName;
      text.FieldNumbers[1] = kBlobFields[0];
      TCreateTableParams params;
      params.Fields = fields;
      params.Indexes = indexes;
      params.TextIndex = &text;
      params.BlobBlockSize = block_size;
      params.ReplaceExisting = true;
      cursor->CreateTable(params);
      TDataCursor::Free(cursor);
      for (int i = 0; i < kCursors; ++i) side->OpenCursor(i);
    }
  }

  // Runs `action` on both sides; false (with the steps so far) when the
  // outcomes differ.
  bool Both(const std::string& step, const std::function<std::string(Side&)>& action) {
    steps_.push_back(step);
    const std::string local = Outcome([&] { return action(local_); });
    const std::string served = Outcome([&] { return action(served_); });
    last_ = local;
    if (std::getenv("KT7_BLOB_TRACE") != nullptr)
      std::fprintf(stderr, "%zu. %s: %s | %s\n", steps_.size(), step.c_str(), local.c_str(),
                   served.c_str());
    if (local == served) return true;
    // An edit naming the chain its record had before another cursor's post:
    // the server's guard (a record names only its own chain) answers before
    // the record's change is found.
    if (local == "error 8708" && served == "error 11308" && step.ends_with("post the edit")) {
      steps_.back() += " (served: 11308)";
      return true;
    }
    ADD_FAILURE() << "local and served differ at step " << steps_.size() << " (" << step
                  << ")\n  local:  " << local << "\n  served: " << served << "\nsteps:\n"
                  << Steps();
    return false;
  }

  // The stored rows of both sides compared.
  bool SameStoredRows() {
    const std::string local = StoredRows(local_.directory);
    const std::string served = StoredRows(served_.directory);
    if (local == served) return true;
    ADD_FAILURE() << "stored rows differ after step " << steps_.size() << "\n  local:\n"
                  << local << "\n  served:\n"
                  << served << "\nsteps:\n"
                  << Steps();
    return false;
  }

  // Both tables verify with the cursors gone; the stored rows agree.
  bool VerifiedAtTheEnd() {
    local_.FreeCursors();
    served_.FreeCursors();
    bool same = SameStoredRows();
    for (Side* side : {&local_, &served_}) {
      const std::string verdict = Outcome([&] {
        TDataCursor* cursor = TDataCursor::Create(side->directory);
        cursor->SetTableName("B0");
        std::string log;
        cursor->SetLogCallback([&](std::string_view line) { (log += line) += "\n"; });
        const bool ok = cursor->VerifyTable();
        TDataCursor::Free(cursor);
        return ok ? std::string("verified") : "damaged:\n" + log;
      });
      if (verdict != "verified") {
        ADD_FAILURE() << (side == &local_ ? "local" : "served") << " table " << verdict
                      << "\nsteps:\n"
                      << Steps();
        same = false;
      }
    }
    return same;
  }

  std::string Steps() const {
    std::string text;
    for (size_t i = 0; i < steps_.size(); ++i)
      text += "  " + std::to_string(i + 1) + ". " + steps_[i] + "\n";
    return text;
  }

  // Seeded steps on both sides; false at the first difference.
  bool RunSeed(uint32_t seed, int steps);

  Side local_;
  Side served_;
  std::vector<std::string> steps_;
  std::string last_;  // the last step's outcome
  std::filesystem::path served_folder_;
  test::RemoteDatabase remote_;
};

// ---- The steps ---------------------------------------------------------------------------------

std::string Done() {
  return "done";
}

// Puts the ID into the cursor's record.
std::string PutID(Side& s, int c, int32_t id) {
  s.cursors[c]->PutField(kID, s.records[c].data(), false, false, &id);
  return Done();
}

// Positions on the row with the ID and reads it (locked when asked).
std::string ReadRow(Side& s, int c, int32_t id, bool lock) {
  TDataCursor* cursor = s.cursors[c];
  uint8_t* record = s.records[c].data();
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record) == kReadOK) {
    bool is_null = true;
    int32_t value = 0;
    cursor->GetField(kID, record, is_null, &value);
    if (value != id) continue;
    if (!lock) return "read";
    return "read, locked " + std::to_string(cursor->GetCurrentRecord(record, true));
  }
  return "none";
}

bool NamesStoredChain(const Side& s, int c) {
  for (const int field : kBlobFields) {
    int32_t reference = 0;
    std::memcpy(&reference, s.records[c].data() + s.cursors[c]->GetFieldDesc(field).Offset + 1,
                sizeof reference);
    if (reference > 0) return true;
  }
  return false;
}

std::string Bytes(std::mt19937& random, int32_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  // Runs of one letter compress; others barely do.
  const bool runs = random() % 2 == 0;
  char letter = 'a';
  for (char& b : bytes) {
    if (!runs || random() % 16 == 0) letter = static_cast<char>('a' + random() % 26);
    b = letter;
  }
  return bytes;
}

bool BlobDifferentialTest::RunSeed(uint32_t seed, int steps) {
  std::mt19937 random(seed);
  const uint32_t block_size = random() % 2 == 0 ? 64 : 512;
  CreateTables(block_size);
  steps_.clear();
  steps_.push_back("seed " + std::to_string(seed) + ", blocks of " + std::to_string(block_size));
  std::vector<int32_t> sizes = EdgeSizes(static_cast<int32_t>(block_size) - 18);
  int32_t next_id = 1;
  int c = 0;
  // Whether the cursor stands on the row in hand (read or appended): how a
  // cursor standing nowhere refuses an edit is not a BLOB matter.
  bool placed[kCursors] = {};
  for (int step = 0; step < steps; ++step) {
    const int field = kBlobFields[random() % std::size(kBlobFields)];
    const std::string on = "cursor " + std::to_string(c) + ", field " + std::to_string(field);
    const auto draw_size = [&] {
      // Now and then far past the edges.
      if (random() % 40 == 0) return static_cast<int32_t>(100000 + random() % 20000);
      return sizes[random() % sizes.size()];
    };
    bool same = true;
    bool wrote = false;
    switch (random() % 20) {
      case 0: {  // a new record; now and then an ID that is taken
        const int32_t id = random() % 6 == 0 && next_id > 1
                               ? static_cast<int32_t>(1 + random() % (next_id - 1))
                               : next_id++;
        same = Both(on + ": new record " + std::to_string(id), [&](Side& s) {
          s.cursors[c]->InitNewRecord(s.records[c].data());
          return PutID(s, c, id);
        });
        break;
      }
      case 1:
      case 2: {  // another row read, for an edit or not
        const int32_t id = static_cast<int32_t>(1 + random() % next_id);
        const bool lock = random() % 3 != 0;
        same = Both(on + ": read " + std::to_string(id) + (lock ? " locked" : ""),
                    [&](Side& s) { return ReadRow(s, c, id, lock); });
        placed[c] = last_.starts_with("read");
        break;
      }
      case 3:
      case 4:
      case 5: {
        const bool release = random() % 2 == 0;
        const bool write = random() % 4 != 0;
        same = Both(on + ": open" + (write ? " read-write" : " read") +
                        (release ? ", released with the record" : ""),
                    [&](Side& s) {
                      return std::to_string(
                          s.cursors[c]->OpenBlob(field, s.records[c].data(), false, false, release,
                                                 write ? kBlobOpenReadWrite : kBlobOpenRead));
                    });
        break;
      }
      case 6:
      case 7:
      case 8: {
        const int32_t size = draw_size();
        const int offset_kind = static_cast<int>(random() % 4);
        const std::string bytes = Bytes(random, size);
        same = Both(on + ": write " + std::to_string(size) + " bytes at " +
                        (offset_kind == 0   ? "0"
                         : offset_kind == 1 ? "the end"
                         : offset_kind == 2 ? "the middle"
                                            : "past the end"),
                    [&](Side& s) {
                      uint8_t* record = s.records[c].data();
                      const int32_t now = s.cursors[c]->GetBlobSize(field, record, false);
                      const int32_t offset = offset_kind == 0   ? 0
                                             : offset_kind == 1 ? now
                                             : offset_kind == 2 ? now / 2
                                                                : now + 7;
                      s.cursors[c]->WriteBlob(field, record, false, size, bytes.data(), offset);
                      return BlobText(s.cursors[c], record, field);
                    });
        break;
      }
      case 9: {
        const int32_t size = random() % 2 == 0 ? 0 : draw_size();
        same = Both(on + ": truncate to " + std::to_string(size), [&](Side& s) {
          s.cursors[c]->TruncateBlob(field, s.records[c].data(), false, size);
          return BlobText(s.cursors[c], s.records[c].data(), field);
        });
        break;
      }
      case 10:
        same = Both(on + ": read the BLOB",
                    [&](Side& s) { return BlobText(s.cursors[c], s.records[c].data(), field); });
        break;
      case 11:
      case 12:
        same = Both(on + ": free", [&](Side& s) {
          s.cursors[c]->FreeBlob(field, s.records[c].data(), false);
          return Done();
        });
        break;
      case 13:
        // A record naming stored chains (read, or its BLOB freed after a
        // post) would share them locally, where table copies rely on it;
        // the server refuses it.
        if (NamesStoredChain(local_, c)) {
          steps_.push_back(on + ": append left out, the record names stored chains");
          break;
        }
        same = Both(on + ": append", [&](Side& s) {
          s.cursors[c]->AppendRecord(s.records[c].data());
          return Done();
        });
        placed[c] = last_ == Done();
        wrote = true;
        break;
      case 14:
      case 15:
        if (!placed[c]) break;
        same = Both(on + ": post the edit", [&](Side& s) {
          s.cursors[c]->ModifyRecord(s.records[c].data());
          return Done();
        });
        wrote = true;
        break;
      case 16:
        if (random() % 2 == 0) {
          same = Both(on + ": cancel", [&](Side& s) {
            s.cursors[c]->CancelRecord();
            return Done();
          });
        } else {
          // As a data set's cancel: the BLOBs released with the record go.
          same = Both(on + ": cancel and free the BLOBs released with the record", [&](Side& s) {
            s.cursors[c]->CancelRecord();
            s.cursors[c]->FreeAllBlobs(false);
            return Done();
          });
        }
        break;
      case 17:
        if (random() % 3 != 0 || !placed[c]) break;
        same = Both(on + ": delete", [&](Side& s) {
          s.cursors[c]->DeleteRecord(s.records[c].data());
          return Done();
        });
        placed[c] = false;
        wrote = true;
        break;
      case 18:
        if (random() % 4 == 0) {
          same = Both(on + ": cursor freed and made again", [&](Side& s) {
            s.FreeCursor(c);
            s.OpenCursor(c);
            return Done();
          });
          placed[c] = false;
        } else {
          c = 1 - c;
          steps_.push_back("to cursor " + std::to_string(c));
        }
        break;
      case 19:
        if (random() % 2 == 0) {
          // The row in hand made into a new one: its BLOBs, opened on the
          // row read, go with the new record.
          const int32_t id = next_id++;
          same = Both(on + ": new ID " + std::to_string(id) + " on the record in hand",
                      [&](Side& s) { return PutID(s, c, id); });
        }
        wrote = true;
        break;
    }
    if (!same) return false;
    if (wrote && !SameStoredRows()) return false;
  }
  return VerifiedAtTheEnd();
}

// ---- The tests ---------------------------------------------------------------------------------

TEST_F(BlobDifferentialTest, SeededStepsGiveWhatLocalGives) {
  const int steps = EnvInt("KT7_BLOB_STEPS", 250);
  std::vector<uint32_t> seeds;
  if (const int one = EnvInt("KT7_BLOB_SEED", 0); one > 0) {
    seeds.push_back(static_cast<uint32_t>(one));
  } else {
    for (int s = 1; s <= EnvInt("KT7_BLOB_SEEDS", 4); ++s)
      seeds.push_back(static_cast<uint32_t>(s));
  }
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    if (!RunSeed(seed, steps)) break;
  }
}

// A memo changed after its record's append, and its kin, each step run on
// both sides; the stored memos as a local cursor leaves them.
TEST_F(BlobDifferentialTest, FixedSequencesGiveWhatLocalGives) {
  CreateTables(512);
  const auto open = [](bool release) {
    return [release](Side& s) {
      return std::to_string(s.cursors[0]->OpenBlob(3, s.records[0].data(), false, false, release,
                                                   kBlobOpenReadWrite));
    };
  };
  const auto write = [](std::string bytes, int32_t offset) {
    return [bytes, offset](Side& s) {
      s.cursors[0]->WriteBlob(3, s.records[0].data(), false, static_cast<int32_t>(bytes.size()),
                              bytes.data(), offset);
      return BlobText(s.cursors[0], s.records[0].data(), 3);
    };
  };
  const auto truncate = [](Side& s) {
    s.cursors[0]->TruncateBlob(3, s.records[0].data(), false, 0);
    return Done();
  };
  const auto append = [](Side& s) {
    s.cursors[0]->AppendRecord(s.records[0].data());
    return Done();
  };
  int32_t id = 100;
  // As an edit begins: the row read again and locked.
  const auto edit = [&id](Side& s) { return ReadRow(s, 0, id, true); };
  const auto post = [](Side& s) {
    s.cursors[0]->ModifyRecord(s.records[0].data());
    return Done();
  };
  using Step = std::pair<const char*, std::function<std::string(Side&)>>;
  const struct {
    const char* what;
    std::vector<Step> steps;
    const char* stored;  // the record's row as stored
  } cases[] = {
      // Appended with the memo open, without the release flag; the edit
      // reads the record again and opens the memo anew.
      {"edited after the append, written on",
       {{"open", open(false)},
        {"write", write("abcde", 0)},
        {"append", append},
        {"edit", edit},
        {"open again", open(false)},
        {"write on", write("56789", 5)},
        {"post", post}},
       "101:'abcde56789',"},
      {"edited after the append, rewritten",
       {{"open", open(false)},
        {"write", write("abcde", 0)},
        {"append", append},
        {"edit", edit},
        {"open again", open(false)},
        {"rewrite", write("xyz", 0)},
        {"post", post}},
       "102:'xyzde',"},
      {"edited after the append, truncated to 0",
       {{"open", open(false)},
        {"write", write("abcde", 0)},
        {"append", append},
        {"edit", edit},
        {"open again", open(false)},
        {"truncate", truncate},
        {"post", post}},
       "103:'',"},
      // A second record appended while the first one's memo is still open:
      // the first record keeps what it was given.
      {"a second append beside the open memo",
       {{"open", open(false)},
        {"write", write("abcde", 0)},
        {"append", append},
        {"new record",
         [](Side& s) {
           s.cursors[0]->InitNewRecord(s.records[0].data());
           return PutID(s, 0, 900);
         }},
        {"open", open(false)},
        {"write", write("fghij", 0)},
        {"append", append}},
       "104:'abcde',"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    steps_.clear();
    ++id;
    ASSERT_TRUE(Both("new record", [&](Side& s) {
      s.cursors[0]->InitNewRecord(s.records[0].data());
      return PutID(s, 0, id);
    }));
    bool same = true;
    for (const Step& step : c.steps) {
      if (!(same = Both(step.first, step.second))) break;
    }
    if (same && SameStoredRows()) {
      EXPECT_NE(StoredRows(local_.directory).find(c.stored), std::string::npos) << c.stored;
    }
    for (Side* side : {&local_, &served_}) {
      side->FreeCursor(0);
      side->OpenCursor(0);
    }
  }
  EXPECT_TRUE(VerifiedAtTheEnd());
}

}  // namespace
}  // namespace kt7
