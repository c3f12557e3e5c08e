// The result table of a SELECT (live or canned) and the target table of the
// other statement kinds.
//
// Canned result table layout (descriptors of the data and index files):
//
//   columns   one per select item at its result number, named by it; a plain
//             column copies its source field, a calculated one takes the
//             item's result type; no constraints; hidden aggregate items
//             keep the hidden flag
//   hidden    per AVG "Sys__Avg__Count<n>" (integer) and, over dates and
//             times, "Sys__Avg__Sum<n>" (largeint), per STDDEV
//             "Sys__StdDev__Count<n>" (integer) and "Sys__StdDev__Sum<n>"
//             (float), with an INTERSECT member one "Sys__Intersect__Mark<n>"
//             (boolean); n is the column's own field number
//   slot 0    unnamed, unique, full compression: the ORDER BY items (at most
//             127), else the driving table's primary key columns, else the
//             GroupBy keys; then RecordID
//   slot 1    "GroupBy" (GROUP BY keys, full compression) or "Distinct"
//             (RecordHash, duplicate-byte compression)
//
// Relies on: the session's result folder, the directory's temporary names,
// the cursor layer's private-file table creation (new files, mode 0600) and
// temporary tables (their files go with the last close).
// Must never: replace or follow a file that is already there, put a result
// in the current folder, or leave a result file behind a freed query.
#include "engine/sql/sql_result_table.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/sql/sql_binding.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_keys.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "engine/support/locales.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

namespace {

// Index 0 keeps room for RecordID after its other key fields.
constexpr int kMaxPrimaryKeyFields = kMaxIndexKeyFields - 1;
// Names tried for a canned result before giving up.
constexpr int kTempNameAttempts = 100;
// The word naming a result table in messages.
constexpr const char* kQueryWord = "query";

// Database rights a server-side session needs for SELECT ... INTO.
constexpr int kRightCreate = 4;
constexpr int kRightDrop = 6;

std::string ServerDatabaseName(std::string_view folder) {
  return TrimBackslashes(folder);
}

// Opens a directory by name in a server-side session, with the user's rights
// fetched and the statement's right checked.
TDataDirectory* OpenServerDirectory(TDataQuery& query, const std::string& name) {
  TDataSession& session = *query.GetSession();
  TDataDirectory* known =
      session.OnDatabaseDirectory ? session.OnDatabaseDirectory(session, name) : nullptr;
  TDataDirectory* directory = session.OpenDirectory(
      name, known != nullptr ? known->Path() : std::string(), true, true, false);
  query.FResultDirectory = directory;
  uint32_t rights = 0;
  if (session.OnDatabaseRights) session.OnDatabaseRights(session, name, rights);
  query.CheckDatabaseRight(directory);
  return directory;
}

void CheckIntoRights(TDataQuery& query, TDataDirectory* directory, std::string_view table) {
  TDataSession& session = *query.GetSession();
  if (query.FStatementType != kSqlSelect || !session.IsServerSession() ||
      !session.OnCheckDatabaseRight)
    return;
  session.OnCheckDatabaseRight(session, directory, kRightCreate);
  if (directory->TableExists(table, false, false))
    session.OnCheckDatabaseRight(session, directory, kRightDrop);
}

}  // namespace

// --- Locating -------------------------------------------------------------------

bool ReadsTable(const TDataQuery& query, const TSourceTable& table) {
  return std::any_of(query.FSourceTables.begin(), query.FSourceTables.end(), [&](const auto& t) {
    return CompareNamesNoCase(t->FDatabaseName, table.FDatabaseName) == 0 &&
           CompareNamesNoCase(t->FTableName, table.FTableName) == 0;
  });
}

