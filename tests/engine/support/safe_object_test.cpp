/*
 * Exercises a registry that ties numeric ids to live TSafeObject instances. While an object exists
 * its id resolves to its address, and once it is destroyed the id resolves to null. The typed
 * lookup also demands the right kind of object. The last test runs such lookups on one thread
 * while three others create and destroy objects.
 */
#include "engine/support/safe_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace kt7 {
namespace {

struct Cursor : TSafeObject {};
struct Directory : TSafeObject {};

TEST(SafeObject, LiveObjectsAreFoundByTheirIds) {
  Cursor a;
  Directory b;
  EXPECT_NE(a.Id(), 0u);
  EXPECT_NE(a.Id(), b.Id());
  EXPECT_TRUE(a.IsValidObject());
  EXPECT_TRUE(TSafeObject::IsValid(a.Id()));
  EXPECT_EQ(TSafeObject::Lookup(a.Id()), &a);
  EXPECT_EQ(TSafeObject::LookupAs<Cursor>(a.Id()), &a);
  EXPECT_EQ(TSafeObject::LookupAs<Directory>(b.Id()), &b);
}

TEST(SafeObject, FreedForeignAndUnknownHandlesAreInvalid) {
  auto cursor = std::make_unique<Cursor>();
  Directory directory;
  const uint32_t id = cursor->Id();
  cursor.reset();
  EXPECT_FALSE(TSafeObject::IsValid(id));
  EXPECT_EQ(TSafeObject::Lookup(id), nullptr);
  EXPECT_EQ(TSafeObject::LookupAs<Cursor>(id), nullptr);

  // A handle of another kind of object.
  EXPECT_EQ(TSafeObject::LookupAs<Cursor>(directory.Id()), nullptr);

  for (uint32_t unknown : {0u, 0xFFFFFFFFu, directory.Id() + 1000}) {
    EXPECT_FALSE(TSafeObject::IsValid(unknown)) << unknown;
    EXPECT_EQ(TSafeObject::Lookup(unknown), nullptr) << unknown;
  }
}

TEST(SafeObject, IdsAreNotReusedAfterAnObjectIsFreed) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 1000; ++i) {
    Cursor c;
    // The previous Cursor is already destroyed here, so a registry that handed freed ids out again
    // would repeat one and the insert would report false.
    EXPECT_TRUE(seen.insert(c.Id()).second);
  }
}

// Handles are looked up from connection threads while others create and
// free objects; run under ThreadSanitizer this shows the registry is guarded.
TEST(SafeObject, ConcurrentLookupsWhileObjectsComeAndGo) {
  Cursor anchor;
  std::atomic<bool> done{false};
  std::atomic<int> anchor_misses{0};
  std::thread reader([&] {
    uint32_t probe = anchor.Id();
    while (!done.load()) {
      // The answer is ignored because it depends on timing: the probe climbs from the anchor's id
      // towards ids that the writers may be creating or freeing.
      TSafeObject::IsValid(probe++);
      if (TSafeObject::Lookup(anchor.Id()) != &anchor) ++anchor_misses;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        auto c = std::make_unique<Cursor>();
        // A failing ASSERT returns from this lambda only, so it ends one writer and the joins
        // below still complete.
        ASSERT_TRUE(TSafeObject::IsValid(c->Id()));
      }
    });
  }
  for (auto& w : writers) w.join();
  // Stopping the reader only after the writers are joined keeps lookups running during all their
  // work.
  done = true;
  reader.join();
  EXPECT_EQ(anchor_misses.load(), 0);
}

}  // namespace
}  // namespace kt7
