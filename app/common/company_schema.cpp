// The company schema as one list: the lookups over the per-module table
// definitions and the merged list in creation order.
//
// Relies on the constant definitions of the company_schema_*.cpp files and
// the CP1252 text comparison of platform/core. Nothing here may change a
// definition; the list is built once and read-only afterwards.
#include "app/common/company_schema.h"

#include <algorithm>

#include "platform/core/format.h"

namespace kt7 {

std::vector<std::string_view> TSchemaIndex::FieldNames() const {
  std::vector<std::string_view> names;
  std::string_view rest(Fields);
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    names.push_back(rest.substr(0, semi));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return names;
}

std::string_view TSchemaIndex::DescFields() const {
  return Options.Contains(TIndexOption::ixDescending) ? std::string_view(Fields)
                                                      : std::string_view();
}

const TSchemaField* TTableDef::FindField(std::string_view name) const {
  for (const TSchemaField& field : Fields)
    if (SameText(field.Name, name)) return &field;
  return nullptr;
}

const TSchemaIndex* TTableDef::FindIndex(std::string_view name) const {
  for (const TSchemaIndex& index : Indexes)
    if (SameText(index.Name, name)) return &index;
  return nullptr;
}

const TSchemaIndex* TTableDef::PrimaryIndex() const {
  for (const TSchemaIndex& index : Indexes)
    if (index.Options.Contains(TIndexOption::ixPrimary)) return &index;
  return nullptr;
}

bool TTableDef::HasBlobFields() const {
  return std::any_of(Fields.begin(), Fields.end(), [](const TSchemaField& field) {
    return field.DataType == ftMemo || field.DataType == ftGraphic;
  });
}

std::span<const TTableDef> CompanyTables() {
  static const std::vector<TTableDef> tables = [] {
    std::vector<TTableDef> all;
    all.reserve(kCompanyTableCount);
    for (auto part : {ShellCompanyTables(), ReceivablesCompanyTables(), LedgerCompanyTables(),
                      PayablesCompanyTables(), InventoryCompanyTables()})
      all.insert(all.end(), part.begin(), part.end());
    // Creation order: alphabetical ignoring case. Names are unique ignoring
    // case, so the order is total.
    std::sort(all.begin(), all.end(), [](const TTableDef& a, const TTableDef& b) {
      return AnsiCompareText(a.Name, b.Name) < 0;
    });
    return all;
  }();
  return tables;
}

const TTableDef* FindCompanyTable(std::string_view name) {
  constexpr std::string_view kDataExtension = ".DAT";
  if (name.size() > kDataExtension.size() &&
      SameText(name.substr(name.size() - kDataExtension.size()), kDataExtension))
    name.remove_suffix(kDataExtension.size());
  for (const TTableDef& table : CompanyTables())
    if (SameText(table.Name, name)) return &table;
  return nullptr;
}

}  // namespace kt7
