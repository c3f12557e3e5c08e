// The table of built-in functions and its two look-ups (by code, by name).
//
// Relies on: the function codes of exp_token.h and the evaluators of
// expression_functions.cpp.
// Must never: give a code a different number (codes travel in tree images),
// or put a second entry of a code before its first.
#include "engine/expr/builtin_functions.h"

#include "engine/expr/expression_functions.h"
#include "platform/core/cp1252.h"

namespace kt7 {

namespace {

// clang-format off
constexpr TBuiltinFunction kFunctions[] = {
    {.Code = kFnSum, .Names = {"SUM"}, .Syntax = TFnSyntax::kAggregate, .MinArgs = 1, .MaxArgs = 1, .Args = {TFnArg::kNumeric}, .VerifyNeed = 1, .Result = TFnResult::kSum, .Evaluate = builtin::AggregateValue},
    {.Code = kFnRunSum, .Names = {"RUNSUM"}, .Syntax = TFnSyntax::kAggregate, .MinArgs = 1, .MaxArgs = 1, .Args = {TFnArg::kNumeric}, .VerifyNeed = 1, .Result = TFnResult::kSum, .Evaluate = builtin::AggregateValue},
    {.Code = kFnCount, .Names = {"COUNT"}, .Syntax = TFnSyntax::kAggregate, .MinArgs = 1, .MaxArgs = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::AggregateValue},
    {.Code = kFnMin, .Names = {"MIN"}, .Syntax = TFnSyntax::kAggregate, .MinArgs = 1, .MaxArgs = 1, .Args = {TFnArg::kOrderable}, .VerifyNeed = 1, .Result = TFnResult::kMinMax, .Evaluate = builtin::AggregateValue},
    {.Code = kFnMax, .Names = {"MAX"}, .Syntax = TFnSyntax::kAggregate, .MinArgs = 1, .MaxArgs = 1, .Args = {TFnArg::kOrderable}, .VerifyNeed = 1, .Result = TFnResult::kMinMax, .Evaluate = builtin::AggregateValue},
    {.Code = kFnAvg, .Names = {"AVG"}, .Syntax = TFnSyntax::kAggregate, .MinArgs = 1, .MaxArgs = 1, .Args = {TFnArg::kNumericOrDateTime}, .VerifyNeed = 1, .Result = TFnResult::kSum, .Evaluate = builtin::AggregateValue},
    {.Code = kFnStdDev, .Names = {"STDDEV"}, .Syntax = TFnSyntax::kAggregate, .MinArgs = 1, .MaxArgs = 1, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::AggregateValue},
    {.Code = kFnUpper, .Names = {"UPPER", "UCASE"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeString, .Args = {TFnArg::kText}, .VerifyNeed = 1, .Result = TFnResult::kLikeArgument, .Evaluate = builtin::UpperOrLower},
    {.Code = kFnLower, .Names = {"LOWER", "LCASE"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeString, .Args = {TFnArg::kText}, .VerifyNeed = 1, .Result = TFnResult::kLikeArgument, .Evaluate = builtin::UpperOrLower},
    {.Code = kFnSubstring, .Names = {"SUBSTRING"}, .Syntax = TFnSyntax::kSubstring, .MinArgs = 2, .MaxArgs = 3, .InitialType = kExpTypeString, .Args = {TFnArg::kText, TFnArg::kInteger, TFnArg::kInteger}, .VerifyNeed = 2, .Result = TFnResult::kLikeArgument, .Evaluate = builtin::Substring},
    {.Code = kFnReplace, .Names = {"REPLACE"}, .Syntax = TFnSyntax::kReplace, .MinArgs = 3, .MaxArgs = 3, .InitialType = kExpTypeString, .Args = {TFnArg::kText, TFnArg::kText, TFnArg::kText}, .VerifyNeed = 3, .Result = TFnResult::kLikeArgument, .ResultArg = 2, .Evaluate = builtin::Replace},
    {.Code = kFnPos, .Names = {"POS", "POSITION"}, .Syntax = TFnSyntax::kInTwo, .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kText, TFnArg::kText}, .VerifyNeed = 2, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::PosOrOccurs},
    {.Code = kFnOccurs, .Names = {"OCCURS"}, .Syntax = TFnSyntax::kInTwo, .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kText, TFnArg::kText}, .VerifyNeed = 2, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::PosOrOccurs},
    {.Code = kFnLTrim, .Names = {"LTRIM"}, .Syntax = TFnSyntax::kPadTrim, .Keyword = "LEADING", .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeString, .Args = {TFnArg::kText, TFnArg::kText}, .VerifyNeed = 2, .Result = TFnResult::kLikeArgument, .ResultArg = 1, .Evaluate = builtin::Trim, .TextForm = TFnTextForm::kKeywordBlank},
    {.Code = kFnRTrim, .Names = {"RTRIM"}, .Syntax = TFnSyntax::kPadTrim, .Keyword = "TRAILING", .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeString, .Args = {TFnArg::kText, TFnArg::kText}, .VerifyNeed = 2, .Result = TFnResult::kLikeArgument, .ResultArg = 1, .Evaluate = builtin::Trim, .TextForm = TFnTextForm::kKeywordBlank},
    {.Code = kFnAllTrim, .Names = {"ALLTRIM"}, .Syntax = TFnSyntax::kPadTrim, .Keyword = "BOTH", .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeString, .Args = {TFnArg::kText, TFnArg::kText}, .VerifyNeed = 2, .Result = TFnResult::kLikeArgument, .ResultArg = 1, .Evaluate = builtin::Trim, .TextForm = TFnTextForm::kKeywordBlank},
    {.Code = kFnLength, .Names = {"LENGTH"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kText}, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::Length},
    {.Code = kFnLeft, .Names = {"LEFT"}, .Syntax = TFnSyntax::kForTwo, .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeString, .Args = {TFnArg::kText, TFnArg::kInteger}, .VerifyNeed = 2, .Result = TFnResult::kLikeArgument, .Evaluate = builtin::LeftOrRight},
    {.Code = kFnRight, .Names = {"RIGHT"}, .Syntax = TFnSyntax::kForTwo, .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeString, .Args = {TFnArg::kText, TFnArg::kInteger}, .VerifyNeed = 2, .Result = TFnResult::kLikeArgument, .Evaluate = builtin::LeftOrRight},
    {.Code = kFnRepeat, .Names = {"REPEAT"}, .Syntax = TFnSyntax::kForTwo, .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeString, .Args = {TFnArg::kText, TFnArg::kInteger}, .VerifyNeed = 2, .Result = TFnResult::kRepeat, .Evaluate = builtin::Repeat},
    {.Code = kFnConcat, .Names = {"CONCAT"}, .Syntax = TFnSyntax::kWithTwo, .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeString, .Args = {TFnArg::kText, TFnArg::kText}, .VerifyNeed = 2, .Result = TFnResult::kConcat, .Evaluate = builtin::Concat},
    {.Code = kFnCast, .Names = {"CAST"}, .Syntax = TFnSyntax::kCast, .MinArgs = 1, .MaxArgs = 3, .VerifyNeed = 1, .Result = TFnResult::kCast, .Evaluate = builtin::Cast, .TextForm = TFnTextForm::kCastType},
    {.Code = kFnExtractYear, .Syntax = TFnSyntax::kExtract, .Keyword = "YEAR", .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kDateTime}, .VerifyNeed = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::ExtractPart, .TextForm = TFnTextForm::kKeywordComma},
    {.Code = kFnExtractYear + 1, .Syntax = TFnSyntax::kExtract, .Keyword = "MONTH", .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kDateTime}, .VerifyNeed = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::ExtractPart, .TextForm = TFnTextForm::kKeywordComma},
    {.Code = kFnExtractYear + 2, .Syntax = TFnSyntax::kExtract, .Keyword = "WEEK", .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kDateTime}, .VerifyNeed = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::ExtractPart, .TextForm = TFnTextForm::kKeywordComma},
    {.Code = kFnExtractYear + 3, .Syntax = TFnSyntax::kExtract, .Keyword = "DAY", .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kDateTime}, .VerifyNeed = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::ExtractPart, .TextForm = TFnTextForm::kKeywordComma},
    {.Code = kFnExtractYear + 4, .Syntax = TFnSyntax::kExtract, .Keyword = "DAYOFWEEK", .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kDateTime}, .VerifyNeed = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::ExtractPart, .TextForm = TFnTextForm::kKeywordComma},
    {.Code = kFnExtractYear + 5, .Syntax = TFnSyntax::kExtract, .Keyword = "DAYOFYEAR", .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kDateTime}, .VerifyNeed = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::ExtractPart, .TextForm = TFnTextForm::kKeywordComma},
    {.Code = kFnExtractYear + 6, .Syntax = TFnSyntax::kExtract, .Keyword = "HOUR", .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kDateTime}, .VerifyNeed = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::ExtractPart, .TextForm = TFnTextForm::kKeywordComma},
    {.Code = kFnExtractYear + 7, .Syntax = TFnSyntax::kExtract, .Keyword = "MINUTE", .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kDateTime}, .VerifyNeed = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::ExtractPart, .TextForm = TFnTextForm::kKeywordComma},
    {.Code = kFnExtractYear + 8, .Syntax = TFnSyntax::kExtract, .Keyword = "SECOND", .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kDateTime}, .VerifyNeed = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::ExtractPart, .TextForm = TFnTextForm::kKeywordComma},
    {.Code = kFnExtractMSecond, .Syntax = TFnSyntax::kExtract, .Keyword = "MSECOND", .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kDateTime}, .VerifyNeed = 1, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::ExtractPart, .TextForm = TFnTextForm::kKeywordComma},
    {.Code = kFnYearsFromMSecs, .Names = {"YEARSFROMMSECS"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::MSecsPart},
    {.Code = kFnYearsFromMSecs + 1, .Names = {"DAYSFROMMSECS"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::MSecsPart},
    {.Code = kFnYearsFromMSecs + 2, .Names = {"HOURSFROMMSECS"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::MSecsPart},
    {.Code = kFnYearsFromMSecs + 3, .Names = {"MINSFROMMSECS"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::MSecsPart},
    {.Code = kFnYearsFromMSecs + 4, .Names = {"SECSFROMMSECS"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::MSecsPart},
    {.Code = kFnMSecsFromMSecs, .Names = {"MSECSFROMMSECS"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::MSecsPart},
    {.Code = kFnIf, .Names = {"IF"}, .Syntax = TFnSyntax::kIf, .MinArgs = 3, .MaxArgs = 3, .Args = {TFnArg::kIntegerOrBoolean}, .VerifyNeed = 3, .Result = TFnResult::kCommonType, .ResultArg = 1, .Evaluate = builtin::If},
    {.Code = kFnCoalesce, .Names = {"COALESCE"}, .Syntax = TFnSyntax::kCoalesce, .MinArgs = 1, .MaxArgs = kFnAnyCount, .Result = TFnResult::kCommonType, .Evaluate = builtin::Coalesce},
    {.Code = kFnIfNull, .Names = {"IFNULL"}, .Syntax = TFnSyntax::kIfNull, .MinArgs = 3, .MaxArgs = 3, .VerifyNeed = 3, .Result = TFnResult::kCommonType, .ResultArg = 1, .Evaluate = builtin::IfNull},
    {.Code = kFnAbs, .Names = {"ABS"}, .MinArgs = 1, .MaxArgs = 1, .Args = {TFnArg::kNumeric}, .VerifyNeed = 1, .Result = TFnResult::kLikeArgument, .Evaluate = builtin::Abs},
    {.Code = kFnRound, .Names = {"ROUND"}, .Syntax = TFnSyntax::kRound, .MinArgs = 1, .MaxArgs = 2, .Args = {TFnArg::kNumeric, TFnArg::kInteger}, .VerifyNeed = 1, .Result = TFnResult::kLikeArgument, .Evaluate = builtin::RoundOrTruncate},
    {.Code = kFnMod, .Names = {"MOD"}, .Syntax = TFnSyntax::kCommaTwo, .MinArgs = 2, .MaxArgs = 2, .Args = {TFnArg::kInteger, TFnArg::kInteger}, .VerifyNeed = 2, .Result = TFnResult::kMod, .Evaluate = builtin::Mod},
    {.Code = kFnACos, .Names = {"ACOS"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnASin, .Names = {"ASIN"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnATan, .Names = {"ATAN"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnATan2, .Names = {"ATAN2"}, .Syntax = TFnSyntax::kCommaTwo, .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric, TFnArg::kNumeric}, .VerifyNeed = 2, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::TwoNumberMath},
    {.Code = kFnCeiling, .Names = {"CEILING", "CEIL"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeLargeInt, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeLargeInt, .ResultSize = 8, .Evaluate = builtin::CeilingOrFloor},
    {.Code = kFnCos, .Names = {"COS"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnCot, .Names = {"COT"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnDegrees, .Names = {"DEGREES"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnExp, .Names = {"EXP"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnFloor, .Names = {"FLOOR"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeLargeInt, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeLargeInt, .ResultSize = 8, .Evaluate = builtin::CeilingOrFloor},
    {.Code = kFnLog, .Names = {"LOG"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnLog10, .Names = {"LOG10"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnPi, .Names = {"PI"}, .Syntax = TFnSyntax::kNoArgs, .MinArgs = 0, .MaxArgs = 0, .InitialType = kExpTypeFloat, .InitialSize = 8, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::Pi},
    {.Code = kFnPower, .Names = {"POWER"}, .Syntax = TFnSyntax::kToTwo, .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric, TFnArg::kNumeric}, .VerifyNeed = 2, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::TwoNumberMath},
    {.Code = kFnRadians, .Names = {"RADIANS"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnRand, .Names = {"RAND"}, .Syntax = TFnSyntax::kRand, .MinArgs = 0, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kInteger}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::Rand},
    {.Code = kFnSign, .Names = {"SIGN"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::Sign},
    {.Code = kFnSin, .Names = {"SIN"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnSqrt, .Names = {"SQRT"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnTan, .Names = {"TAN"}, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeFloat, .InitialSize = 8, .Args = {TFnArg::kNumeric}, .Result = TFnResult::kFixed, .ResultType = kExpTypeFloat, .ResultSize = 8, .Evaluate = builtin::UnaryMath},
    {.Code = kFnTruncate, .Names = {"TRUNCATE", "TRUNC"}, .Syntax = TFnSyntax::kRound, .MinArgs = 1, .MaxArgs = 2, .Args = {TFnArg::kNumeric, TFnArg::kInteger}, .VerifyNeed = 1, .Result = TFnResult::kLikeArgument, .Evaluate = builtin::RoundOrTruncate},
    {.Code = kFnTextSearch, .Names = {"TEXTSEARCH"}, .Syntax = TFnSyntax::kTextSearch, .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeBoolean, .InitialSize = 2, .Args = {TFnArg::kText, TFnArg::kTextColumn}, .VerifyNeed = 2, .Result = TFnResult::kCondition, .ResultType = kExpTypeBoolean, .ResultSize = 2, .Evaluate = builtin::TextSearch},
    {.Code = kFnTextOccurs, .Names = {"TEXTOCCURS"}, .Syntax = TFnSyntax::kTextSearch, .MinArgs = 2, .MaxArgs = 2, .InitialType = kExpTypeWord, .InitialSize = 2, .Args = {TFnArg::kText, TFnArg::kTextColumn}, .VerifyNeed = 2, .Result = TFnResult::kFixed, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::TextSearch},
    {.Code = kFnLastAutoInc, .Names = {"LASTAUTOINC"}, .Syntax = TFnSyntax::kTableName, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kTextConstant}, .VerifyNeed = 1, .Result = TFnResult::kBindTable, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::LastAutoInc},
    {.Code = kFnIdentCurrent, .Names = {"IDENT_CURRENT"}, .Syntax = TFnSyntax::kTableName, .MinArgs = 1, .MaxArgs = 1, .InitialType = kExpTypeInteger, .InitialSize = 4, .Args = {TFnArg::kTextConstant}, .VerifyNeed = 1, .Result = TFnResult::kBindTable, .ResultType = kExpTypeInteger, .ResultSize = 4, .Evaluate = builtin::LastAutoInc},
    {.Code = kFnCustom, .Syntax = TFnSyntax::kInternal, .MinArgs = 0, .MaxArgs = kFnAnyCount, .Result = TFnResult::kCustom, .Evaluate = EvaluateCustomFunction},
    {.Code = kFnCurrentDate, .Names = {"CURRENT_DATE"}, .Syntax = TFnSyntax::kNoArgs, .MinArgs = 0, .MaxArgs = 0, .InitialType = kExpTypeDate, .InitialSize = 4, .Result = TFnResult::kAsParsed, .Evaluate = builtin::CurrentDate},
    {.Code = kFnCurrentTime, .Names = {"CURRENT_TIME"}, .Syntax = TFnSyntax::kNoArgs, .MinArgs = 0, .MaxArgs = 0, .InitialType = kExpTypeTime, .InitialSize = 4, .Result = TFnResult::kAsParsed, .Evaluate = builtin::CurrentTime},
    {.Code = kFnCurrentTimestamp, .Names = {"CURRENT_TIMESTAMP"}, .Syntax = TFnSyntax::kNoArgs, .MinArgs = 0, .MaxArgs = 0, .InitialType = kExpTypeTimestamp, .InitialSize = 8, .Result = TFnResult::kAsParsed, .Evaluate = builtin::CurrentTimestamp},
    {.Code = kFnCurrentGuid, .Names = {"CURRENT_GUID"}, .Syntax = TFnSyntax::kNoArgs, .MinArgs = 0, .MaxArgs = 0, .InitialType = kExpTypeString, .InitialSize = 39, .Result = TFnResult::kAsParsed, .Evaluate = builtin::CurrentGuid},
    {.Code = kFnNullIf, .Names = {"NULLIF"}, .Syntax = TFnSyntax::kNullIf, .MinArgs = 2, .MaxArgs = 3, .VerifyNeed = 2, .Result = TFnResult::kNullIf, .Evaluate = builtin::NullIf},
    {.Code = kFnCase, .Names = {"CASE"}, .Syntax = TFnSyntax::kCase, .MinArgs = 2, .MaxArgs = 2, .VerifyNeed = 2, .Result = TFnResult::kCase, .Evaluate = builtin::Case},
    {.Code = kFnCaseConditions, .Syntax = TFnSyntax::kInternal, .MinArgs = 1, .MaxArgs = kFnAnyCount, .Result = TFnResult::kCaseConditions, .Evaluate = builtin::CaseLists},
    {.Code = kFnCaseResults, .Names = {"CASE..THEN"}, .Syntax = TFnSyntax::kInternal, .MinArgs = 2, .MaxArgs = kFnAnyCount, .Result = TFnResult::kCommonType, .Evaluate = builtin::CaseLists},
    {.Code = kFnAllTrim, .Names = {"TRIM"}, .Syntax = TFnSyntax::kTrim},
    {.Code = kFnExtractYear, .Names = {"EXTRACT"}, .Syntax = TFnSyntax::kExtract},
};
// clang-format on

// The first entry of each code; -1 where no function has the code.
constexpr std::array<int16_t, 256> kEntryOfCode = [] {
  // The braces zero the array, but zero can't serve as the empty mark because 0 is the position of
  // the SUM entry; the fill below supplies the real mark. The element type is signed to hold -1
  // and is wide enough for table positions up to 32767, where the table now ends at position 79.
  // The 256 slots match the value range of a uint8_t, which lets FindBuiltinFunction index without
  // a range check.
  std::array<int16_t, 256> index{};
  // This has to come before the loop: the loop takes a negative slot to mean that its code has not
  // been seen yet. With the zeros left in place no slot would ever be written, and every code,
  // used or not, would lead to entry 0, SUM.
  index.fill(-1);
  // Walks the table in ascending position, which is what makes "first entry" mean the one written
  // higher up in kFunctions. The bound comes from the array itself, so a new row is picked up
  // without a count to maintain. The whole loop runs during compilation, because the result
  // initialises a constexpr variable; a code outside 0..255 would index past the array and stop
  // the build instead of corrupting memory at run time.
  for (size_t i = 0; i < std::size(kFunctions); ++i) {
    // Only an empty slot is filled, so a later entry with the same code never replaces an earlier
    // one. kFnAllTrim stands at position 15 (ALLTRIM) and again at 78 (TRIM): at i = 15 the slot
    // is -1 and becomes 15, at i = 78 it holds 15 and stays. The same happens to kFnExtractYear,
    // at 22 and 79. The later rows set just a code, a name and a syntax, so if they won, a look-up
    // by code would return a row without the evaluator, argument limits and result rule given in
    // the full one.
    if (index[kFunctions[i].Code] < 0) index[kFunctions[i].Code] = static_cast<int16_t>(i);
  }
  // The finished array becomes a compile-time constant, as kFunctions is. Neither needs
  // initialising at program start, so the look-ups below give right answers even when called from
  // the constructor of a static object in another source file, and concurrent readers need no
  // lock.
  return index;
}();

}  // namespace

// Gives a view of the whole table in its written order, for callers that want to go through all
// functions. The view includes rows that the look-up by name passes over (those with
// TFnSyntax::kInternal), rows with no name at all, such as the one with the keyword MONTH, and the
// second rows of kFnAllTrim and kFnExtractYear. A caller must therefore not take codes to be
// unique, nor expect a name or an evaluator to be set in each row.
std::span<const TBuiltinFunction> BuiltinFunctions() {
  // The span takes its length from the array type, so it follows the table when rows are added. It
  // copies nothing and owns nothing; the rows have static storage, so the span and pointers into
  // it stay valid for the life of the program.
  return kFunctions;
}

// Finds the row that describes how a code is checked and evaluated, in constant time through
// kEntryOfCode. Use this one when all that is at hand is a code, for example from a tree image.
// The result is the first row of the code, which may differ from the row a name led to: the name
// TRIM gives position 78, whose code kFnAllTrim leads here to position 15, with builtin::Trim as
// its evaluator. The caller gets null for a code that no row has, and must test for it before use.
const TBuiltinFunction* FindBuiltinFunction(uint8_t code) {
  // No range check is needed as long as the parameter is a uint8_t: its values 0 to 255 are
  // exactly the slots of the array. Widening the parameter type would need a check here first.
  const int16_t i = kEntryOfCode[code];
  // The test has to be "below zero" and not "zero or below", since position 0 is a real row: the
  // code kFnSum maps to 0 and must return &kFunctions[0]. The pointer refers to the constant table
  // itself, so the caller must not free it and may keep it.
  return i < 0 ? nullptr : &kFunctions[i];
}

// Finds the row for a function name as written in an expression, by a linear search over all
// names, and returns null when none fits. Each spelling of a function leads to the same row: UPPER
// and UCASE both give position 7. Keywords are not searched, so YEAR or LEADING finds nothing
// here, while EXTRACT gives the row at 79, which carries the syntax but no keyword. Callers should
// take the syntax from the row returned here, because going on through its code reaches the first
// row instead, and for TRIM that one has the syntax kPadTrim, not kTrim.
const TBuiltinFunction* FindBuiltinFunctionByName(std::string_view name) {
  // The first match in table order wins. No name stands in two rows at present, so the order does
  // not affect the result; a new row that reused a name from a row above it would never be found
  // by that name. The loop variable must stay a reference, since the address of the row is what
  // gets returned: with a copy, the pointer would dangle as soon as the function ended.
  for (const TBuiltinFunction& f : kFunctions) {
    // Rows marked internal can be reached by code but not by name. This matters for
    // kFnCaseResults, which does have a name, CASE..THEN: without this line that text would be
    // accepted as a function name. The other two internal rows, kFnCustom and kFnCaseConditions,
    // have no names to match, so for them the line just saves the inner loop.
    if (f.Syntax == TFnSyntax::kInternal) continue;
    // A row has room for more than one name, and the order within it does not matter to the
    // search. Rows with a single name, such as SUM, and rows with none, such as the MONTH one,
    // leave the remaining places empty, so the loop meets empty names as a matter of course.
    for (std::string_view n : f.Names) {
      // The test for an empty n keeps an unused name place from matching an empty argument: both
      // lengths would be 0, and the search could then stop at the spare place of SUM. Equal
      // lengths are required so that only whole names match, and the character comparison, which
      // ignores case, is run just for those. For "trunc", the name TRUNCATE drops out on length (8
      // against 5), then TRUNC in the same row has the same length and matches, giving position
      // 64.
      if (!n.empty() && n.size() == name.size() && SameCp1252NoCase(n, name)) return &f;
    }
  }
  // Reached for an unknown name, an empty one, or the name of an internal row; these cases look
  // alike to the caller. A null here says only that the table has no such name. Functions that run
  // through kFnCustom are not listed by their own names in the table, so those names end here too.
  return nullptr;
}

}  // namespace kt7
