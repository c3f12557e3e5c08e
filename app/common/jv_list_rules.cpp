// The voucher list's window-free rules (see jv_list_rules.h).
#include "app/common/jv_list_rules.h"

#include <cctype>

namespace kt7 {
namespace {

// The whole number of `part`, or -1 when it is none (empty, a blank, a sign).
int WholeNumber(std::string_view part) {
  // An empty part must be refused here, because the loop below would otherwise read it as 0.
  if (part.empty()) return -1;
  int value = 0;
  for (char c : part) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    // Both callers pass at most four characters, so the value stays within 9999 and cannot
    // overflow.
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string JVsFilterText(int source_item, TJVPostedChoice posted) {
  // Rows stand in the order of kJVSourceItems, so a change to one list needs the same change to
  // the other. A null second code means the source alone decides.
  static const char* const kCodes[][2] = {
      {"AP", "Inv"}, {"AP", "Chq"}, {"AR", "Inv"}, {"AR", "Pmt"}, {"GL", nullptr}};
  std::string text;
  // Any index outside 0..4 adds no source condition. Item 2 with Yes gives "(Source = 'AR') AND
  // (TransType = 'Inv') AND (Posted = true)".
  if (source_item >= 0 && source_item < 5) {
    const auto& code = kCodes[source_item];
    text = "(Source = '" + std::string(code[0]) + "')";
    if (code[1]) text += " AND (TransType = '" + std::string(code[1]) + "')";
  }
  if (posted != TJVPostedChoice::All) {
    if (!text.empty()) text += " AND ";
    text += posted == TJVPostedChoice::Yes ? "(Posted = true)" : "(Posted = false)";
  }
  return text;
}

std::pair<int, int> ReadFindPeriod(std::string_view text) {
  // "03/2024" gives {3, 2024}, while " 3/2024" gives {0, 0} because the blank is no digit.
  const int period = WholeNumber(text.substr(0, 2));
  if (period < 0) return {0, 0};
  // The size test keeps substr from throwing on a text shorter than its start position.
  const int year = WholeNumber(text.size() > 3 ? text.substr(3, 4) : std::string_view());
  return {period, year < 0 ? 0 : year};
}

std::string JVNotFoundInPeriod(const std::string& number, const std::string& period_text) {
  return "JV '" + number + "' not found in period '" + period_text + "'";
}

std::string JVNotFound(const std::string& number) {
  return "JV '" + number + "' not found";
}

std::string NoJVsInPeriod(const std::string& period_text) {
  return "No JVs found in period '" + period_text + "'";
}

std::string AccountTypeFilter(const std::string& list_filter, int account_type) {
  const bool typed = account_type >= 1 && account_type <= 5;
  const std::string type = std::to_string(account_type);
  // Type 2 alone gives "AccountType = 2"; an untyped call hands back the caller's filter
  // unchanged.
  if (list_filter.empty()) return typed ? "AccountType = " + type : std::string();
  return typed ? list_filter + " AND (AccountType = " + type + ")" : list_filter;
}

std::string AccountTypeName(int account_type) {
  static const char* const kNames[] = {"Asset", "Liability", "Revenue", "Expense", "Equity"};
  return account_type >= 1 && account_type <= 5 ? kNames[account_type - 1] : "";
}

}  // namespace kt7
