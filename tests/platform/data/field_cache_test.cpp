// A routine's fields kept by name: whatever happens to the datasets between
// two rows (fields renamed, added, removed or moved, calculated and lookup
// fields among them, a dataset closed and opened again so that its default
// fields are made anew, a dataset freed and another made where it lived),
// every answer is the field FieldByName gives at that moment, and a missing
// name fails as FieldByName fails.
#include "platform/data/field_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/data/memory_dataset.h"
#include "test_seed.h"

namespace kt7 {
namespace {

std::string FlipCase(std::string name, std::mt19937& rng) {
  for (char& c : name)
    if (rng() % 2 == 0) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : AnsiUpperChar(c);
  return name;
}

const std::vector<std::string> kBases = {"Seq", "GLAccountID", "Amount", "TransDate", "Name",
                                         "Qty", "Price",       "Total",  "ab\xe9"};

// One dataset under test: either its fields come from field definitions
// (made on every open, freed on every close), or they are persistent fields
// the test owns (data, calculated and lookup ones), changed while closed.
struct TSubject {
  std::optional<TMemoryDataSet> ds;
  std::vector<std::unique_ptr<TField>> own;  // persistent fields, attached or not
  bool persistent = false;

  void Build(std::mt19937& rng, TDataSet* source) {
    if (ds) {
      ds->Close();
      for (auto& f : own) f->SetDataSet(nullptr);
    }
    own.clear();
    ds.reset();
    ds.emplace();  // where the freed one lived
    persistent = rng() % 2 == 0;
    for (const std::string& base : kBases) {
      if (rng() % 3 == 0) continue;
      std::string name = FlipCase(base, rng);
      if (!persistent) {
        ds->FieldDefs().Add(name, ftInteger);
      } else {
        Add(name, rng, source);
      }
    }
  }

  void Add(const std::string& name, std::mt19937& rng, TDataSet* source) {
    const unsigned kind = rng() % 4;
    std::unique_ptr<TField> f = kind == 3 ? std::unique_ptr<TField>(new TStringField(nullptr))
                                          : std::unique_ptr<TField>(new TIntegerField(nullptr));
    f->SetFieldName(name);
    if (kind == 2) f->SetFieldKind(TFieldKind::fkCalculated);
    if (kind == 3) {
      f->SetSize(20);
      f->SetFieldKind(TFieldKind::fkLookup);
      f->LookupDataSet = source;
      f->KeyFields = own.empty() ? name : own.front()->FieldName();
      f->LookupKeyFields = "Key";
      f->LookupResultField = "Text";
    }
    try {
      f->SetDataSet(&*ds);
    } catch (const EDatabaseError&) {
      return;  // a name the list already has
    }
    own.push_back(std::move(f));
  }

  // Changes the closed dataset's persistent fields one way.
  void Change(std::mt19937& rng, TDataSet* source) {
    if (own.empty()) {
      Add(FlipCase(kBases[rng() % kBases.size()], rng), rng, source);
      return;
    }
    TField* f = own[rng() % own.size()].get();
    switch (rng() % 5) {
      case 0:  // rename, possibly only in case, possibly to another's name
        try {
          f->SetFieldName(rng() % 2 == 0 ? FlipCase(f->FieldName(), rng)
                                         : FlipCase(kBases[rng() % kBases.size()], rng));
        } catch (const EDatabaseError&) {
        }
        break;
      case 1:  // add
        Add(FlipCase(kBases[rng() % kBases.size()], rng), rng, source);
        break;
      case 2:  // remove by freeing
        std::erase_if(own, [&](const auto& p) { return p.get() == f; });
        break;
      case 3:  // move
        if (f->DataSet() != nullptr) f->SetIndex(static_cast<int>(rng() % 12));
        break;
      default:  // detach or attach again
        if (f->DataSet() != nullptr) {
          f->SetDataSet(nullptr);
        } else {
          try {
            f->SetDataSet(&*ds);
          } catch (const EDatabaseError&) {
          }
        }
        break;
    }
  }

  // Lookup fields keyed on a field that has gone stop the open: such a
  // dataset is changed again until it opens.
  void Open(std::mt19937& rng, TDataSet* source) {
    for (int tries = 0;; ++tries) {
      try {
        ds->Open();
        return;
      } catch (const EDatabaseError&) {
        ASSERT_LT(tries, 1000);
        ds->Close();
        std::erase_if(own, [](const auto& p) { return p->FieldKind() == TFieldKind::fkLookup; });
        Change(rng, source);
      }
    }
  }
};

TEST(FieldCache, EveryAnswerIsFieldByNamesAfterAnyChange) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_FIELD_CACHE_SEED", std::random_device{}());
  const int steps =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_FIELD_CACHE_STEPS", 3000));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_FIELD_CACHE_SEED", seed));
  std::mt19937 rng(seed);

  TMemoryDataSet source;
  source.FieldDefs().Add("Key", ftInteger);
  source.FieldDefs().Add("Text", ftString, 20);
  source.Open();
  source.AppendRecord({1, "one"});

  // The cache is asked for spellings in any case, one of them absent; one
  // cache serves two datasets in turn, as a routine's cache serves every
  // table component it is handed.
  constexpr size_t kNames = 7;
  std::array<std::string, kNames> spellings = {"seq",  "GLACCOUNTID", "Amount", "transdate",
                                               "NAME", "AB\xc9",      "Missing"};
  std::array<const char*, kNames> names{};
  for (size_t i = 0; i < kNames; ++i) names[i] = spellings[i].c_str();
  TFieldCache<kNames> cache(names);

  TSubject subjects[2];
  for (TSubject& s : subjects) {
    s.Build(rng, &source);
    s.Open(rng, &source);
    if (HasFatalFailure()) return;
  }
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    TSubject& s = subjects[rng() % 2];
    switch (rng() % 4) {
      case 0:  // closed and opened again
        s.ds->Close();
        s.Open(rng, &source);
        break;
      case 1:  // freed, and another made in its place
        if (rng() % 3 == 0) {
          s.Build(rng, &source);
          s.Open(rng, &source);
        }
        break;
      case 2:  // persistent fields changed while closed
        if (s.persistent) {
          s.ds->Close();
          for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) s.Change(rng, &source);
          s.Open(rng, &source);
        }
        break;
      default:  // asked again with nothing changed
        break;
    }
    if (HasFatalFailure()) return;
    for (int k = 0; k < 10; ++k) {
      TSubject& asked = subjects[rng() % 2];
      const size_t i = rng() % kNames;
      TField* expected = asked.ds->FindField(names[i]);
      if (expected != nullptr) {
        ASSERT_EQ(cache.Get(*asked.ds, i), expected) << names[i];
        continue;
      }
      std::string expected_error, error;
      try {
        asked.ds->FieldByName(names[i]);
      } catch (const EDatabaseError& e) {
        expected_error = e.what();
      }
      try {
        cache.Get(*asked.ds, i);
      } catch (const EDatabaseError& e) {
        error = e.what();
      }
      ASSERT_FALSE(expected_error.empty());
      ASSERT_EQ(error, expected_error) << names[i];
    }
  }
  for (TSubject& s : subjects) {
    s.ds->Close();
    for (auto& f : s.own) f->SetDataSet(nullptr);
  }
}

}  // namespace
}  // namespace kt7
