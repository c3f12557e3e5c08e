// Every line of the sample company belongs to a stored document, so that
// Pack, which removes the lines a stopped program left without one, keeps
// the whole sample.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/common/company_schema.h"
#include "app/sampledata/create_sample_data.h"
#include "app/sampledata/sample_rows.h"
#include "app/shell/pack.h"
#include "platform/core/cp1252.h"

namespace kt7 {
namespace {

// The position of field `name` in `table`'s rows.
size_t FieldIndex(const char* table, std::string_view name) {
  const TTableDef* def = FindCompanyTable(table);
  for (size_t i = 0; i < def->Fields.size(); ++i)
    if (SameCp1252NoCase(def->Fields[i].Name, name)) return i;
  ADD_FAILURE() << table << " has no field " << name;
  return 0;
}

TEST(SampleLinesTest, EveryLineHasItsDocument) {
  for (const char* variant : {kGenericVariant, kCanadianVariant}) {
    SCOPED_TRACE(variant);
    TSampleContext context;
    context.Periods = SamplePeriodsOf(EncodeDate(2027, 1, 15));
    context.Variant = variant;
    std::map<std::string, std::vector<TSampleRow>> rows;
    for (const TSampleFill& fill : SampleFills()) rows[fill.Table] = fill.Rows(context);
    int lines_seen = 0;
    for (const THeaderLines& pair : kHeaderLineTables) {
      std::set<int32_t> documents;
      const size_t header_key = FieldIndex(pair.header, pair.key);
      for (const TSampleRow& row : rows[pair.header])
        if (!row.at(header_key).IsClear()) documents.insert(row.at(header_key).AsInteger());
      const size_t line_key = FieldIndex(pair.lines, pair.key);
      for (const TSampleRow& row : rows[pair.lines]) {
        ++lines_seen;
        if (row.at(line_key).IsClear()) continue;
        EXPECT_TRUE(documents.contains(row.at(line_key).AsInteger()))
            << pair.lines << " " << row.at(line_key).AsInteger();
      }
    }
    EXPECT_GT(lines_seen, 100);
  }
}

}  // namespace
}  // namespace kt7
