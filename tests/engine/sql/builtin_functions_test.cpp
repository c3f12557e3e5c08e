#include "engine/expr/builtin_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/expression_image.h"
#include "engine/expr/expression_tree.h"
#include "expression_test_support.h"

namespace kt7 {
namespace {

using test::CatchEngineError;
using test::ParseFilter;
using test::VerifyFilter;

constexpr uint8_t kFlags = poPredicates | poAggregates;

// An Orders column (expression_test_support.h) or constant of the kind an
// argument check asks for.
std::string ArgumentText(TFnArg check) {
  switch (check) {
    case TFnArg::kText:
    case TFnArg::kTextColumn:
      return "Name";
    case TFnArg::kInteger:
    case TFnArg::kAny:
      return "Qty";
    case TFnArg::kNumeric:
    case TFnArg::kNumericOrDateTime:
    case TFnArg::kOrderable:
      return "Ratio";
    case TFnArg::kIntegerOrBoolean:
      return "Active";
    case TFnArg::kDateTime:
      return "'2024-02-29'";
    case TFnArg::kTextConstant:
      return "'Orders'";
  }
  return "Qty";
}

// One way a function is written: the name, the form and, for a form that
// chooses the code by a word, that word.
struct Spelling {
  std::string_view name;
  TFnSyntax syntax;
  std::string_view keyword;
};

// Every way the entry is written: its own names, and the keyword forms of
// the entries that choose it by its keyword (TRIM, EXTRACT).
std::vector<Spelling> SpellingsOf(const TBuiltinFunction& f) {
  std::vector<Spelling> out;
  for (std::string_view name : f.Names) {
    if (!name.empty()) out.push_back({name, f.Syntax, {}});
  }
  if (f.Keyword.empty()) return out;
  for (const TBuiltinFunction& s : BuiltinFunctions()) {
    const bool chooses = (s.Syntax == TFnSyntax::kTrim && f.Syntax == TFnSyntax::kPadTrim) ||
                         (s.Syntax == TFnSyntax::kExtract && s.Evaluate == nullptr &&
                          f.Syntax == TFnSyntax::kExtract);
    if (chooses) out.push_back({s.Names[0], s.Syntax, f.Keyword});
  }
  return out;
}

// The call with the arguments given, written as the form writes them; with
// fewer arguments than the form needs the text stops after the last one.
std::string CallText(const Spelling& s, const std::vector<std::string>& args) {
  std::vector<std::string_view> separators;
  std::string head;
  std::string tail;
  switch (s.syntax) {
    case TFnSyntax::kForTwo:
      separators = {" FOR "};
      break;
    case TFnSyntax::kWithTwo:
      separators = {" WITH "};
      break;
    case TFnSyntax::kSubstring:
      separators = {" FROM ", " FOR "};
      break;
    case TFnSyntax::kReplace:
      separators = {" WITH ", " IN "};
      break;
    case TFnSyntax::kInTwo:
    case TFnSyntax::kTextSearch:
      separators = {" IN "};
      break;
    case TFnSyntax::kCast:
      if (!args.empty()) {
        tail = args.size() == 1   ? " AS INTEGER"
               : args.size() == 2 ? " AS VARCHAR(20)"
                                  : " AS DECIMAL(10,2)";
      }
      return std::string(s.name) + "(" + (args.empty() ? "" : args[0]) + tail + ")";
    case TFnSyntax::kTrim:
      head = std::string(s.keyword) + " ";
      separators = {" FROM "};
      break;
    case TFnSyntax::kPadTrim: {
      // The node's first argument is the blank the form puts there.
      std::vector<std::string> written(args.begin() + (args.empty() ? 0 : 1), args.end());
      return std::string(s.name) + "(" + (written.empty() ? "" : written[0]) + ")";
    }
    case TFnSyntax::kExtract:
      head = std::string(s.keyword) + " FROM ";
      break;
    case TFnSyntax::kRound:
    case TFnSyntax::kToTwo:
      separators = {" TO "};
      break;
    case TFnSyntax::kIf:
    case TFnSyntax::kIfNull:
      separators = {" THEN ", " ELSE "};
      break;
    default:
      break;
  }
  std::string text = std::string(s.name) + "(" + head;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) {
      text += i - 1 < separators.size() ? separators[i - 1] : std::string_view(", ");
    }
    text += args[i];
  }
  return text + ")";
}

std::vector<std::string> Arguments(const TBuiltinFunction& f, size_t count) {
  std::vector<std::string> args;
  for (size_t i = 0; i < count; ++i) {
    args.push_back(ArgumentText(i < f.Args.size() ? f.Args[i] : TFnArg::kAny));
  }
  return args;
}

