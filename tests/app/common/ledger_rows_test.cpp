// Tests of the ledger's row helpers: the voucher lines found by a seek are
// the lines a range finds.
#include "app/common/ledger_rows.h"

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../ledger/ledger_fixture.h"
#include "test_seed.h"

namespace kt7::ledgertest {
namespace {

using JVLinesTest = LedgerTest;

// A line as plain values, Null kept apart from 0.
using TLineValues = std::vector<std::string>;

std::string Text(const Variant& v) {
  return v.IsClear() ? std::string("null") : v.AsString();
}

std::vector<TLineValues> Values(const std::vector<TJVLine>& lines) {
  std::vector<TLineValues> out;
  for (const TJVLine& l : lines)
    out.push_back({Text(l.Seq), Text(l.GLAccountID), Text(l.SubAccount1ID), Text(l.SubAccount2ID),
                   Text(l.SubAccount3ID), std::to_string(l.GLAmount.value)});
  return out;
}

// Generated line tables: vouchers with gaps between their numbers, vouchers
// without lines, negative and zero numbers, lines without a voucher, lines
// with empty fields and sequence gaps, rows deleted after they were written.
// Every voucher number around the ones written is read both ways, in a
// drawn order, so the seek starts from wherever the last read left the
// cursor; the range read is the reference.
TEST_F(JVLinesTest, SeekFindsTheLinesARangeFinds) {
  const unsigned seed =
      testsupport::SeedFromEnvironment("KT7_JV_LINES_SEED", std::random_device{}());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_JV_LINES_SEED", seed));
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

    // Every row walked in index order and read through the fields' own
    // Value: what both reads must give, Null apart from 0.
    std::map<int, std::vector<TLineValues>> walked;
    for (det->First(); !det->Eof(); det->Next()) {
      const TField* key = det->FieldByName("JVID");
      if (key->IsNull()) continue;
      const TField* amount = det->FieldByName("GLAmount");
      walked[key->AsInteger()].push_back(
          {Text(det->FieldByName("Seq")->Value()), Text(det->FieldByName("GLAccountID")->Value()),
           Text(det->FieldByName("SubAccount1ID")->Value()),
           Text(det->FieldByName("SubAccount2ID")->Value()),
           Text(det->FieldByName("SubAccount3ID")->Value()),
           std::to_string(amount->IsNull() ? 0 : amount->AsCurrency().value)});
    }

    std::vector<int> asked;
    for (int jvid = *ids.begin() - 2; jvid <= *ids.rbegin() + 2; ++jvid) asked.push_back(jvid);
    std::shuffle(asked.begin(), asked.end(), rng);
    for (int jvid : asked) {
      SCOPED_TRACE("JVID " + std::to_string(jvid));
      const std::vector<TLineValues> by_seek = Values(SeekJVLines(*det, jvid));
      const std::vector<TLineValues> by_range = Values(ReadJVLines(*det, jvid));
      ASSERT_EQ(by_seek, by_range);
      ASSERT_EQ(by_range, walked[jvid]);
      // Read again from where the range read left the cursor.
      ASSERT_EQ(Values(SeekJVLines(*det, jvid)), by_range);
    }
    det->Close();
  }
}

// Generated vouchers, each written to history by AppendGLHist: every field
// the row copies from the voucher holds what the voucher's field holds
// (texts of every length up to and past the field's size, with spaces at
// either end and bytes above 127, empty descriptions, dates far apart),
// the links 0 where the voucher has none, JVID only when asked for.
TEST_F(JVLinesTest, HistoryRowsHoldTheVouchersValues) {
  const unsigned seed =
      testsupport::SeedFromEnvironment("KT7_JV_LINES_SEED", std::random_device{}());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_JV_LINES_SEED", seed));
  std::mt19937 rng(seed);
  auto text = [&](size_t most) {
    std::string t(rng() % (most + 1), ' ');
    for (char& c : t)
      if (rng() % 4 != 0)
        c = static_cast<char>(rng() % 3 == 0 ? 161 + rng() % 90 : 'a' + rng() % 26);
    return t;
  };
  auto shown = [](const TField* f) { return f->IsNull() ? std::string("null") : f->AsString(); };

  TMOVARITable* jv = Table("JV");
  TMOVARITable* hist = Table("GLHist");
  jv->Open();
  hist->Open();
  const char* links[] = {"VendorID",   "APInvoiceID", "ChequeID",
                         "CustomerID", "ARInvoiceID", "PaymentID"};
  for (int v = 1; v <= 60; ++v) {
    SCOPED_TRACE("voucher " + std::to_string(v));
    jv->Append();
    jv->FieldByName("JVID")->SetAsInteger(v * 7);
    jv->FieldByName("JVNumber")->SetAsInteger(static_cast<int32_t>(rng() % 2000000) - 1000000);
    jv->FieldByName("GLYear")->SetAsInteger(2026);
    jv->FieldByName("GLPeriod")->SetAsInteger(3);
    // Source is required, and a blank text is stored as none: a letter first.
    jv->FieldByName("Source")->SetAsString(static_cast<char>('A' + rng() % 26) + text(2));
    jv->FieldByName("TransType")->SetAsString("JV");
    jv->FieldByName("TransDate")->SetAsDateTime(2 + static_cast<double>(rng() % 80000));
    if (rng() % 5 != 0) jv->FieldByName("TransDescription")->SetAsString(text(70));
    for (const char* link : links)
      if (rng() % 2 == 0) jv->FieldByName(link)->SetAsInteger(static_cast<int32_t>(rng() % 100000));
    jv->Post();

    const bool with_jvid = rng() % 3 != 0;
    TJVLine line;
    line.GLAccountID = Variant(1000 + v);
    AppendGLHist(*hist, *jv, line, 2026, 3, "JV", Currency::FromInt(v), with_jvid);
    hist->Last();
    for (const char* name : {"Source", "JVNumber", "TransDate", "TransDescription"})
      ASSERT_EQ(shown(hist->FieldByName(name)), shown(jv->FieldByName(name))) << name;
    for (const char* link : links) {
      const TField* from = jv->FieldByName(link);
      ASSERT_EQ(hist->FieldByName(link)->AsInteger(), from->IsNull() ? 0 : from->AsInteger())
          << link;
      ASSERT_FALSE(hist->FieldByName(link)->IsNull()) << link;
    }
    ASSERT_EQ(shown(hist->FieldByName("JVID")),
              with_jvid ? std::to_string(v * 7) : std::string("null"));
  }
  hist->Close();
  jv->Close();
}

}  // namespace
}  // namespace kt7::ledgertest
