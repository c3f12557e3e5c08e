// A commit sent in the same write as the requests ahead of it, through a
// running qthost, in raw frames: it names how many came just ahead, and the
// server commits only when it answered each of them without an error. A
// refused commit answers with the error of the request that failed and
// leaves the transaction open for the client's rollback; a commit naming
// none is served as it always was.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/server/qthost_harness.h"
#include "engine/storage/items_table_support.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

class CommitAfterWritesTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7commitafter");
    Tune(engine_, session_);
    OpenDirectory();
    test::CreateItemsTable(directory_.get(), 3);
    directory_.reset();
    test::WriteServerConfig(folder_, [&](TConfiguration& config) {
      bool failed = false;
      config.AddUser("Boss", "pw", 100, true, "");
      config.AddDatabase("Books", "", folder_.string(), failed);
    });
    ASSERT_TRUE(host_.Start(folder_)) << host_.Stderr();
  }
  void TearDown() override {
    host_.Kill();
    StorageFolderTest::TearDown();
  }

  int32_t OpenRawBooks(test::RawClient& client) {
    EXPECT_TRUE(client.Connect(host_.MainPort()));
    EXPECT_EQ(client.ConnectParams(), 0);
    EXPECT_EQ(client.Login("Boss", "pw"), 0);
    EXPECT_TRUE(client.Send(REQUEST_OPENDATADIR, [](TFrameWriter& w) {
      w.WriteText("Books");
      w.WriteBool(false);
    }));
    EXPECT_EQ(client.Receive(), 1);
    EXPECT_EQ(client.Reply().Code(), 0);
    return client.Reply().ReadInt32();
  }

  test::QtHost host_;
};

TEST_F(CommitAfterWritesTest, ACommitBehindARefusedRequestIsRefusedAndItsTransactionStaysOpen) {
  struct Case {
    const char* name;
    std::vector<bool> ahead;  // each request ahead of the commit: served (true) or refused
    int32_t named;            // the count the commit names; INT32_MIN: none
    bool commits;
  };
  constexpr int32_t kNone = INT32_MIN;
  const Case cases[] = {
      {"none named, none ahead", {}, kNone, true},
      {"none named, a refusal ahead", {false}, kNone, true},
      {"two served", {true, true}, 2, true},
      {"the first of two refused", {false, true}, 2, false},
      {"the last of two refused", {true, false}, 2, false},
      {"a refusal before the ones named", {false, true}, 1, true},
      {"zero named", {false}, 0, true},
      {"a negative count", {false}, -3, true},
      {"more named than were ever served", {}, 1000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RawClient client;
    const int32_t handle = OpenRawBooks(client);
    ASSERT_TRUE(client.Send(REQUEST_STARTTRANS, [&](TFrameWriter& w) {
      w.WriteInt32(handle);
      w.WriteInt32(0);
    }));
    ASSERT_EQ(client.Receive(), 1);
    ASSERT_EQ(client.Reply().Code(), 0);
    // All in one go, as a client's waiting writes go with its commit: the
    // replies are read after. A directory handle nobody has is refused.
    for (const bool served : c.ahead)
      ASSERT_TRUE(client.Send(REQUEST_TABLEEXISTS, [&](TFrameWriter& w) {
        w.WriteInt32(served ? handle : handle + 977);
        w.WriteText("Items");
      }));
    ASSERT_TRUE(client.Send(REQUEST_COMMITTRANS, [&](TFrameWriter& w) {
      w.WriteInt32(handle);
      w.WriteBool(true);
      w.WriteBool(false);
      if (c.named != kNone) w.WriteInt32(c.named);
    }));
    uint16_t refusal = 0;
    for (const bool served : c.ahead) {
      ASSERT_EQ(client.Receive(), 1);
      if (served) {
        EXPECT_EQ(client.Reply().Code(), 0);
      } else {
        refusal = client.Reply().Code();
        EXPECT_NE(refusal, 0);
      }
    }
    ASSERT_EQ(client.Receive(), 1);
    const uint16_t commit = client.Reply().Code();
    if (c.commits) {
      EXPECT_EQ(commit, 0);
    } else {
      EXPECT_NE(commit, 0);
      // The client hears the first failure from its own reply; the commit
      // names the same one where a request ahead failed.
      if (refusal != 0) {
        EXPECT_EQ(commit, refusal);
      }
    }
    // Committed, the transaction is over and another user's starts at
    // once; refused, it is still open and holds that start back until the
    // client rolls it back.
    test::RawClient other;
    const int32_t other_handle = OpenRawBooks(other);
    ASSERT_TRUE(other.Send(REQUEST_STARTTRANS, [&](TFrameWriter& w) {
      w.WriteInt32(other_handle);
      w.WriteInt32(0);
    }));
    EXPECT_EQ(other.Receive(c.commits ? 3000 : 300), c.commits ? 1 : 0);
    ASSERT_TRUE(client.Send(REQUEST_ROLLBACKTRANS, [&](TFrameWriter& w) { w.WriteInt32(handle); }));
    ASSERT_EQ(client.Receive(), 1);
    EXPECT_EQ(client.Reply().Code(), 0);
    if (!c.commits) {
      ASSERT_EQ(other.Receive(), 1);
    }
    EXPECT_EQ(other.Reply().Code(), 0);
    ASSERT_TRUE(
        other.Send(REQUEST_ROLLBACKTRANS, [&](TFrameWriter& w) { w.WriteInt32(other_handle); }));
    ASSERT_EQ(other.Receive(), 1);
  }
}

}  // namespace
}  // namespace kt7
