// Writing one sample table through the table component, as every window
// writes: no SQL, no transaction.
#include "app/sampledata/sample_fill.h"

#include <memory>
#include <stdexcept>

#include "app/common/company_schema.h"
#include "engine/components/movari_table.h"
#include "platform/core/cp1252.h"

namespace kt7 {

void FillSampleTable(const std::string& table_name, const std::vector<TSampleRow>& rows,
                     const std::string& session_name, const std::string& database_name) {
  // A row out of step with the schema would put values into the wrong
  // fields without any error from the engine.
  const TTableDef* def = FindCompanyTable(table_name);
  if (def == nullptr) throw std::logic_error("no company table " + table_name);
  for (const TSampleRow& row : rows) {
    if (row.size() != def->Fields.size())
      throw std::logic_error(table_name + ": a sample row holds " + std::to_string(row.size()) +
                             " values for " + std::to_string(def->Fields.size()) + " fields");
  }

  const auto table = std::make_unique<TMOVARITable>();
  table->SetSessionName(session_name);
  table->SetDatabaseName(database_name);
  table->SetTableName(table_name);
  table->SetExclusive(!SameCp1252NoCase(table_name, "Company"));
  table->Open();
  for (const TSampleRow& row : rows) table->AppendRecord(row);
  table->FlushBuffers();
  table->Close();
}

}  // namespace kt7
