// Helpers shared by the expression tests: parsing a filter text the way a
// cursor does, catching the engine error it raises, a compact dump of a tree,
// and a small table of columns for the verifier's resolver.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/support/engine_error.h"
#include "platform/core/cp1252.h"

namespace kt7::test {

struct CaughtError {
  uint32_t code = 0;
  std::string message;  // the inner message
  int32_t line = 0;
  int32_t column = 0;
  std::string what;  // the whole formatted text
};

inline std::optional<CaughtError> CatchEngineError(const std::function<void()>& body) {
  try {
    body();
  } catch (const EMOVARIEngineError& e) {
    return CaughtError{e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn, e.what()};
  }
  return std::nullopt;
}

// Parses a whole text as a cursor parses its filter; text left over after the
// expression is reported as the parser reports a missing end.
inline TExpTokenPtr ParseText(TExpressionParser& parser, const std::string& text,
                              uint8_t flags = poPredicates) {
  parser.SetText(text, 1, 1);
  parser.NextToken();
  TExpTokenPtr tree = parser.ParseExpression(flags);
  if (!parser.IsToken(kTokenEnd)) parser.ErrorExpected("end of expression");
  return tree;
}

inline TExpTokenPtr ParseFilter(const std::string& text, uint8_t flags = poPredicates) {
  TExpressionParser parser;
  return ParseText(parser, text, flags);
}

// (op a b) for operators and predicates, name[args] for functions, column
// names as they are, constants by their text ("NULL" for an empty NULL).
inline std::string Dump(const TExpToken* n) {
  if (n == nullptr) return "<none>";
  std::string out;
  switch (n->Kind) {
    case kExpUnary:
      return "(" + n->Text.substr(0, n->Code == kOpNot ? std::string::npos : 1) + " " +
             Dump(n->Left.get()) + ")";
    case kExpBinary:
    case kExpPrefixCompare:
      return "(" + n->Text + " " + Dump(n->Left.get()) + " " + Dump(n->Right.get()) + ")";
    case kExpPredicate:
      out = "(" + n->Text;
      for (const auto& a : n->Arguments) out += " " + Dump(a.get());
      return out + ")";
    case kExpFunction:
      out = n->Text + "[";
      for (size_t i = 0; i < n->Arguments.size(); ++i) {
        if (i > 0) out += ",";
        out += Dump(n->Arguments[i].get());
      }
      return out + "]";
    case kExpColumn:
      return n->TableName.empty() ? n->Name : n->TableName + "." + n->Name;
    case kExpConstant:
      if (n->Text.empty()) return "NULL";
      return n->Text;
    default:
      return "?";
  }
}

struct TestColumn {
  std::string name;
  uint8_t type;
  uint8_t subtype;
  int32_t size;
  uint8_t scale = 0;
};

// Orders(Name VARCHAR(40), Code CHAR(10), Memo MEMO, Price MONEY, Qty INTEGER,
// ID AUTOINC, Small SMALLINT, Counter WORD, Big LARGEINT, Ratio FLOAT,
// Amount DECIMAL(4), OrderDate DATE, OrderTime TIME, Stamp TIMESTAMP,
// Active BOOLEAN, Pic GRAPHIC, Raw BLOB, Bin BYTES(8), Id GUID).
inline const std::vector<TestColumn>& OrderColumns() {
  static const std::vector<TestColumn> columns = {
      {"Name", kExpTypeString, 0, 41},
      {"Code", kExpTypeString, kExpSubFixedChar, 11},
      {"Notes", kExpTypeBlob, kExpSubMemo, 8},
      {"Price", kExpTypeFloat, kExpSubCurrency, 8},
      {"Qty", kExpTypeInteger, 0, 4},
      {"ID", kExpTypeInteger, kExpSubAutoInc, 4},
      {"Small", kExpTypeSmallInt, 0, 2},
      {"Counter", kExpTypeWord, 0, 2},
      {"Big", kExpTypeLargeInt, 0, 8},
      {"Ratio", kExpTypeFloat, 0, 8},
      {"Amount", kExpTypeBcd, 0, 34, 4},
      {"OrderDate", kExpTypeDate, 0, 4},
      {"OrderTime", kExpTypeTime, 0, 4},
      {"Stamp", kExpTypeTimestamp, 0, 8},
      {"Active", kExpTypeBoolean, 0, 2},
      {"Flag", kExpTypeBoolean, 0, 2},
      {"Pic", kExpTypeBlob, kExpSubGraphic, 8},
      {"Raw", kExpTypeBlob, 0, 8},
      {"Bin", kExpTypeBytes, 0, 8},
      {"Guid", kExpTypeString, kExpSubGuid, 39},
  };
  return columns;
}

inline bool ResolveOrderColumn(void* object, TExpToken& node) {
  const auto* columns = static_cast<const std::vector<TestColumn>*>(object);
  for (size_t i = 0; i < columns->size(); ++i) {
    const TestColumn& c = (*columns)[i];
    if (SameCp1252NoCase(c.name, node.Name)) {
      node.FieldNo = static_cast<int16_t>(i + 1);
      node.DataType = c.type;
      node.SubType = c.subtype;
      node.SetDataSize(c.size);
      node.Scale = c.scale;
      return true;
    }
  }
  return false;
}

// Parses and verifies a filter text over the Orders columns, as a cursor does.
inline TExpTokenPtr VerifyFilter(const std::string& text, bool wrap = true,
                                 uint8_t flags = poPredicates) {
  TExpTokenPtr tree = ParseFilter(text, flags);
  TExpressionVerifier verifier;
  verifier.TableName = "Orders";
  verifier.SetColumnResolver(const_cast<std::vector<TestColumn>*>(&OrderColumns()),
                             ResolveOrderColumn);
  verifier.Verify(tree.get(), wrap, true);
  return tree;
}

}  // namespace kt7::test
