// Finding a dataset's fields by name: whatever the list went through (fields
// attached and detached, renamed, moved), FindField answers as a plain scan
// of the list would, first field in list order winning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/data/memory_dataset.h"
#include "test_seed.h"

namespace kt7 {
namespace {

TField* ScanFor(const TFields& fields, std::string_view name) {
  for (TField* f : fields.List())
    if (SameText(f->FieldName(), name)) return f;
  return nullptr;
}

std::string FlipCase(std::string name, std::mt19937& rng) {
  for (char& c : name)
    if (rng() % 2 == 0) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : AnsiUpperChar(c);
  return name;
}

TEST(FieldLookup, RandomListChangesAgreeWithScan) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_FIELD_LOOKUP_SEED", std::random_device{}());
  const int steps =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_FIELD_LOOKUP_STEPS", 4000));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_FIELD_LOOKUP_SEED", seed));
  std::mt19937 rng(seed);

  TMemoryDataSet ds;
  std::vector<std::unique_ptr<TField>> pool;
  for (int i = 0; i < 24; ++i) pool.push_back(std::make_unique<TIntegerField>(nullptr));
  // Few enough base names that renames collide, enough that the list grows
  // well past the size where a scan is used instead of the index.
  const std::vector<std::string> bases = {
      "",   "id", "name", "qty", "price", "amount", "day", "f1",  "f2",  "f3",  "f4",  "f5",
      "f6", "f7", "f8",   "f9",  "f10",   "f11",    "f12", "f13", "f14", "f15", "f16", "ab\xe9"};
  auto pick_name = [&] {
    const std::string& b = bases[rng() % bases.size()];
    return rng() % 4 == 0 ? b : FlipCase(b, rng);
  };
  for (auto& f : pool) f->SetFieldName(pick_name());

  std::vector<TField*> model;  // the list as it should be, in order
  auto pick = [&](bool attached) -> TField* {
    std::vector<TField*> c;
    for (auto& f : pool)
      if ((f->DataSet() != nullptr) == attached) c.push_back(f.get());
    return c.empty() ? nullptr : c[rng() % c.size()];
  };

  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const unsigned op = rng() % 20;
    if (op < 6) {  // attach; a name already in the list is refused
      if (TField* f = pick(false)) {
        bool clash = !f->FieldName().empty() && ScanFor(ds.Fields(), f->FieldName()) != nullptr;
        try {
          f->SetDataSet(&ds);
          ASSERT_FALSE(clash) << f->FieldName();
          model.push_back(f);
        } catch (const std::exception&) {
          ASSERT_TRUE(clash) << f->FieldName();
        }
      }
    } else if (op < 8) {  // detach
      if (TField* f = pick(true)) {
        f->SetDataSet(nullptr);
        std::erase(model, f);
      }
    } else if (op < 9 && rng() % 4 == 0) {  // detach all
      for (auto& f : pool) f->SetDataSet(nullptr);
      model.clear();
    } else if (op < 13) {  // rename, attached or not
      TField* f = pool[rng() % pool.size()].get();
      std::string name = pick_name();
      TField* other = f->DataSet() != nullptr ? ScanFor(ds.Fields(), name) : nullptr;
      // Setting the name a field already has is no change, even among
      // unnamed fields.
      bool clash = other != nullptr && other != f && name != f->FieldName();
      try {
        f->SetFieldName(name);
        ASSERT_FALSE(clash) << name;
        ASSERT_EQ(f->FieldName(), name);
      } catch (const std::exception&) {
        ASSERT_TRUE(clash) << name;
      }
    } else if (op < 15) {  // move
      if (TField* f = pick(true)) {
        int to = static_cast<int>(rng() % (model.size() + 2)) - 1;
        f->SetIndex(to);
        std::erase(model, f);
        to = std::clamp(to, 0, static_cast<int>(model.size()));
        model.insert(model.begin() + to, f);
      }
    } else {  // look up names in and out of the list, in any case
      ASSERT_EQ(ds.Fields().List(), model);
      for (int k = 0; k < 12; ++k) {
        std::string name = k % 3 == 0 && !model.empty()
                               ? FlipCase(model[rng() % model.size()]->FieldName(), rng)
                               : pick_name();
        if (k == 11) name += "x";  // never present
        ASSERT_EQ(ds.Fields().FindField(name), ScanFor(ds.Fields(), name)) << '"' << name << '"';
        ASSERT_EQ(ds.FindField(name), ScanFor(ds.Fields(), name)) << '"' << name << '"';
      }
    }
  }
}