void OpenResultTable(TDataQuery& query) {
  TDataSession& session = *query.GetSession();
  const TDataEngine& engine = *session.Engine();
  std::string name = query.FTableName;
  std::replace(name.begin(), name.end(), '/', '\\');
  if (name.empty()) {
    const std::string folder = session.GetResultDirectory();
    if (folder.empty()) query.RaiseError("Cannot create a folder for the query result");
    query.FResultDirectory = session.OpenDirectory(folder, folder, false, false, false);
    TDataCursor* cursor = TDataCursor::Create(query.FResultDirectory);
    query.FResultCursor = cursor;
    const std::string temp = ExtractFileNameWithoutExtension(
        query.FResultDirectory->GetTempTableName(), engine.TableDataExtension);
    cursor->SetTableName(temp);
    cursor->SetDisplayTableName(std::string(kQueryWord) + " (" + temp + ")");
    return;
  }
  // INTO a table the statement reads would destroy its own input.
  if (query.FStatementType == kSqlSelect) {
    TSourceTable target(&query);
    target.SetTableName(name);
    if (ReadsTable(query, target)) RaiseTableError(MOVARI_OSEACCES, target.FTableName);
  }
  TDataDirectory* directory = nullptr;
  if (IsPathName(name)) {
    const size_t cut = name.find_last_of('\\');
    const std::string folder = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
    if (session.IsServerSession()) {
      directory = OpenServerDirectory(query, ServerDatabaseName(folder));
    } else {
      const std::string path = RemoveTrailingBackslash(folder);
      directory = IsMemoryDatabaseName(path)
                      ? session.OpenDirectory("Memory", {}, true, false, false)
                      : session.OpenDirectory(path, path, false, false, false);
      query.FResultDirectory = directory;
    }
  } else {
    TDataDirectory* own = query.GetDirectory();
    if (session.IsServerSession()) {
      directory = OpenServerDirectory(query, own->Name());
    } else {
      directory = session.OpenDirectory(own->Name(), own->Path(), true, false, false);
      query.FResultDirectory = directory;
    }
  }
  const std::string table = ExtractFileNameWithoutExtension(name, engine.TableDataExtension);
  CheckIntoRights(query, directory, table);
  TDataCursor* cursor = TDataCursor::Create(directory);
  query.FResultCursor = cursor;
  cursor->SetTableName(table);
}

// --- Building the definition ---------------------------------------------------------

