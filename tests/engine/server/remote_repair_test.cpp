// Repair and verify of a damaged table asked for by a client of qthost: the
// server mends as a local repair does, and a verify of a far BLOB pointer
// answers as quickly as one of the undamaged table.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/server/remote_database.h"
#include "engine/storage/damaged_table_fixture.h"

namespace kt7 {
namespace {

using test::ReadAll;
using test::WriteAll;

class RemoteRepairTest : public test::DamagedTableTest {
 protected:
  TDataCursor* RemoteCursor() {
    TDataCursor* cursor = TDataCursor::Create(remote_.Directory());
    cursor->SetTableName("t");
    return cursor;
  }

  // A verify (false) or repair (true) through the server; its verdict.
  bool RemoteRun(bool repair) {
    TDataCursor* cursor = RemoteCursor();
    cursor->Exclusive = repair;
    bool verdict = false;
    EXPECT_EQ(test::CodeOf([&] { verdict = cursor->RepairTable(!repair, false, false); }), 0);
    TDataCursor::Free(cursor);
    return verdict;
  }

  // The rows as a client reads them along the primary index.
  Rows RemoteRows() {
    Rows rows;
    TDataCursor* cursor = RemoteCursor();
    cursor->Open();
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t id = 0;
      std::vector<char> name(64, 0);
      cursor->GetField(kID, record.data(), is_null, &id);
      cursor->GetField(kName, record.data(), is_null, name.data());
      rows[id] = {name.data(), test::GetBlob(cursor, record, kMemo)};
    }
    TDataCursor::Free(cursor);
    return rows;
  }

  test::RemoteDatabase remote_;
};

TEST_F(RemoteRepairTest, BytesAppendedToTheDataFileAreCutAndNoRowIsMadeOfThem) {
  MakeTable("kt7remoterepair", true);
  std::vector<uint8_t> bytes = pristine_[".dat"];
  bytes.resize(bytes.size() + 100, 0);
  WriteAll(File(".dat"), bytes);
  remote_.Start(folder_);
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_FALSE(RemoteRun(true));
  EXPECT_EQ(ReadAll(File(".dat")).size(), pristine_[".dat"].size());
  EXPECT_EQ(RemoteRows(), expected_);
  EXPECT_TRUE(RemoteRun(false));
}

TEST_F(RemoteRepairTest, VerifyOfAFarBlobBlockCountAnswersQuickly) {
  MakeTable("kt7remoteverify", false);
  // The BLOB file's next block number, far past its 36 blocks.
  DamageFile(".blb", 29, 4, 2147483647);
  remote_.Start(folder_);
  ASSERT_FALSE(HasFatalFailure());
  const auto timed_verify = [&](bool& verdict) {
    const auto start = std::chrono::steady_clock::now();
    verdict = RemoteRun(false);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  bool verdict = true;
  const double damaged = timed_verify(verdict);
  EXPECT_FALSE(verdict);

  EXPECT_FALSE(RemoteRun(true));
  EXPECT_EQ(RemoteRows(), expected_);
  double sound = 1e9;
  for (int i = 0; i < 3; ++i) sound = std::min(sound, timed_verify(verdict));
  EXPECT_TRUE(verdict);
  EXPECT_LE(damaged, 10 * sound + 0.5) << "the mended table verifies in " << sound << " s";
}

}  // namespace
}  // namespace kt7
