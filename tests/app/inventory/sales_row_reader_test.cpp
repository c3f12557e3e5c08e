// Reading analysis rows with the fields found once: whatever happens to a
// data set's fields between reads (renames, moves, fields added and removed,
// a reopen, another data set, a data set made where a freed one lived, a
// statement whose columns change between opens), each row reads exactly as
// looking every field up by name, testing it for null and reading it does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/inventory/inventory_report_fields.h"
#include "app/inventory/sales_analysis.h"
#include "platform/data/db_errors.h"
#include "platform/data/fields.h"
#include "platform/data/memory_dataset.h"
#include "sales_fixture.h"
#include "test_seed.h"

namespace kt7::inventorytest {
namespace {

// The row as read field by field, each looked up by name and tested for null.
TSalesRow ByName(const TDataSet& row) {
  TSalesRow r;
  r.Quantity = RowFloat(row, "Quantity");
  r.UnitPrice = RowMoney(row, "UnitPrice");
  r.GLPeriod = RowInt(row, "GLPeriod");
  r.ExchangeRate = RowFloat(row, "ExchangeRate");
  r.ItemTypeID = RowInt(row, "ItemTypeID");
  r.ItemID = RowInt(row, "ItemID");
  r.CustomerID = RowInt(row, "CustomerID");
  r.SalesmanID = RowInt(row, "SalesmanID");
  r.CustomerTypeID = RowInt(row, "CustomerTypeID");
  r.TypeName = RowText(row, "TypeName");
  r.ItemNo = RowText(row, "ItemNo");
  r.ItemDescription = RowText(row, "ItemDescription");
  r.CustomerNo = RowText(row, "CustomerNo");
  r.CustomerName = RowText(row, "CustomerName");
  r.Phone = RowText(row, "Phone");
  r.FirstName = RowText(row, "FirstName");
  r.LastName = RowText(row, "LastName");
  return r;
}

// Every member, or what the read raised.
std::string Outcome(const std::function<TSalesRow()>& read) {
  std::ostringstream out;
  try {
    const TSalesRow r = read();
    out << std::hexfloat << r.Quantity << " " << r.UnitPrice.value << " " << r.GLPeriod << " "
        << r.ExchangeRate << " " << r.ItemTypeID << " " << r.ItemID << " " << r.CustomerID << " "
        << r.SalesmanID << " " << r.CustomerTypeID;
    for (const std::string* t : {&r.TypeName, &r.ItemNo, &r.ItemDescription, &r.CustomerNo,
                                 &r.CustomerName, &r.Phone, &r.FirstName, &r.LastName})
      out << "|" << *t;
  } catch (const std::exception& e) {
    out << "raised: " << e.what();
  }
  return out.str();
}

// A text field whose null reads as a text of its own: only a null test
// before the read keeps it out of a row.
class TMarkedStringField : public TStringField {
 public:
  using TStringField::TStringField;
  std::string AsString() const override { return IsNull() ? "(none)" : TStringField::AsString(); }
};

const std::vector<std::string> kNames = {
    "Quantity",  "UnitPrice",       "GLPeriod",   "ExchangeRate",   "ItemTypeID",
    "ItemID",    "CustomerID",      "SalesmanID", "CustomerTypeID", "TypeName",
    "ItemNo",    "ItemDescription", "CustomerNo", "CustomerName",   "Phone",
    "FirstName", "LastName",        "Other",      "quantity",       "ITEMNO"};
const std::vector<TFieldType> kTypes = {ftString,  ftInteger,  ftSmallint, ftWord,
                                        ftAutoInc, ftLargeint, ftFloat,    ftCurrency,
                                        ftBCD,     ftBoolean,  ftDate};

class Rows {
 public:
  explicit Rows(unsigned seed) : rng_(seed) {}

  // A data set built in `storage` with a random set of fields, open, with rows.
  TMemoryDataSet* Make(void* storage) {
    auto* ds = new (storage) TMemoryDataSet();
    const int count = 3 + static_cast<int>(rng_() % 14);
    for (int i = 0; i < count; ++i) AddField(*ds);
    ds->Open();
    Fill(*ds);
    return ds;
  }