namespace {

struct TResultDefinition {
  std::vector<TFieldDescriptor> fields;
  std::vector<TIndexDescriptor> indexes;
  uint32_t blob_block_size = 512;
};

void ClearConstraints(TFieldDescriptor& d) {
  d.Required = 0;
  d.CharCase = 0;
  d.MinValue.Assign({});
  d.MaxValue.Assign({});
  d.DefaultValue.Assign({});
  d.Compression = 0;
  d.Computed = 0;
}

// A calculated item's column: its result type; a string's declared size is
// its value size less the terminating zero.
void SetCalculatedType(TFieldDescriptor& d, const TResultField& item) {
  d.DataType = item.FResultType;
  d.SubType = item.FResultSubType;
  if (item.FResultType == kFieldString) {
    d.Size = static_cast<uint16_t>(std::max(item.FResultSize - 1, 1));
  } else if (item.FResultType == kFieldBytes || item.FResultType == kFieldVarBytes) {
    d.Size = static_cast<uint16_t>(item.FResultSize);
  }
  if (item.FResultType == kFieldBcd) d.Scale = item.FResultScale;
}

TFieldDescriptor ResultColumn(const TDataQuery& query, const TResultField& item) {
  TFieldDescriptor d{};
  const bool plain = !item.FCalculated && item.FAggregate == kAggNone &&
                     item.FSourceTable != nullptr && item.FSourceTable->FCursor != nullptr;
  if (plain) {
    d = item.FSourceTable->FCursor->GetTableFieldDesc(item.FFieldNumber);
    const std::string origin = item.FSourceTable->FTableName + "." + item.FColumnName;
    d.QualifiedName.Assign(origin);
    const TDataDirectory* directory = item.FSourceTable->FDirectory;
    if (directory != nullptr) {
      d.DatabaseName.Assign(query.GetSession()->IsServerSession() ? directory->Name()
                                                                  : directory->Path());
    }
  } else {
    SetCalculatedType(d, item);
  }
  d.FieldNumber = item.FResultNumber;
  d.Name.Assign(item.FResultName);
  ClearConstraints(d);
  d.Hidden = item.FHidden ? 1 : 0;
  return d;
}

int16_t AddHiddenColumn(std::vector<TFieldDescriptor>& fields, const char* literal, uint8_t type) {
  TFieldDescriptor d{};
  const auto number = static_cast<int16_t>(fields.size() + 1);
  d.FieldNumber = number;
  d.Name.Assign(std::string(literal) + std::to_string(number));
  d.DataType = type;
  d.Hidden = 1;
  fields.push_back(d);
  return number;
}

void AddKeyField(TIndexDescriptor& index, int16_t field, bool descending) {
  if (index.FieldCount >= kMaxIndexKeyFields) return;
  index.FieldNumbers[index.FieldCount] = field;
  index.FieldDescending[index.FieldCount] = descending ? 1 : 0;
  ++index.FieldCount;
}

TIndexDescriptor PrimaryIndex(const TDataQuery& query) {
  TIndexDescriptor primary{};
  primary.Unique = 1;
  primary.Compression = 3;
  if (query.FHasOrderBy && !query.FOrderByFields.empty()) {
    bool all_descending = true;
    for (const auto& item : query.FOrderByFields) {
      if (primary.FieldCount >= kMaxPrimaryKeyFields) break;
      AddKeyField(primary, item->FResultNumber, item->FDescending);
      all_descending = all_descending && item->FDescending;
    }
    primary.CaseInsensitive = query.FOrderByNoCase ? 1 : 0;
    primary.Descending = all_descending ? 1 : 0;
  } else if (const TSourceTable* driving = query.GetFirstSourceTable();
             driving != nullptr && driving->FCursor != nullptr) {
    const TIndexDescriptor& key = driving->FCursor->GetIndexDesc(0);
    for (int k = 0; k < key.FieldCount; ++k) {
      for (const auto& item : query.FResultFields) {
        if (primary.FieldCount >= kMaxPrimaryKeyFields) break;
        if (item->FSourceTable == driving && item->FFieldNumber == key.FieldNumbers[k])
          AddKeyField(primary, item->FResultNumber, key.FieldDescending[k] != 0);
      }
    }
  }
  return primary;
}

TResultDefinition BuildDefinition(TDataQuery& query) {
  TResultDefinition def;
  if (query.FSelectIdentity) {
    TFieldDescriptor d{};
    d.FieldNumber = 1;
    d.Name.Assign("Identity");
    d.DataType = kFieldInteger;
    def.fields.push_back(d);
    def.indexes.push_back(TIndexDescriptor{});
    return def;
  }
  def.fields.reserve(query.FResultFields.size() + 4);
  for (const auto& item : query.FResultFields) {
    def.fields.push_back(ResultColumn(query, *item));
    const TSourceTable* table = item->FSourceTable;
    if (table != nullptr && table->FCursor != nullptr)
      def.blob_block_size = std::max(def.blob_block_size, table->FCursor->GetBlobBlockSize());
  }
  for (const auto& item : query.FResultFields) {
    if (item->FAggregate != kAggAvg) continue;
    item->FCountField = AddHiddenColumn(def.fields, "Sys__Avg__Count", kFieldInteger);
    // Dates and times sum in 64 bits: their own column would wrap.
    if (item->FResultType == kFieldDate || item->FResultType == kFieldTime)
      item->FSumField = AddHiddenColumn(def.fields, "Sys__Avg__Sum", kFieldLargeInt);
  }
  for (const auto& item : query.FResultFields) {
    if (item->FAggregate != kAggStdDev) continue;
    item->FCountField = AddHiddenColumn(def.fields, "Sys__StdDev__Count", kFieldInteger);
    item->FSumField = AddHiddenColumn(def.fields, "Sys__StdDev__Sum", kFieldFloat);
  }
  const bool intersect =
      std::any_of(query.FSetQueries.begin(), query.FSetQueries.end(), [](const auto& m) {
        return m->FSetOperation == kSetIntersect || m->FSetOperation == kSetIntersectAll;
      });
  if (intersect) AddHiddenColumn(def.fields, "Sys__Intersect__Mark", kFieldBoolean);

  TIndexDescriptor primary = PrimaryIndex(query);
  std::vector<TIndexDescriptor> secondary;
  if (query.FHasGroupBy && !query.FSingleGroup) {
    TIndexDescriptor group{};
    group.Name.Assign("GroupBy");
    group.Compression = 3;
    for (const auto& item : query.FGroupByFields) AddKeyField(group, item->FResultNumber, false);
    secondary.push_back(group);
    if (!query.FHasOrderBy) {
      primary = TIndexDescriptor{};
      primary.Unique = 1;
      primary.Compression = 3;
      for (int k = 0; k < group.FieldCount && k < kMaxPrimaryKeyFields; ++k)
        AddKeyField(primary, group.FieldNumbers[k], false);
    }
  } else if (query.FDistinct) {
    TIndexDescriptor distinct{};
    distinct.Name.Assign("Distinct");
    distinct.Compression = 1;
    AddKeyField(distinct, -2, false);
    secondary.push_back(distinct);
  }
  AddKeyField(primary, -1, false);
  def.indexes.push_back(primary);
  def.indexes.insert(def.indexes.end(), secondary.begin(), secondary.end());
  if (query.FBlobBlockSizeGiven)
    def.blob_block_size = std::max(def.blob_block_size, query.FBlobBlockSize);
  return def;
}

bool NameTaken(const EMOVARIEngineError& e) {
  return e.ErrorCode == MOVARI_OSEACCES || e.ErrorCode == MOVARI_TABLEEXISTS;
}

}  // namespace

