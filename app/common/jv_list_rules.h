// The voucher list's rules that need no window: the filter text built from
// the filter dialog's choices, the reading of the find dialog's period box,
// and the account pop-up's type filter. Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kt7 {

// The filter dialog's source items, in their order; index -1 is no choice.
inline constexpr const char* kJVSourceItems[] = {"AP Invoices", "AP Cheques", "AR Invoices",
                                                 "AR Payments", "GL JVs"};

enum class TJVPostedChoice { Yes, No, All };

// The list's filter text for the choices; empty when no source is chosen
// and "All" is ticked (the list then switches filtering off).
std::string JVsFilterText(int source_item, TJVPostedChoice posted);

// The find dialog's period box ("mm/yyyy" through its mask): the period
// from the first two characters and the year from characters 4 to 7. A
// part that is no whole number (a blank inside counts) reads as 0 together
// with every part after it.
std::pair<int, int> ReadFindPeriod(std::string_view text);

// The find dialog's refusals.
std::string JVNotFoundInPeriod(const std::string& number, const std::string& period_text);
std::string JVNotFound(const std::string& number);
std::string NoJVsInPeriod(const std::string& period_text);

// The account pop-up's filter for `list_filter` (the caller's, or empty)
// and a type 1..5 (0: none). Empty means filtering off.
std::string AccountTypeFilter(const std::string& list_filter, int account_type);

// The pop-up's name of an account type: "Asset" .. "Equity", else empty.
std::string AccountTypeName(int account_type);

}  // namespace kt7
