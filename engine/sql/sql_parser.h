// The SQL statement parser: recursive descent over the expression parser's
// tokenizer, filling a TDataQuery (sql_query.h) with the statement kind,
// clause flags, statement parts and expression trees. It checks syntax only;
// names are resolved later. TDataQuery::ParseStatement is its entry point.
#pragma once

#include <string>

namespace kt7 {

class TDataQuery;
class TExpressionParser;

// The expression parser's IN-sub-query hook: with SELECT current, makes a
// sub-query of the parser's current query, parses it and restores the
// parser's query (also on error). Gives the sub-query's statement text.
TDataQuery* ParseInSubQuery(TExpressionParser& parser, std::string& text);

}  // namespace kt7