void CreateResultTable(TDataQuery& query) {
  TDataCursor& cursor = *query.FResultCursor;
  TDataSession& session = *query.GetSession();
  const bool temporary = query.FTableName.empty();
  TResultDefinition def = BuildDefinition(query);
  TCreateTableParams params;
  params.Locale = static_cast<LocaleID>(query.FLocaleID);
  params.UserMajorVersion = static_cast<uint16_t>(query.FUserMajorVersion);
  params.UserMinorVersion = query.FUserMinorVersion;
  params.Description = query.FDescription;
  params.Encrypted = query.FEncrypted;
  params.Password = query.FPassword;
  params.BlobBlockSize = def.blob_block_size;
  params.IndexPageSize = 0;
  params.Fields = def.fields;
  params.Indexes = def.indexes;
  params.ReplaceExisting = !temporary;
  params.PrivateFiles = temporary;
  cursor.Exclusive = true;
  cursor.ReadOnly = false;
  cursor.ResultCursor = true;
  cursor.IsQueryResult = true;
  cursor.TemporaryTable = temporary;

  // The password is the session's only for the creation.
  const bool add_password = query.FEncrypted && !session.HasPassword(query.FPassword);
  if (add_password) session.AddPassword(query.FPassword);
  try {
    for (int attempt = 1;; ++attempt) {
      try {
        cursor.CreateTable(params);
        break;
      } catch (const EMOVARIEngineError& e) {
        if (!temporary || !NameTaken(e) || attempt >= kTempNameAttempts) throw;
      }
      // Something else holds the name: the next one is tried, and what is
      // there stays as it is.
      const std::string next = cursor.TableName() + "_" + std::to_string(attempt);
      cursor.SetTableName(next);
      cursor.SetDisplayTableName(std::string(kQueryWord) + " (" + next + ")");
    }
  } catch (...) {
    if (add_password) session.RemovePassword(query.FPassword);
    throw;
  }
  if (add_password) session.RemovePassword(query.FPassword);
  try {
    cursor.Open();
  } catch (...) {
    // The table was made but cannot be used: it goes at once.
    try {
      cursor.DeleteTable();
    } catch (...) {
    }
    throw;
  }
}

// --- Live results -----------------------------------------------------------------

bool CanBeLive(const TDataQuery& query) {
  if (!query.FRequestLive || !query.FTableName.empty() || query.FDistinct || query.FHasJoins ||
      query.FSourceTables.size() != 1 || query.FHasGroupBy || query.FSingleGroup ||
      query.FHasHaving || query.FHasCalculatedBlob || query.FTop != -1 ||
      !query.FSetQueries.empty() || !query.FSubQueries.empty() || !query.FJoinExpressions.empty())
    return false;
  if (query.FHasOrderBy && (!query.FOrderByIndexed || query.FOrderByCalculated)) return false;
  // A live sub-query would read the rows its statement is changing: over a
  // table that an enclosing INSERT, UPDATE or DELETE writes it is canned, and
  // so complete before the first change.
  for (const TDataQuery* outer = query.FParentQuery; outer != nullptr;
       outer = outer->FParentQuery) {
    const uint8_t kind = outer->FStatementType;
    if (kind != kSqlInsert && kind != kSqlUpdate && kind != kSqlDelete) continue;
    const TSourceTable* target = outer->GetFirstSourceTable();
    if (target != nullptr && ReadsTable(query, *target)) return false;
  }
  return query.FSubQueryRole != kRoleInSubQuery || !query.FHasCalculatedColumns;
}