  void AddField(TMemoryDataSet& ds) {
    TField* f = nullptr;
    if (rng_() % 8 == 0) {
      f = new TMarkedStringField(&ds);
    } else {
      f = CreateFieldForType(kTypes[rng_() % kTypes.size()], &ds);
    }
    if (f->DataType() == ftString) f->SetSize(12);
    f->SetFieldName(FreeName(ds));
    f->SetDataSet(&ds);
  }

  // Closed, changed, and opened with a structure taken from its fields again.
  void Reopen(TMemoryDataSet& ds, const std::function<void()>& change) {
    ds.Close();
    change();
    ds.FieldDefs().Clear();
    ds.Open();
    Fill(ds);
  }

  std::string FreeName(const TDataSet& ds) {
    for (;;) {
      std::string name = kNames[rng_() % kNames.size()];
      if (ds.FindField(name) == nullptr) return name;
      name += std::to_string(rng_() % 100);
      if (ds.FindField(name) == nullptr) return name;
    }
  }

  void Fill(TMemoryDataSet& ds) {
    ds.EmptyDataSet();
    const int rows = 1 + static_cast<int>(rng_() % 6);
    for (int r = 0; r < rows; ++r) {
      ds.Append();
      for (TField* f : ds.Fields().List())
        if (rng_() % 4 != 0) Set(*f);
      ds.Post();
    }
  }

  void Set(TField& f) {
    static const char* const kTexts[] = {"12", "-7", "Acme", "3.5", "0", "Bolt Co"};
    const int v = static_cast<int>(rng_() % 2000) - 1000;
    switch (f.DataType()) {
      case ftString:
        f.SetAsString(kTexts[rng_() % 6]);
        break;
      case ftWord:
      case ftAutoInc:
        f.SetAsInteger(v < 0 ? -v : v);
        break;
      case ftLargeint:
        static_cast<TLargeintField&>(f).SetAsLargeInt(rng_() % 3 == 0 ? int64_t{v} << 33 : v);
        break;
      case ftFloat:
      case ftCurrency:
        f.SetAsFloat(v / 8.0 + (rng_() % 5 == 0 ? 1e12 : 0));
        break;
      case ftBCD:
        f.SetAsCurrency(Currency::FromRaw(int64_t{v} * 37));
        break;
      case ftBoolean:
        f.SetAsBoolean(v % 2 == 0);
        break;
      case ftDate:
        f.SetAsDateTime(40000 + v);
        break;
      default:
        f.SetAsInteger(v);
        break;
    }
  }

  std::mt19937& Rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

// Rows read through one reader agree with rows looked up by name, across
// seeded rounds of changes to the fields of two data sets, one of which is
// also freed and made again in the same place.
TEST(SalesRowReader, HeldFieldsFollowEveryChangeOfTheFieldList) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_SALES_READER_SEED", 20261214);
  const int rounds =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_SALES_READER_ROUNDS", 600));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_SALES_READER_SEED", seed));
  Rows gen(seed);
  std::mt19937& rng = gen.Rng();

