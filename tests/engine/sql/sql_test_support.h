// Helpers shared by the SQL statement tests: parsing a text the way a local
// prepare does, and a readable dump of a parsed query (kind, label, text,
// the flags and values that differ from their defaults, the statement parts
// and their expression trees) for golden comparisons.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_query.h"
#include "expression_test_support.h"

namespace kt7::test {

// A statement without a database whose text has been parsed; a parse error
// passes on.
inline std::unique_ptr<TQueryStatement> ParseSql(const std::string& text) {
  // Only ParseText runs here and VerifyStatement is not called, so a dump shows the query as the
  // parser left it.
  auto statement = std::make_unique<TQueryStatement>(nullptr);
  statement->ParseText(text, 1, 1);
  return statement;
}

// The parsed statement is a temporary that dies inside the lambda; only the caught error, if there
// is one, comes out.
inline std::optional<CaughtError> SqlError(const std::string& text) {
  return CatchEngineError([&text] { ParseSql(text); });
}

// The folder of the golden files, beside this header. A relative __FILE__
// is relative to the build folder, two levels above the test executable.
inline std::string GoldenPath(const std::string& name) {
  std::filesystem::path here(__FILE__);
  // An absolute __FILE__ is used as it stands. A relative one is joined to the build folder rather
  // than to the working directory, so tests can start anywhere: with the executable /b/tests/run,
  // the path ../src/x.h becomes /b/../src/x.h.
  if (here.is_relative()) {
    here = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / here;
  }
  // The ".." parts are folded as text, without touching the disk, so this also works for a golden
  // file that does not exist yet.
  return (here.parent_path() / "golden" / name).lexically_normal().string();
}

// Compares text with a golden file; KT7_UPDATE_GOLDEN=1 rewrites the file.
inline void ExpectGolden(const std::string& name, const std::string& text) {
  const std::string path = GoldenPath(name);
  // Only the first character counts: unset, empty or "0" compares, while "1" rewrites.
  if (const char* update = std::getenv("KT7_UPDATE_GOLDEN"); update && *update == '1') {
    // The temporary stream is flushed and closed at the end of this statement. The return that
    // follows means an update run compares nothing.
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  // Reading and writing are both binary, so line ends are compared byte for byte.
  std::ifstream in(path, std::ios::binary);
  // ASSERT_TRUE returns from this function on failure, so a missing file is not also reported as a
  // difference from empty text. The calling test carries on, and the function must stay void for
  // this macro to compile.
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  EXPECT_EQ(buffer.str(), text) << "golden file " << path;
}

// Writes a query and its nested queries into one stream, in a fixed order. The golden files depend
// on that order and on each label, so changing either here changes every golden file that contains
// the item.
class QueryDumper {
 public:
  // Clearing the stream first lets one dumper serve several queries. Kind and label appear once,
  // for the outermost query; nested ones start at their text line. The label is passed in because
  // DumpSql takes it from the parser, not from the query.
  std::string Dump(const TDataQuery& q, const std::string& label) {
    out_.str({});
    out_ << "kind " << int(q.FStatementType) << " "
         << TDataQuery::GetStatementTypeName(q.FStatementType) << "\nlabel " << label << "\n";
    Query(q, "");
    return out_.str();
  }

 private:
  // Both value and fallback must deduce the same T, which is why callers write 4096u, int16_t{1}
  // or std::string(): a plain 4096 against an unsigned field would not compile.
  template <class T>
  void Value(const std::string& indent, const char* name, const T& value, const T& fallback) {
    if (!(value == fallback)) out_ << indent << "  " << name << " " << value << "\n";
  }
  void Flag(const std::string& indent, const char* name, bool value) {
    if (value) out_ << indent << "  " << name << "\n";
  }
  // A null tree prints no line. The free Dump needs its full name here because the member Dump
  // hides it.
  void Tree(const std::string& indent, const char* name, const TExpToken* tree) {
    if (tree != nullptr) out_ << indent << "  " << name << " " << kt7::test::Dump(tree) << "\n";
  }

  // Calls itself for sub-queries and set members with a deeper indent. A new field of the query
  // shows up in golden files only once it has a line here.
  void Query(const TDataQuery& q, const std::string& in) {
    out_ << in << "text [" << q.FStatementText << "]\n";
    Flag(in, "FCreateNoCase", q.FCreateNoCase);
    Flag(in, "FCreateUnique", q.FCreateUnique);
    Flag(in, "FParenthesized", q.FParenthesized);
    Flag(in, "FRequestLive", q.FRequestLive);
    Flag(in, "FDistinct", q.FDistinct);
    Flag(in, "FHasGroupedExpressions", q.FHasGroupedExpressions);
    Flag(in, "FHasAverage", q.FHasAverage);
    Flag(in, "FHasStdDev", q.FHasStdDev);
    Flag(in, "FHasRunningSum", q.FHasRunningSum);
    Flag(in, "FHasCalculatedColumns", q.FHasCalculatedColumns);
    Flag(in, "FHasJoins", q.FHasJoins);
    Flag(in, "FNoJoinOptimize", q.FNoJoinOptimize);
    Flag(in, "FJoinOptimizeCosts", q.FJoinOptimizeCosts);
    Flag(in, "FHasWhere", q.FHasWhere);
    Flag(in, "FHasHaving", q.FHasHaving);
    Flag(in, "FHasOrderBy", q.FHasOrderBy);
    Flag(in, "FImplicitOrderBy", q.FImplicitOrderBy);
    Flag(in, "FOrderByNoCase", q.FOrderByNoCase);
    Flag(in, "FHasGroupBy", q.FHasGroupBy);
    // Enumerations are printed as numbers, and zero counts as the default, so an ordinary query
    // has no line for either of these two.
    Value(in, "FSubQueryRole", int(q.FSubQueryRole), 0);
    Value(in, "FSetOperation", int(q.FSetOperation), 0);
    Value(in, "FTableName", q.FTableName, std::string());
    Value(in, "FNewTableName", q.FNewTableName, std::string());
    Flag(in, "FExclusive", q.FExclusive);
    Value(in, "FIndexName", q.FIndexName, std::string());
    Value(in, "FFileName", q.FFileName, std::string());
    Value(in, "FDelimiter", q.FDelimiter, ',');
    Flag(in, "FWithHeaders", q.FWithHeaders);
    // An absent list prints nothing while an empty one prints the bare name, so the dump tells
    // them apart.
    if (q.FColumnNames) {
      out_ << in << "  FColumnNames";
      for (const auto& n : *q.FColumnNames) out_ << " " << n;
      out_ << "\n";
    }
    // The fallbacks in these calls repeat the defaults of the fields. If a default changes, its
    // literal must change too, or queries that never set the field gain a line.
    Value(in, "FDateFormat", q.FDateFormat, std::string("yyyy-mm-dd"));
    Value(in, "FTimeFormat", q.FTimeFormat, std::string("hh:mm:ss.zzz ampm"));
    Value(in, "FDecimalSeparator", q.FDecimalSeparator, '.');
    Flag(in, "FForceIndexRebuild", q.FForceIndexRebuild);
    Flag(in, "FEncrypted", q.FEncrypted);
    Value(in, "FPassword", q.FPassword, std::string());
    Value(in, "FLocaleID", q.FLocaleID, 0);
    Value(in, "FIndexPageSize", q.FIndexPageSize, 4096u);
    Value(in, "FBlobBlockSize", q.FBlobBlockSize, 512u);
    Value(in, "FDescription", q.FDescription, std::string());
    Value(in, "FUserMajorVersion", q.FUserMajorVersion, int16_t{1});
    Value(in, "FUserMinorVersion", q.FUserMinorVersion, uint16_t{0});
    // Zero is printed for this field, because the fallback is the largest 32-bit value.
    Value(in, "FLastAutoInc", q.FLastAutoInc, 0xFFFFFFFFu);
    Flag(in, "FNoBackup", q.FNoBackup);
    Value(in, "FCommitInterval", q.FCommitInterval, 0);
    Flag(in, "FCommitFlush", q.FCommitFlush);
    // A value equal to its default has no line of its own, so the Given flags are what separates a
    // stated page size of 4096 from one left out.
    Flag(in, "FEncryptedGiven", q.FEncryptedGiven);
    Flag(in, "FLocaleGiven", q.FLocaleGiven);
    Flag(in, "FIndexPageSizeGiven", q.FIndexPageSizeGiven);
    Flag(in, "FBlobBlockSizeGiven", q.FBlobBlockSizeGiven);
    Flag(in, "FDescriptionGiven", q.FDescriptionGiven);
    Flag(in, "FUserMajorGiven", q.FUserMajorGiven);
    Flag(in, "FUserMinorGiven", q.FUserMinorGiven);
    Flag(in, "FCommitIntervalGiven", q.FCommitIntervalGiven);
    // With -1 as the fallback, a top count of 0 still shows.
    Value(in, "FTop", q.FTop, -1);
    Flag(in, "FIfExists", q.FIfExists);
    Flag(in, "FIfNotExists", q.FIfNotExists);
    // The flag decides, not the list, so a list given without words prints the bare name. Brackets
    // keep words with spaces apart.
    if (q.FStopWordsGiven) {
      out_ << in << "  FStopWords";
      for (const auto& w : q.FStopWords) out_ << " [" << w << "]";
      out_ << "\n";
    }
    // Only the number of characters is printed, so two different sets of equal size give the same
    // line.
    if (q.FSpaceCharsGiven) out_ << in << "  FSpaceChars " << q.FSpaceChars.count() << "\n";
    if (q.FIncludeCharsGiven) out_ << in << "  FIncludeChars " << q.FIncludeChars.count() << "\n";
    Flag(in, "FSelectAll", q.FSelectAll);
    if (q.FTransactionTables) {
      out_ << in << "  FTransactionTables";
      for (const auto& n : *q.FTransactionTables) out_ << " " << n;
      out_ << "\n";
    }
    Flag(in, "FSelectIdentity", q.FSelectIdentity);
    Flag(in, "FStructureChanged", q.FStructureChanged);
    Flag(in, "FHasPlainColumns", q.FHasPlainColumns);
    Flag(in, "FHasAggregates", q.FHasAggregates);
    for (const auto& f : q.FResultFields) ResultField(*f, in);
    // These are plain pointers, printed in the same form straight after the result fields. A field
    // held in both lists appears twice.
    for (const auto* f : q.FAggregateFields) ResultField(*f, in);
    for (const auto& t : q.FSourceTables) {
      out_ << in << "  table " << t->FTableNumber << " " << t->FDatabaseName << "|" << t->FTableName
           << " as " << t->FCorrelationName << " at " << t->FLine << "," << t->FColumn
           << (t->FExclusive ? " exclusive" : "") << "\n";
    }
    // FTable must be set, since its correlation name identifies the join in the dump.
    for (const auto& j : q.FJoinExpressions) {
      out_ << in << "  join " << int(j->FJoinType) << " " << j->FTable->FCorrelationName << " on "
           << kt7::test::Dump(j->FCondition.get()) << "\n";
    }
    Tree(in, "where", q.FWhereExpression.get());
    // The dot and the number are printed in any case: a field with text 2, no names and result
    // number 2 reads "group [2] . #2".
    for (const auto& g : q.FGroupByFields) {
      out_ << in << "  group [" << g->FText << "] " << g->FTableQualifier << "." << g->FColumnName
           << " #" << g->FResultNumber << "\n";
    }
    Tree(in, "having", q.FHavingExpression.get());
    for (const auto& o : q.FOrderByFields) {
      out_ << in << "  order [" << o->FText << "] " << o->FTableQualifier << "." << o->FColumnName
           << " #" << o->FResultNumber << (o->FDescending ? " desc" : "") << "\n";
    }
    // Fields and values pair up by index. With three fields and one value, the first line gets " =
    // [...]" and the other two end after the column name.
    for (size_t i = 0; i < q.FUpdateFields.size(); ++i) {
      out_ << in << "  assign [" << q.FUpdateFields[i]->FText << "] "
           << q.FUpdateFields[i]->FTableQualifier << "." << q.FUpdateFields[i]->FColumnName;
      if (i < q.FUpdateValues.size()) {
        out_ << " = [" << q.FUpdateValues[i]->FText << "] "
             << kt7::test::Dump(q.FUpdateValues[i]->FValue.get());
      }
      out_ << "\n";
    }
    // Values beyond the last field follow here. Two fields and three values give two assign lines
    // and one value line; with no fields at all, each value gets a value line.
    for (size_t i = q.FUpdateFields.size(); i < q.FUpdateValues.size(); ++i) {
      out_ << in << "  value [" << q.FUpdateValues[i]->FText << "] "
           << kt7::test::Dump(q.FUpdateValues[i]->FValue.get()) << "\n";
    }
    for (const auto& c : q.FCreateFields) CreateField(*c, in);
    for (const auto& x : q.FCreateIndexes) CreateIndex(*x, in, "index");
    if (q.FTextIndex) CreateIndex(*q.FTextIndex, in, "text index");
    // The heading sits two spaces in and the nested query four, so the nested lines stay visibly
    // below their heading at any depth.
    for (const auto& s : q.FSubQueries) {
      out_ << in << "  sub-query\n";
      Query(*s, in + "    ");
    }
    for (const auto& s : q.FSetQueries) {
      out_ << in << "  member\n";
      Query(*s, in + "    ");
    }
  }

  // Text, expression and result name are always printed; the other parts appear only when set, so
  // a plain column stays short.
  void ResultField(const TResultField& f, const std::string& in) {
    out_ << in << "  item [" << f.FText << "] " << kt7::test::Dump(f.FExpression.get());
    if (!f.FTableQualifier.empty()) out_ << " qualifier " << f.FTableQualifier;
    if (!f.FColumnName.empty()) out_ << " column " << f.FColumnName;
    out_ << " result " << f.FResultName;
    // The word marks a name that is not the default one.
    if (!f.FDefaultName) out_ << " alias";
    if (f.FCalculated) out_ << " calculated";
    if (f.FAggregate) out_ << " aggregate " << int(f.FAggregate);
    if (f.FCountAll) out_ << " count-all";
    if (f.FHidden) out_ << " hidden";
    if (f.FGroupedExpression) out_ << " grouped";
    out_ << "\n";
  }

  // The casts to int keep byte-sized values from being written as characters.
  void CreateField(const TCreateField& c, const std::string& in) {
    out_ << in << "  column [" << c.FText << "] " << c.FName << " type " << int(c.FType) << "/"
         << int(c.FSubType) << " size " << c.FSize << " scale " << int(c.FScale);
    if (!c.FNewName.empty()) out_ << " new-name " << c.FNewName;
    // The Given flags decide, not the contents: a default given as empty text prints "default []",
    // one not given prints nothing.
    if (c.FDescriptionGiven) out_ << " description [" << c.FDescription << "]";
    // Three states come out: nothing when the column does not say, otherwise not-null or nullable.
    if (c.FNullabilityGiven) out_ << (c.FRequired ? " not-null" : " nullable");
    if (c.FDefaultGiven) out_ << " default [" << c.FDefault << "]";
    if (c.FMinimumGiven) out_ << " min [" << c.FMinimum << "]";
    if (c.FMaximumGiven) out_ << " max [" << c.FMaximum << "]";
    if (c.FCharCaseGiven) out_ << " charcase " << int(c.FCharCase);
    if (c.FCompressionGiven) out_ << " compress " << int(c.FCompression);
    if (c.FAdd) out_ << " add";
    if (c.FRedefine) out_ << " redefine";
    if (c.FDrop) out_ << " drop";
    if (c.FPositionGiven) out_ << " at " << c.FPosition;
    if (c.FIfExists) out_ << " if-exists";
    if (c.FIfNotExists) out_ << " if-not-exists";
    out_ << "\n";
  }

  // The what text is the only thing that sets a text index apart from an ordinary one in the dump.
  void CreateIndex(const TCreateIndex& x, const std::string& in, const char* what) {
    out_ << in << "  " << what << " [" << x.FName << "] at " << x.FLine << "," << x.FColumn;
    for (const auto& f : x.FFields) out_ << " " << f->FName << (f->FDescending ? " desc" : "");
    if (x.FUnique) out_ << " unique";
    if (x.FNoCase) out_ << " nocase";
    // Printed only when nonzero, unlike the compression of a column, which has a Given flag and
    // can therefore show 0.
    if (x.FCompression) out_ << " compress " << int(x.FCompression);
    if (x.FAdd) out_ << " add";
    if (x.FRedefine) out_ << " redefine";
    if (x.FDrop) out_ << " drop";
    out_ << "\n";
  }

  // Shared by all the methods: Dump empties it and the others only append.
  std::ostringstream out_;
};

inline std::string DumpSql(const std::string& text) {
  // Dump works on a reference into the statement, so the statement has to stay alive until the
  // text is built.
  auto statement = ParseSql(text);
  return QueryDumper().Dump(*statement->DataQuery, statement->Parser->ContextName);
}

}  // namespace kt7::test
