// Tests of the ledger's row helpers: the voucher lines found by a seek are
// the lines a range finds.
#include "app/ledger/ledger_rows.h"

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ledger_fixture.h"

namespace kt7::ledgertest {
namespace {

using JVLinesTest = LedgerTest;

// A line as plain values, Null kept apart from 0.
using TLineValues = std::vector<std::string>;

std::vector<TLineValues> Values(const std::vector<TJVLine>& lines) {
  auto text = [](const Variant& v) { return v.IsClear() ? std::string("null") : v.AsString(); };
  std::vector<TLineValues> out;
  for (const TJVLine& l : lines)
    out.push_back({text(l.Seq), text(l.GLAccountID), text(l.SubAccount1ID), text(l.SubAccount2ID),
                   text(l.SubAccount3ID), std::to_string(l.GLAmount.value)});
  return out;
}

// Generated line tables: vouchers with gaps between their numbers, vouchers
// without lines, negative and zero numbers, lines without a voucher, lines
// with empty fields and sequence gaps, rows deleted after they were written.
// Every voucher number around the ones written is read both ways, in a
// drawn order, so the seek starts from wherever the last read left the
// cursor; the range read is the reference.
TEST_F(JVLinesTest, SeekFindsTheLinesARangeFinds) {
  const char* env = std::getenv("KT7_JV_LINES_SEED");
  const unsigned seed =
      env != nullptr ? static_cast<unsigned>(std::atoi(env)) : std::random_device{}();
  SCOPED_TRACE("KT7_JV_LINES_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);

  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TMOVARITable* det = Table("JVDet");
    det->Open();
    while (!det->IsEmpty()) {
      det->First();
      det->Delete();
    }
    std::set<int> ids;
    int orphans = 0;
    int id = -3 - static_cast<int>(rng() % 3);
    const int vouchers = 1 + static_cast<int>(rng() % 25);
    for (int v = 0; v < vouchers; ++v) {
      id += 1 + static_cast<int>(rng() % 3);
      ids.insert(id);
      int seq = static_cast<int>(rng() % 3);
      for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
        seq += 1 + static_cast<int>(rng() % 2);
        det->Append();
        // A line without a voucher takes a Seq of its own: the key is unique.
        if (rng() % 8 != 0) {
          det->FieldByName("JVID")->SetAsInteger(id);
          det->FieldByName("Seq")->SetAsInteger(seq);
        } else {
          det->FieldByName("Seq")->SetAsInteger(100000 + orphans++);
        }
        if (rng() % 6 != 0)
          det->FieldByName("GLAccountID")->SetAsInteger(1000 + static_cast<int>(rng() % 50));
        if (rng() % 2 == 0)
          det->FieldByName("SubAccount1ID")->SetAsInteger(static_cast<int>(rng() % 4));
        if (rng() % 5 == 0) det->FieldByName("SubAccount3ID")->SetAsInteger(7);
        if (rng() % 7 != 0)
          det->FieldByName("GLAmount")
              ->SetAsCurrency(Currency::FromRaw(static_cast<int64_t>(rng() % 2000001) - 1000000));
        det->Post();
      }
    }
    for (int n = static_cast<int>(rng() % 4); n > 0 && !det->IsEmpty(); --n) {
      det->First();
      det->MoveBy(static_cast<int>(rng() % 6));
      det->Delete();
    }

    std::vector<int> asked;
    for (int jvid = *ids.begin() - 2; jvid <= *ids.rbegin() + 2; ++jvid) asked.push_back(jvid);
    std::shuffle(asked.begin(), asked.end(), rng);
    for (int jvid : asked) {
      SCOPED_TRACE("JVID " + std::to_string(jvid));
      const std::vector<TLineValues> by_seek = Values(SeekJVLines(*det, jvid));
      const std::vector<TLineValues> by_range = Values(ReadJVLines(*det, jvid));
      ASSERT_EQ(by_seek, by_range);
      // Read again from where the range read left the cursor.
      ASSERT_EQ(Values(SeekJVLines(*det, jvid)), by_range);
    }
    det->Close();
  }
}

}  // namespace
}  // namespace kt7::ledgertest
