// The budget editor's rules that need no window: the slider scale chosen
// when the editor is shown, the slider position of an amount and the amount
// of a position, the side check on saving, and the browser's delete
// question. Amounts are exact to 1/10,000; every rounding here is half to
// even. Plain C++; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/core/currency.h"

namespace kt7 {

inline constexpr int kSliderMax = 10000;
inline constexpr Currency kNewBudgetScale = Currency::FromInt(10000);

// Asset (1) and expense (4) accounts stand on the debit side; all others on
// the credit side.
constexpr bool DebitAccount(int account_type) {
  return account_type == 1 || account_type == 4;
}

// The 13 amounts of a budget: opening balance, then periods 1 to 12; nullopt
// when empty.
using TBudgetAmounts = std::array<std::optional<Currency>, 13>;

// The scale for the editor showing `amounts` of an account of `account_type`.
Currency BudgetScale(int account_type, const TBudgetAmounts& amounts);

// Position 0..10000 of `amount` on a slider of `scale`.
int TrackBarPosition(Currency amount, Currency scale, bool debit);
// The amount of slider position `position`.
Currency AmountViaTrackBar(int position, Currency scale, bool debit);

// The first amount (0 opening .. 12 period 12) on the wrong side for the
// account's type, or -1; and the warning to show for it.
int FirstWrongSideAmount(int account_type, const TBudgetAmounts& amounts);
std::string WrongSideWarning(int account_type);

// "Delete <year> budget for '<account>: <name>'?"
std::string DeleteBudgetQuestion(int year, const std::string& account_with_subs,
                                 const std::string& name_with_subs);

inline constexpr char kBudgetExists[] = "Budget for this account and year already exists";

}  // namespace kt7