  alignas(TMemoryDataSet) unsigned char storage[2][sizeof(TMemoryDataSet)];
  TMemoryDataSet* sets[2] = {gen.Make(storage[0]), gen.Make(storage[1])};
  TSalesRowReader reader;
  TSalesRow reused;  // filled again and again: nothing may stay from a row before
  int current = 0;
  int compared = 0;
  for (int round = 0; round < rounds; ++round) {
    TMemoryDataSet& ds = *sets[current];
    std::vector<TField*> fields = ds.Fields().List();
    TField* some = fields.empty() ? nullptr : fields[rng() % fields.size()];
    const int change = static_cast<int>(rng() % 9);
    switch (change) {
      case 0:  // read again as it is
        break;
      case 1:  // two fields swap names while open
        if (fields.size() >= 2) {
          TField* other = fields[rng() % fields.size()];
          if (other != some) {
            const std::string a = some->FieldName(), b = other->FieldName();
            some->SetFieldName("Swapping");
            other->SetFieldName(a);
            some->SetFieldName(b);
          }
        }
        break;
      case 2:  // a field takes a name no field has
        if (some != nullptr) some->SetFieldName(gen.FreeName(ds));
        break;
      case 3:  // a field moves
        if (some != nullptr) some->SetIndex(static_cast<int>(rng() % fields.size()));
        break;
      case 4:  // closed and opened again
        gen.Reopen(ds, [] {});
        break;
      case 5:  // a field removed
        if (fields.size() > 1) gen.Reopen(ds, [&] { delete some; });
        break;
      case 6:  // a field added
        gen.Reopen(ds, [&] { gen.AddField(ds); });
        break;
      case 7:  // the other data set
        current = 1 - current;
        break;
      case 8: {  // freed, and another made in its place with as many changes
        ds.~TMemoryDataSet();
        sets[current] = gen.Make(storage[current]);
        break;
      }
    }
    TMemoryDataSet& read = *sets[current];
    for (read.First(); !read.Eof(); read.Next()) {
      const std::string want = Outcome([&] { return ByName(read); });
      ASSERT_EQ(Outcome([&] { return reader.Read(read); }), want)
          << "round " << round << ", change " << change;
      ASSERT_EQ(Outcome([&] {
                  reader.Read(read, reused);
                  return reused;
                }),
                want)
          << "round " << round << ", change " << change << " (row read into a used one)";
      ++compared;
    }
  }
  EXPECT_GT(compared, rounds);
  for (TMemoryDataSet* ds : sets) ds->~TMemoryDataSet();
}

// One report's statement closed and opened again with other columns under
// the same names, and over a table whose structure changed in between: the
// reader held by the report reads each open's own fields.
class SalesRowReaderQueryTest : public SalesTest {};

TEST_F(SalesRowReaderQueryTest, AStatementReopenedWithOtherColumnsReadsItsOwn) {
  AddSales();
  TMOVARIQuery* q = SalesStatement(TSalesReport::kByCustTypeItem, 2008, 3, {}, {});
  TSalesRowReader reader;
  const auto read_all = [&](TDataSet& ds) {
    std::vector<std::string> got, want;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      got.push_back(Outcome([&] { return reader.Read(ds); }));
      want.push_back(Outcome([&] { return ByName(ds); }));
    }
    EXPECT_EQ(got, want);
    return got;
  };
  const std::vector<std::string> first = read_all(*q);
  ASSERT_FALSE(first.empty());

  // The same names, other columns behind them, in another order.
  const std::string statement = q->SQL().Text();
  q->Close();
  q->SQL().SetText(
      "SELECT C.CustomerName AS ItemNo, C.CustomerNo AS TypeName, D.Seq AS ItemID, "
      "D.UnitPrice AS Quantity, D.Quantity AS UnitPrice, D.ItemID AS CustomerID "
      "FROM ARInvDet D LEFT OUTER JOIN ARInv I ON D.ARInvoiceID = I.ARInvoiceID "
      "LEFT OUTER JOIN Customer C ON I.CustomerID = C.CustomerID");
  q->Open();
  EXPECT_NE(read_all(*q), first);

  // The first statement again, after the line table's price became text.
  q->Close();
  q->UnPrepare();
  lines_->Close();
  auto* alter = new TMOVARIQuery(owner_.get());
  alter->SetSessionName(kCompanySessionName);
  alter->SetDatabaseName(kCompanyDatabaseName);
  alter->SQL().SetText("ALTER TABLE ARInvDet REDEFINE UnitPrice VARCHAR(10)");
  alter->ExecSQL();
  q->SQL().SetText(statement);
  q->Open();
  EXPECT_EQ(q->FieldByName("UnitPrice")->DataType(), ftString);
  read_all(*q);
  q->Close();
}

}  // namespace
}  // namespace kt7::inventorytest