// The argument counts a call can be written with: the fewest and the most
// (two more than the fewest where there is no limit). NULLIF's third
// argument is the verifier's work node, CAST's second and third come from
// its type name.
std::vector<size_t> WrittenCounts(const TBuiltinFunction& f) {
  if (f.Syntax == TFnSyntax::kNullIf) return {2};
  const auto min = static_cast<size_t>(f.MinArgs);
  const size_t max = f.MaxArgs == kFnAnyCount ? min + 2 : static_cast<size_t>(f.MaxArgs);
  return min == max ? std::vector<size_t>{min} : std::vector<size_t>{min, max};
}

std::vector<uint8_t> Image(TExpToken* tree) {
  std::vector<uint8_t> image;
  image.resize(WriteExpressionTree(tree, image));
  return image;
}

// Every function of the table: each way it is written parses to its code with
// the arguments written, verifies over columns and constants of the kinds it
// asks for, keeps its argument count within the entry's range, and its tree
// image reads back, passes the image check and writes the same bytes and the
// same text. One argument more than the most, or one fewer than the fewest,
// is refused by the parser where the call goes wrong.
TEST(BuiltinFunctionsTest, EveryFunctionOfTheTable) {
  for (const TBuiltinFunction& f : BuiltinFunctions()) {
    // Second entries are reached through the entries they choose; registered
    // functions and CASE's lists are not written by name.
    if (f.Evaluate == nullptr || f.Syntax == TFnSyntax::kInternal) continue;
    EXPECT_EQ(FindBuiltinFunction(f.Code), &f) << int(f.Code) << ": not the first entry";
    const std::vector<Spelling> spellings = SpellingsOf(f);
    EXPECT_FALSE(spellings.empty()) << int(f.Code) << ": cannot be written";
    for (const Spelling& s : spellings) {
      std::vector<std::string> texts;
      if (s.syntax == TFnSyntax::kCase) {
        texts = {"CASE WHEN Active THEN Qty ELSE 2 END", "CASE Qty WHEN 1 THEN 'a' END"};
      } else {
        for (size_t count : WrittenCounts(f)) texts.push_back(CallText(s, Arguments(f, count)));
      }
      for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        TExpTokenPtr parsed;
        if (const auto error = CatchEngineError([&] { parsed = ParseFilter(text, kFlags); })) {
          ADD_FAILURE() << "refused: " << error->message;
          continue;
        }
        EXPECT_EQ(parsed->Kind, kExpFunction);
        EXPECT_EQ(parsed->Code, f.Code);

        TExpTokenPtr tree;
        if (const auto error =
                CatchEngineError([&] { tree = VerifyFilter(text, false, kFlags); })) {
          ADD_FAILURE() << "not verified: " << error->message;
          continue;
        }
        if (tree->Code != f.Code) continue;  // reported above
        const auto count = static_cast<int>(tree->Arguments.size());
        EXPECT_GE(count, f.MinArgs);
        if (f.MaxArgs != kFnAnyCount) {
          EXPECT_LE(count, f.MaxArgs);
        }

        const std::vector<uint8_t> image = Image(tree.get());
        TExpTokenPtr back;
        ReadExpressionTree(image.data(), image.size(), back);
        if (!back) {
          ADD_FAILURE() << "no tree read back";
          continue;
        }
        EXPECT_FALSE(CatchEngineError([&] { CheckExpressionTree(back.get()); }));
        EXPECT_EQ(Image(back.get()), image);
        EXPECT_EQ(ExpressionToText(back.get()), ExpressionToText(tree.get()));
      }
      if (s.syntax == TFnSyntax::kCase) continue;

      // Wrong counts, each refused at the place it goes wrong.
      struct Wrong {
        std::string text;
        size_t at;  // offset of the character the error names
      };
      std::vector<Wrong> wrong;
      const size_t most = WrittenCounts(f).back();
      if (f.MaxArgs != kFnAnyCount) {
        std::string text = CallText(s, Arguments(f, most));
        const size_t at = text.size() - 1;
        text.insert(at, ", Qty");
        wrong.push_back({text, at});
      }
      const size_t fewest = WrittenCounts(f).front();
      if (fewest > 0) {
        const std::string text = CallText(s, Arguments(f, fewest - 1));
        wrong.push_back({text, text.size() - 1});
      }
      for (const Wrong& w : wrong) {
        SCOPED_TRACE(w.text);
        const auto error = CatchEngineError([&] { ParseFilter(w.text, kFlags); });
        if (!error) {
          ADD_FAILURE() << "accepted";
          continue;
        }
        EXPECT_EQ(error->code, MOVARI_INVALIDFILTER);
        EXPECT_EQ(error->message.rfind("Expected ", 0), 0u) << error->message;
        EXPECT_EQ(error->column, static_cast<int32_t>(w.at) + 1) << error->message;
      }
    }
  }
}

}  // namespace
}  // namespace kt7