bool FindOrderByIndex(TDataQuery& query) {
  query.FOrderByCalculated = false;
  query.FOrderByIndex = 0;
  query.FOrderByIndexed = false;
  if (!query.FHasOrderBy || query.FOrderByFields.empty()) return false;
  TIndexDescriptor wanted{};
  bool any_descending = false;
  for (const auto& item : query.FOrderByFields) {
    const int number = item->FResultNumber;
    if (number < 1 || number > static_cast<int>(query.FResultFields.size())) return false;
    const TResultField& column = *query.FResultFields[static_cast<size_t>(number - 1)];
    if (column.FCalculated || column.FAggregate != kAggNone) {
      query.FOrderByCalculated = true;
      return false;
    }
    AddKeyField(wanted, column.FFieldNumber, item->FDescending);
    any_descending = any_descending || item->FDescending;
  }
  wanted.Descending = any_descending ? 1 : 0;
  wanted.CaseInsensitive = query.FOrderByNoCase ? 1 : 0;
  if (!query.FSetQueries.empty()) return false;
  const TSourceTable* driving = query.GetFirstSourceTable();
  if (driving == nullptr || driving->FCursor == nullptr) return false;
  TDataCursor& cursor = *driving->FCursor;
  const bool strict = !query.FImplicitOrderBy;
  for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
    if (MatchIndexDefinition(wanted, cursor.GetIndexDesc(slot), cursor.FieldDescriptors(), strict,
                             true)) {
      query.FOrderByIndexed = true;
      query.FOrderByIndex = static_cast<uint8_t>(slot);
      return true;
    }
  }
  return false;
}

namespace {

// Fills the computed fields of one record of the driving cursor: each
// calculated item evaluated on that record.
void ComputeLiveFields(TDataQuery& query, TDataCursor& cursor, uint8_t* record) {
  for (const auto& item : query.FResultFields) {
    if (!item->FCalculated || !item->FExpression) continue;
    TExpToken& e = *item->FExpression;
    EvaluateExpression(e, record, &cursor, &TDataCursor::LoadColumnValue,
                       static_cast<LocaleID>(query.FLocaleID));
    cursor.PutField(item->FResultNumber, record, false, true,
                    e.IsNull != 0 ? nullptr : e.ValueData());
  }
}

}  // namespace

void MapLiveResultFields(TDataQuery& query) {
  TSourceTable& driving = *query.GetFirstSourceTable();
  TDataCursor& cursor = *driving.FCursor;
  std::vector<TFieldDescriptor> map;
  map.reserve(query.FResultFields.size());
  bool computed = false;
  for (const auto& item : query.FResultFields) {
    TFieldDescriptor d{};
    if (item->FCalculated) {
      SetCalculatedType(d, *item);
      d.Computed = 1;
      d.FieldNumber = item->FResultNumber;
      computed = true;
    } else {
      d = cursor.GetTableFieldDesc(item->FFieldNumber);
      d.QualifiedName.Assign(driving.FTableName + "." + item->FColumnName);
      if (driving.FDirectory != nullptr) d.DatabaseName.Assign(driving.FDirectory->Path());
      d.SourceFieldNumber = item->FFieldNumber;
      if (item->FFieldNumber != -1) d.FieldNumber = item->FResultNumber;
    }
    d.Name.Assign(item->FResultName);
    map.push_back(d);
  }
  TDataCursor::TComputeFieldsCallback compute;
  if (computed) {
    TDataQuery* q = &query;
    TDataCursor* c = &cursor;
    compute = [q, c](uint8_t* record) { ComputeLiveFields(*q, *c, record); };
  }
  cursor.SetFieldDescriptors(map, std::move(compute));
}

void SaveResult(TDataQuery& query, std::string_view database_name, std::string_view table_name,
                uint8_t option) {
  TDataCursor* cursor =
      query.FLiveResult ? query.GetFirstSourceTable()->FCursor : query.FResultCursor;
  if (cursor == nullptr) return;
  cursor->SetProgressCallback(query.ProgressAdapter());
  cursor->CopyTable(database_name, table_name, option, true);
}

}  // namespace kt7