// Cases the generated run reaches only by chance, on a list long enough to be
// indexed: the first of two unnamed fields wins and moving the second ahead
// changes the winner; a renamed field is found by its new name only, a
// case-only rename included; a detached field is no longer found.
TEST(FieldLookup, IndexedListFollowsEachChange) {
  TMemoryDataSet ds;
  std::vector<std::unique_ptr<TField>> f;
  for (int i = 0; i < 12; ++i) {
    f.push_back(std::make_unique<TIntegerField>(nullptr));
    if (i != 3 && i != 9) f.back()->SetFieldName("Col" + std::to_string(i));
    f.back()->SetDataSet(&ds);
  }
  const TFields& fields = ds.Fields();
  EXPECT_EQ(fields.FindField(""), f[3].get());
  EXPECT_EQ(fields.FindField("COL7"), f[7].get());
  f[9]->SetIndex(0);
  EXPECT_EQ(fields.FindField(""), f[9].get());

  f[7]->SetFieldName("Renamed");
  EXPECT_EQ(fields.FindField("col7"), nullptr);
  EXPECT_EQ(fields.FindField("RENAMED"), f[7].get());
  f[7]->SetFieldName("RENAMED");
  EXPECT_EQ(fields.FindField("renamed")->FieldName(), "RENAMED");
  EXPECT_THROW(f[5]->SetFieldName("renamed"), std::exception);
  EXPECT_EQ(fields.FindField("col5"), f[5].get());

  f[9]->SetDataSet(nullptr);
  EXPECT_EQ(fields.FindField(""), f[3].get());
  f[3]->SetDataSet(nullptr);
  EXPECT_EQ(fields.FindField(""), nullptr);
  f[0]->SetFieldName("Col7");  // the old name, now free
  EXPECT_EQ(fields.FindField("col7"), f[0].get());
  EXPECT_THROW(fields.FieldByName("Col3"), std::exception);
}

// A report asks for the same spellings on every row, so answers are kept by
// the exact bytes asked for. Between rounds of the same spellings (more of
// them than are kept, some sharing kept places, some absent, some differing
// only in case) the list changes every way it can; every answer must still
// be the scan's.
TEST(FieldLookup, SameSpellingsAskedAgainAfterEachChange) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_FIELD_LOOKUP_SEED", std::random_device{}());
  const int rounds =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_FIELD_LOOKUP_STEPS", 4000)) / 10;
  SCOPED_TRACE(testsupport::SeedTrace("KT7_FIELD_LOOKUP_SEED", seed));
  std::mt19937 rng(seed);

  std::vector<std::string> spellings;
  for (int i = 0; i < 90; ++i) {
    std::string base = "Col" + std::to_string(i % 30);
    spellings.push_back(i < 30 ? base : FlipCase(base, rng));
  }
  spellings.push_back("");
  spellings.push_back("Missing");

  for (const int size : {3, 40}) {  // scanned and indexed lists
    SCOPED_TRACE("fields " + std::to_string(size));
    TMemoryDataSet ds;
    std::vector<std::unique_ptr<TField>> pool;
    for (int i = 0; i < size; ++i) {
      pool.push_back(std::make_unique<TIntegerField>(nullptr));
      pool.back()->SetFieldName("Col" + std::to_string(i));
      pool.back()->SetDataSet(&ds);
    }
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      for (int k = 0; k < 3; ++k)
        for (const std::string& name : spellings)
          ASSERT_EQ(ds.FindField(name), ScanFor(ds.Fields(), name)) << '"' << name << '"';
      TField* f = pool[rng() % pool.size()].get();
      switch (rng() % 5) {
        case 0:  // rename, possibly only in case, possibly to a name asked for
          try {
            f->SetFieldName(rng() % 2 == 0 ? FlipCase(f->FieldName(), rng)
                                           : spellings[rng() % spellings.size()]);
          } catch (const std::exception&) {
          }
          break;
        case 1:  // detach or attach again
          if (f->DataSet() != nullptr) {
            f->SetDataSet(nullptr);
          } else {
            try {
              f->SetDataSet(&ds);
            } catch (const std::exception&) {
            }
          }
          break;
        case 2:  // move
          if (f->DataSet() != nullptr) f->SetIndex(static_cast<int>(rng() % ds.Fields().Count()));
          break;
        case 3:  // a field freed while attached
          if (pool.size() > 1) {
            pool.erase(pool.begin() + static_cast<long>(rng() % pool.size()));
            pool.push_back(std::make_unique<TIntegerField>(nullptr));
            pool.back()->SetFieldName("Col" + std::to_string(rng() % 30));
          }
          break;
        default:
          break;  // the same list asked again
      }
    }
  }
}

}  // namespace
}  // namespace kt7
