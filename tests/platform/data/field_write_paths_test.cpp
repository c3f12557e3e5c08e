// A field written while no validation, change handler or calculated field
// waits on it takes a short way to the record buffer; one with any of them
// takes the general way. Both must leave the same record and tell the
// controls the same things.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/core/currency.h"
#include "platform/data/data_link_test_support.h"
#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/data/memory_dataset.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::FieldChangeLink;

struct TColumn {
  const char* name;
  TFieldType type;
  int size;
};
constexpr TColumn kColumns[] = {
    {"ID", ftInteger, 0},     {"Code", ftString, 1},     {"Name", ftString, 20},
    {"Memo", ftString, 60},   {"Small", ftSmallint, 0},  {"Day", ftDate, 0},
    {"Stamp", ftDateTime, 0}, {"Amount", ftCurrency, 0}, {"Rate", ftFloat, 0},
    {"Flag", ftBoolean, 0},   {"Count", ftInteger, 0},
};

// One dataset over the columns, a control on it, and (for the general way)
// handlers that only record what they are shown.
struct TSide {
  std::unique_ptr<TMemoryDataSet> ds = std::make_unique<TMemoryDataSet>();
  std::unique_ptr<TDataSource> source = std::make_unique<TDataSource>();
  FieldChangeLink link;
  std::vector<std::string> handled;

  TSide() {
    for (const TColumn& c : kColumns) ds->FieldDefs().Add(c.name, c.type, c.size);
    source->SetDataSet(ds.get());
    link.SetDataSource(source.get());
    ds->Open();
  }
  // Which handlers the field has decides the way its writes take.
  void SetHandlers(TField* f, bool validate, bool change) {
    if (validate) {
      f->OnValidate = [this](TField* s) {
        // The value under validation, as the field reads it meanwhile.
        handled.push_back("validate " + s->FieldName() + (s->IsNull() ? " null" : " set"));
      };
    } else {
      f->OnValidate = nullptr;
    }
    if (change)
      f->OnChange = [this](TField* s) { handled.push_back("change " + s->FieldName()); };
    else
      f->OnChange = nullptr;
  }
};

// The native bytes of every field of the current record, nulls marked.
std::string RecordImage(TDataSet& ds) {
  std::string image;
  for (TField* f : ds.Fields().List()) {
    std::vector<char> buf(static_cast<size_t>(f->DataSize()) + 1, '\0');
    const bool present = f->GetData(buf.data());
    image += f->FieldName() + (present ? "=" : "~");
    if (present) image.append(buf.data(), static_cast<size_t>(f->DataSize()));
    image += ';';
  }
  return image;
}

std::string DrawText(std::mt19937& rng, int size) {
  // Lengths about the field's size, spaces at either end, bytes above 127.
  const int lengths[] = {0, 1, size - 1, size, size + 1, size + 7};
  const int length = std::max(0, lengths[rng() % std::size(lengths)]);
  std::string s;
  for (int i = 0; i < length; ++i) {
    switch (rng() % 5) {
      case 0:
        s += ' ';
        break;
      case 1:
        s += static_cast<char>(128 + rng() % 128);
        break;
      default:
        s += static_cast<char>('A' + rng() % 26);
        break;
    }
  }
  return s;
}

