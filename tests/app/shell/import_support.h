// Old company folders for the import tests: the current layout of every
// table, with chosen tables replaced by the layouts of earlier versions
// (fields dropped, added or of another type), made with the engine.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/common/company_names.h"
#include "app/common/company_schema.h"
#include "engine/components/movari_table.h"
#include "platform/core/cp1252.h"

namespace kt7::shelltest {

struct OldField {
  std::string name;
  TFieldType type;
  int size = 0;
};

// An old layout: the current one without `dropped`, with `retyped` fields
// changed in place and `added` ones at the end. Indexes over fields that
// are gone or retyped are left out; with `no_indexes` all are.
struct OldLayout {
  std::vector<std::string> dropped = {};
  std::vector<OldField> retyped = {};
  std::vector<OldField> added = {};
  bool no_indexes = false;
};

inline std::string_view ItemName(const std::string& s) {
  return s;
}
inline std::string_view ItemName(const OldField& f) {
  return f.name;
}

// A table component on "<folder>/<table>.DAT" in the company session (or
// the session named, for a company on a server).
inline std::unique_ptr<TMOVARITable> OldTable(const std::string& folder, const std::string& table,
                                              const std::string& session = kCompanySessionName) {
  auto t = std::make_unique<TMOVARITable>();
  t->SetSessionName(session);
  t->SetTableName(folder + "/" + table + ".DAT");
  return t;
}

// Creates `table` in `folder` in its current layout changed by `layout`
// (an existing one is replaced).
inline void MakeOldTable(const std::string& folder, const std::string& table,
                         const OldLayout& layout = {},
                         const std::string& session = kCompanySessionName) {
  const TTableDef* def = FindCompanyTable(table);
  auto t = OldTable(folder, table, session);
  if (t->Exists()) t->DeleteTable();
  auto listed = [](const auto& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& item) { return SameCp1252NoCase(ItemName(item), name); });
  };
  t->FieldDefs().Clear();
  for (const TSchemaField& f : def->Fields) {
    if (listed(layout.dropped, f.Name)) continue;
    auto retyped =
        std::find_if(layout.retyped.begin(), layout.retyped.end(),
                     [&](const OldField& r) { return SameCp1252NoCase(r.name, f.Name); });
    if (retyped != layout.retyped.end())
      t->FieldDefs().Add(f.Name, retyped->type, retyped->size, false);
    else
      t->FieldDefs().Add(f.Name, f.DataType, f.Size, false);
  }
  for (const OldField& f : layout.added) t->FieldDefs().Add(f.name, f.type, f.size, false);
  t->IndexDefs().Clear();
  if (!layout.no_indexes) {
    for (const TSchemaIndex& index : def->Indexes) {
      bool kept = true;
      for (std::string_view field : index.FieldNames())
        kept = kept && !listed(layout.dropped, field) && !listed(layout.retyped, field);
      if (kept)
        t->IndexDefs().Add(index.Name, index.Fields, index.Options,
                           std::string(index.DescFields()));
    }
  }
  t->CreateTable();
}

// A folder holding every company table in its current layout.
inline void MakeCurrentCompany(const std::string& folder,
                               const std::string& session = kCompanySessionName) {
  std::filesystem::create_directories(folder);
  for (const TTableDef& def : CompanyTables()) MakeOldTable(folder, def.Name, {}, session);
}

}  // namespace kt7::shelltest
