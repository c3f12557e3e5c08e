// Budget rules (see budget.h). The arithmetic runs on the raw 1/10,000
// units so that no amount passes through a float.
#include "app/ledger/budget.h"

#include <cstdint>

namespace kt7 {
namespace {

// numerator / denominator rounded to the nearest whole number, halves to
// even. Requires: denominator > 0.
int64_t DivideHalfEven(__int128 numerator, __int128 denominator) {
  __int128 q = numerator / denominator;
  __int128 r = numerator % denominator;
  // C++ division truncates toward zero, so a negative remainder is shifted to make q the floor and
  // the halfway test below work for both signs. For -7 / 2, q = -3 and r = -1 become -4 and 1;
  // that is a tie and -4 is even, so it stays.
  if (r < 0) {
    r += denominator;
    --q;
  }
  if (2 * r > denominator || (2 * r == denominator && (q & 1) != 0)) ++q;
  return static_cast<int64_t>(q);
}

}  // namespace

Currency BudgetScale(int account_type, const TBudgetAmounts& amounts) {
  const bool debit = DebitAccount(account_type);
  Currency largest;
  for (const auto& a : amounts) {
    if (!a) continue;
    // Credits are negated so that amounts on the account's normal side are positive. Those on the
    // wrong side never exceed the starting zero, so a budget that is empty or wholly on the wrong
    // side gets the smallest scale, 2000.
    const Currency side = debit ? *a : -*a;
    if (side > largest) largest = side;
  }
  // Half as much again leaves room above the largest amount: 7000 gives 10500, and the first step
  // above that is 20000. A product equal to a step moves on to the next.
  const Currency product = Currency::FromRaw(DivideHalfEven(__int128(largest.value) * 3, 2));
  for (int64_t step : {2000, 4000, 10000, 20000, 40000, 100000})
    if (Currency::FromInt(step) > product) return Currency::FromInt(step);
  // From 100000 up, the scale is the next multiple of 100000 strictly above the product: 250000
  // gives 300000, and 300000 gives 400000.
  return Currency::FromInt((product.value / Currency::FromInt(100000).value + 1) * 100000);
}

int TrackBarPosition(Currency amount, Currency scale, bool debit) {
  if (!debit) amount = -amount;
  // Also keeps a zero scale out of the division below.
  if (amount < Currency() || scale <= Currency()) return 0;
  if (amount > scale) return kSliderMax;
  return static_cast<int>(DivideHalfEven(__int128(amount.value) * kSliderMax, scale.value));
}

Currency AmountViaTrackBar(int position, Currency scale, bool debit) {
  // Inverse of TrackBarPosition only to the nearest step. On a scale of 20000 one position is
  // worth 2, so 5001 goes to position 2500 and comes back as 5000.
  const Currency amount =
      Currency::FromRaw(DivideHalfEven(__int128(scale.value) * position, kSliderMax));
  return debit ? amount : -amount;
}

int FirstWrongSideAmount(int account_type, const TBudgetAmounts& amounts) {
  const bool debit = DebitAccount(account_type);
  for (int i = 0; i < 13; ++i) {
    if (!amounts[i]) continue;
    // Zero passes on either side. The index doubles as the period, so -50 in amounts[3] of an
    // expense account returns 3.
    if (debit ? *amounts[i] < Currency() : *amounts[i] > Currency()) return i;
  }
  return -1;
}

std::string WrongSideWarning(int account_type) {
  return DebitAccount(account_type)
             ? "Assets and expenses are normally debits...\rYou have entered a credit."
             : "Revenues, liabilities, and equity are normally credits (entered as minus)...\r"
               "You have entered a debit.";
}

std::string DeleteBudgetQuestion(int year, const std::string& account_with_subs,
                                 const std::string& name_with_subs) {
  return "Delete " + std::to_string(year) + " budget for '" + account_with_subs + ": " +
         name_with_subs + "'?";
}

}  // namespace kt7
