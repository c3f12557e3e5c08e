// The amount in words (see amount_in_words.h).
#include "app/payables/amount_in_words.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kt7 {
namespace {

// Turns a money amount into cheque text. AmountInWords rounds to cents, splits the whole part into
// groups of three digits, words each through HundredsInWords and joins them with AddPart before
// adding the cents.
constexpr const char* kUnits[] = {"",     "One", "Two",   "Three", "Four",
                                  "Five", "Six", "Seven", "Eight", "Nine"};
constexpr const char* kTeens[] = {"Ten",     "Eleven",  "Twelve",    "Thirteen", "Fourteen",
                                  "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
constexpr const char* kTens[] = {"",      "",      "Twenty",  "Thirty", "Forty",
                                 "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

// Takes 0 to 99; 0 gives an empty string, which callers use to leave a group out.
std::string TensInWords(int n) {
  if (n < 10) return kUnits[n];
  if (n < 20) return kTeens[n - 10];
  std::string words = kTens[n / 10];
  if (n % 10 != 0) words += std::string(" ") + kUnits[n % 10];
  return words;
}

// Appends `part` with its scale word, after a blank when `text` has words.
void AddPart(std::string& text, const std::string& part) {
  if (part.empty()) return;
  if (!text.empty()) text += ' ';
  text += part;
}

}  // namespace

// Takes 0 to 999, as the hundreds digit indexes the same tables: 305 gives "Three Hundred Five".
std::string HundredsInWords(int n) {
  if (n < 100) return TensInWords(n);
  std::string words = TensInWords(n / 100) + " Hundred";
  const std::string rest = TensInWords(n % 100);
  if (!rest.empty()) words += " " + rest;
  return words;
}

std::string AmountInWords(std::size_t longest, Currency amount) {
  // Whole cents, halves to even (0.125 reads 12/100, 0.135 reads 14/100).
  // The whole units come from the rounded cents too, so that 12.996 reads
  // Thirteen 00/100 rather than one unit short.
  const int64_t raw = amount.value;
  const int64_t per_cent = Currency::kScale / 100;
  const int64_t magnitude = raw < 0 ? -raw : raw;
  int64_t cents = magnitude / per_cent;
  const int64_t rest = magnitude % per_cent;
  if (rest * 2 > per_cent || (rest * 2 == per_cent && cents % 2 != 0)) ++cents;
  int64_t whole = cents / 100;
  const int hundredths = static_cast<int>(cents % 100);
  // Tested after rounding; the limit also keeps each group below 1,000.
  if (whole > 1999999999) return "Number beyond +/- 1,999,999,999";

  std::string words;
  constexpr struct {
    int64_t scale;
    const char* name;
  } kScales[] = {{1000000000, " Billion"}, {1000000, " Million"}, {1000, " Thousand"}};
  for (const auto& s : kScales) {
    if (whole / s.scale > 0)
      AddPart(words, HundredsInWords(static_cast<int>(whole / s.scale)) + s.name);
    // Keeps what the smaller scales still have to word: 1,234 gives "One Thousand" and leaves 234.
    whole %= s.scale;
  }
  AddPart(words, HundredsInWords(static_cast<int>(whole)));
  if (words.empty()) words = "Zero";
  // Looks at the rounded cents, so -0.004 reads "Zero" without "Minus".
  if (raw < 0 && cents > 0) words = "Minus " + words;

  char tail[8];
  std::snprintf(tail, sizeof tail, "%02d/100", hundredths);
  std::string text = "***" + words + "***" + tail;
  // The length includes the asterisks and the cents.
  if (text.size() > longest) return "Too Long";
  return text;
}

}  // namespace kt7
