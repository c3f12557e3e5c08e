// The group file on its own: which names recovery may follow, and which
// group files the clean-up after a recovery removes or leaves.
#include "engine/storage/group_journal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/journal_io.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// Group file names and salts come from these numbers: a forked child, its
// parent having drawn before and after the fork, must draw numbers of its
// own, not the parent's next ones (twice, so a second fork is seen too).
TEST(JournalNonceTest, AForkedChildNeverDrawsItsParentsNextNumbers) {
  for (int round = 0; round < 2; ++round) {
    const uint64_t before = journal_io::NewNonce();
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      uint64_t drawn[3];
      for (uint64_t& value : drawn) value = journal_io::NewNonce();
      const bool sent = ::write(pipe_ends[1], drawn, sizeof drawn) == sizeof drawn;
      ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    uint64_t theirs[3] = {};
    const bool read = ::read(pipe_ends[0], theirs, sizeof theirs) == sizeof theirs;
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const uint64_t value : theirs) {
      const uint64_t ours = journal_io::NewNonce();
      EXPECT_NE(value, ours) << "round " << round;
      EXPECT_NE(value, before) << "round " << round;
    }
  }
}

TEST(GroupJournalNameTest, OnlyBareNamesOfTheGroupFormAreFollowed) {
  struct Case {
    std::string name;
    bool group;
  };
  const std::vector<Case> cases = {
      {"0123456789abcdef.gjn", true},       {"0123456789ABCDEF.gjn", false},
      {"0123456789abcde.gjn", false},       {"0123456789abcdef.jnl", false},
      {"..\\0123456789abcdef.gjn", false},  {"../123456789abcdef.gjn", false},
      {"/tmp/0123456789abcdef.gjn", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TGroupJournal::IsGroupName(c.name), c.group) << c.name;
}

class GroupJournalFolderTest : public test::StorageFolderTest {
 protected:
  void SetUp() override { MakeFolder("kt7group"); }
  std::string Journal(const std::string& table) const { return path_ + table + ".jnl"; }
};

// A group whose journals are gone (or never recorded it) goes; one cut
// short goes; a file of that extension that is not a group file stays.
TEST_F(GroupJournalFolderTest, CleanUpRemovesOnlyGroupsNoJournalNeeds) {
  auto whole = std::make_unique<TGroupJournal>(path_, false);
  whole->Begin({Journal("Voucher"), Journal("VLines")});
  const std::string whole_name = whole->Name();
  TGroupJournal held(path_, false);
  held.Begin({Journal("Totals")});
  const std::string held_name = held.Name();
  test::WriteAll(folder_ / "00000000000000aa.gjn", {});
  test::WriteAll(folder_ / "00000000000000bb.gjn", {'K', 'T', '7', 'G'});
  test::WriteAll(folder_ / "00000000000000cc.gjn", {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'});
  // A journal without a group record, as a recovery leaves it to look.
  test::WriteAll(folder_ / "VLines.jnl", {'K', 'T', '7', 'J', 'N', 'L', '0', '1'});

  // Closed as a killed writer leaves it; the other is still held open.
  whole.reset();
  TGroupJournal::RemoveUnneeded(Journal("Voucher"));

  EXPECT_FALSE(fs::exists(folder_ / whole_name));
  EXPECT_TRUE(fs::exists(folder_ / held_name)) << "its writer lives";
  EXPECT_FALSE(fs::exists(folder_ / "00000000000000aa.gjn"));
  EXPECT_FALSE(fs::exists(folder_ / "00000000000000bb.gjn"));
  EXPECT_TRUE(fs::exists(folder_ / "00000000000000cc.gjn")) << "not a group file";
  held.Commit();
  EXPECT_FALSE(fs::exists(folder_ / held_name));
}

// Whether a journal's group is still under way, by the group file's bytes:
// only a whole file that lists that journal is. A kept file, committed,
// stays held (no clean-up takes it) until it is written over or given up.
TEST_F(GroupJournalFolderTest, OnlyAWholeGroupListingTheJournalIsPending) {
  const std::string voucher = Journal("Voucher");
  const std::string lines = Journal("VLines");
  auto kept = std::make_unique<TGroupJournal>(path_, false);
  kept->Begin({voucher, lines});
  const std::string name = kept->Name();
  const fs::path file = folder_ / name;
  const std::vector<uint8_t> whole = test::ReadAll(file);
  EXPECT_TRUE(TGroupJournal::Pending(voucher, name));
  EXPECT_TRUE(TGroupJournal::Pending(lines, name));

  kept->CommitKeeping();
  ASSERT_TRUE(kept->Kept());
  EXPECT_FALSE(TGroupJournal::Pending(voucher, name)) << "zeroed: committed";
  TGroupJournal::RemoveUnneeded(voucher);
  EXPECT_TRUE(fs::exists(file)) << "its writer holds it";

  // Written over by the next group, shorter: whole again, for its journals
  // alone, and no longer than it.
  kept->Begin({lines});
  EXPECT_FALSE(kept->Kept());
  EXPECT_EQ(kept->Name(), name);
  EXPECT_TRUE(TGroupJournal::Pending(lines, name));
  EXPECT_FALSE(TGroupJournal::Pending(voucher, name)) << "not listed";
  EXPECT_LT(fs::file_size(file), whole.size());
  kept->CommitKeeping();

  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    bool pending;
  };
  std::vector<uint8_t> zeroed = whole;
  std::fill(zeroed.begin(), zeroed.begin() + 8, uint8_t{0});
  std::vector<uint8_t> torn = whole;
  torn[whole.size() / 2] ^= 0x20;
  std::vector<uint8_t> trailing = whole;
  trailing.push_back(0);
  const std::vector<Case> cases = {
      {"whole", whole, true},      {"zeroed", zeroed, false},
      {"torn", torn, false},       {"cut short", {whole.begin(), whole.end() - 1}, false},
      {"longer", trailing, false}, {"empty", {}, false},
  };
  const std::string other = "00000000000000dd.gjn";
  for (const Case& c : cases) {
    test::WriteAll(folder_ / other, c.bytes);
    EXPECT_EQ(TGroupJournal::Pending(voucher, other), c.pending) << c.what;
  }
  fs::remove(folder_ / other);
  EXPECT_FALSE(TGroupJournal::Pending(voucher, other)) << "absent";

  // A killed writer's zeroed file is anyone's to remove; the directory's
  // own goes when it gives it up.
  test::WriteAll(folder_ / other, zeroed);
  TGroupJournal::RemoveUnneeded(voucher);
  EXPECT_FALSE(fs::exists(folder_ / other));
  EXPECT_TRUE(fs::exists(file));
  kept.reset();
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace kt7