// Writes one drawn value (or null) into the field by the typed call a
// posting routine would use. Returns false when the call refused it.
bool WriteDrawn(TField* f, uint32_t draw) {
  std::mt19937 rng(draw);
  try {
    if (rng() % 6 == 0) {
      f->Clear();
      return true;
    }
    switch (f->DataType()) {
      case ftString:
        f->SetAsString(DrawText(rng, f->Size()));
        break;
      case ftInteger: {
        const int32_t edges[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
        f->SetAsInteger(rng() % 3 == 0 ? edges[rng() % 5] : static_cast<int32_t>(rng()));
        break;
      }
      case ftSmallint:
        // Outside the range on purpose now and then: both ways must refuse it.
        f->SetAsInteger(static_cast<int32_t>(rng() % 80000) - 40000);
        break;
      case ftDate:
      case ftDateTime: {
        // From year 1 to year 9999, with a time of day.
        const double day = -693593.0 + static_cast<double>(rng() % 3652059);
        f->SetAsDateTime(day + (f->DataType() == ftDateTime ? (rng() % 86400) / 86400.0 : 0.0));
        break;
      }
      case ftCurrency:
        f->SetAsCurrency(Currency::FromRaw(static_cast<int64_t>(rng()) * 997 -
                                           (int64_t{1} << 40) * static_cast<int64_t>(rng() % 3)));
        break;
      case ftFloat:
        f->SetAsFloat((static_cast<double>(rng()) - 2147483648.0) / 1024.0);
        break;
      case ftBoolean:
        f->SetAsBoolean(rng() % 2 == 0);
        break;
      default:
        ADD_FAILURE() << "no draw for " << f->FieldName();
    }
  } catch (const EDatabaseError&) {
    return false;
  }
  return true;
}

TEST(FieldWritePaths, ShortAndGeneralWritesLeaveTheSameRecordsAndEvents) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_FIELD_WRITE_SEED", std::random_device{}());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_FIELD_WRITE_SEED", seed));
  std::mt19937 rng(seed);
  TSide fast;     // no handlers: every write takes the short way
  TSide general;  // handlers drawn per row: each field takes either way
  std::vector<std::string> expected_handled;
  for (int row = 0; row < 300; ++row) {
    const bool edit = row >= 20 && rng() % 3 == 0;
    if (edit) {
      const int target = static_cast<int>(rng() % static_cast<unsigned>(fast.ds->RecordCount()));
      for (TSide* side : {&fast, &general}) {
        side->ds->SetRecNo(target + 1);
        side->ds->Edit();
      }
    } else {
      fast.ds->Append();
      general.ds->Append();
    }
    std::vector<bool> validates, changes;
    for (size_t i = 0; i < std::size(kColumns); ++i) {
      validates.push_back(rng() % 2 == 0);
      changes.push_back(rng() % 2 == 0);
      general.SetHandlers(general.ds->Fields()[static_cast<int>(i)], validates[i], changes[i]);
    }
    const int writes = 1 + static_cast<int>(rng() % 24);
    for (int w = 0; w < writes; ++w) {
      const int i = static_cast<int>(rng() % std::size(kColumns));
      const uint32_t draw = rng();
      TField* a = fast.ds->Fields()[i];
      TField* b = general.ds->Fields()[i];
      const bool accepted = WriteDrawn(a, draw);
      ASSERT_EQ(WriteDrawn(b, draw), accepted) << "row " << row << " field " << a->FieldName();
      if (accepted) {
        if (validates[static_cast<size_t>(i)])
          expected_handled.push_back("validate " + b->FieldName() +
                                     (a->IsNull() ? " null" : " set"));
        if (changes[static_cast<size_t>(i)]) expected_handled.push_back("change " + b->FieldName());
      }
      ASSERT_EQ(RecordImage(*fast.ds), RecordImage(*general.ds))
          << "row " << row << " write " << w << " field " << a->FieldName();
      ASSERT_EQ(fast.ds->Modified(), general.ds->Modified()) << "row " << row << " write " << w;
    }
    ASSERT_EQ(fast.link.log, general.link.log) << "row " << row;
    ASSERT_EQ(general.handled, expected_handled) << "row " << row;
    if (rng() % 10 == 0) {
      fast.ds->Cancel();
      general.ds->Cancel();
    } else {
      fast.ds->Post();
      general.ds->Post();
    }
    ASSERT_EQ(RecordImage(*fast.ds), RecordImage(*general.ds)) << "row " << row << " posted";
  }
  ASSERT_EQ(fast.ds->RecordCount(), general.ds->RecordCount());
  fast.ds->First();
  general.ds->First();
  for (; !fast.ds->Eof(); fast.ds->Next(), general.ds->Next())
    ASSERT_EQ(RecordImage(*fast.ds), RecordImage(*general.ds)) << "record " << fast.ds->RecNo();
  EXPECT_EQ(fast.link.log, general.link.log);
}

}  // namespace
}  // namespace kt7
