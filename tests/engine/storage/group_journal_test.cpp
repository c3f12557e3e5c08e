// The group file on its own: which names recovery may follow, and which
// group files the clean-up after a recovery removes or leaves.
#include "engine/storage/group_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace kt7
