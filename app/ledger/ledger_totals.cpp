// Ledger totals rules (see ledger_totals.h).
#include "app/ledger/ledger_totals.h"

namespace kt7 {

// Builds the ledger query as a list of SQL lines and works out what the browsers show from its
// rows. The second last line is left blank for a WHERE clause and the last holds the order, so a
// new filter or sort replaces one line by its index; a line added above would shift both. The
// outer joins keep accounts that have no amounts row, with an empty year. TotalsPeriodColumns
// turns a row's stored changes into shown values, and ScrollGrid computes the next grid state from
// the last without touching a window.
std::vector<std::string> LedgerQueryLines(bool budget) {
  const std::string a = budget ? "b" : "a";
  const std::string table = budget ? "GLBudget" : "GLActual";
  return {
      "SELECT g.GLAccountID, g.GLAccount, g.AccountName, g.AccountType,",
      a + ".*,",
      "s1.SubAccount as SubAccount1, s1.SubAccountName as SubAccount1Name,",
      "s2.SubAccount as SubAccount2, s2.SubAccountName as SubAccount2Name,",
      "s3.SubAccount as SubAccount3, s3.SubAccountName as SubAccount3Name",
      "FROM GLAccnt g",
      "LEFT OUTER JOIN " + table + " " + a + " on g.GLAccountID = " + a + ".GLAccountID",
      "LEFT OUTER JOIN GLAcSub1 s1 on " + a + ".SubAccount1ID = s1.SubAccountID",
      "LEFT OUTER JOIN GLAcSub2 s2 on " + a + ".SubAccount2ID = s2.SubAccountID",
      "LEFT OUTER JOIN GLAcSub3 s3 on " + a + ".SubAccount3ID = s3.SubAccountID",
      "",
      LedgerOrderLine(budget, false),
  };
}

// The year sorts last, so the years of one account and subaccount set stand together.
std::string LedgerOrderLine(bool budget, bool by_name) {
  const std::string year = budget ? "b.GLYear" : "a.GLYear";
  return by_name ? "ORDER BY g.AccountName, s1.SubAccountName, s2.SubAccountName, "
                   "s3.SubAccountName, " +
                       year
                 : "ORDER BY g.GLAccount, s1.SubAccount, s2.SubAccount, s3.SubAccount, " + year;
}

// Item 2 with year 1999 gives "WHERE (AccountType = 3) AND (GLYear = 1999)". A year also drops the
// accounts without an amounts row, as their GLYear is null.
std::string LedgerWhereLine(int type_item, std::optional<int> year) {
  std::string text;
  if (type_item >= 0 && type_item < 5)
    text = "(AccountType = " + std::to_string(type_item + 1) + ")";
  if (year) {
    if (!text.empty()) text += " AND ";
    text += "(GLYear = " + std::to_string(*year) + ")";
  }
  return text.empty() ? text : "WHERE " + text;
}

std::array<std::optional<Currency>, 12> TotalsPeriodColumns(
    TTotalsMode mode, int account_type, const Variant& opening,
    const std::array<Variant, 12>& amounts) {
  const bool net = mode == TTotalsMode::NetChange ||
                   (mode == TTotalsMode::Auto && (account_type == 3 || account_type == 4));
  auto money = [](const Variant& v) { return v.IsClear() ? Currency() : v.AsCurrency(); };
  std::array<std::optional<Currency>, 12> columns;
  Currency balance = money(opening);
  // An opening of 100 with amounts 50, empty, -150, empty gives balances 150, 150, 0, blank: an
  // empty period repeats a balance that is not zero. As net changes the same row gives 50, blank,
  // -150, blank.
  for (int p = 0; p < 12; ++p) {
    const bool empty = amounts[p].IsClear();
    balance += money(amounts[p]);
    if (net) {
      if (!empty) columns[p] = money(amounts[p]);
    } else if (!empty || balance != Currency()) {
      columns[p] = balance;
    }
  }
  return columns;
}

TGridScroll ScrollGrid(TGridScroll grid, int new_left, TScrollHit hit) {
  // This is 16 - 4 + 1 = 13, the opening balance and twelve periods.
  const int max_hidden = kLastAmountColumn - kFirstAmountColumn + 1;
  if (hit == TScrollHit::CurrentRow) return {1, grid.Hidden};
  // Going to another row shows all the amount columns again.
  if (hit == TScrollHit::OtherRow) return {0, 0};
  switch (new_left) {
    case 0:
      if (grid.Hidden > 0) {
        --grid.Hidden;
        // Column 4 + Hidden is shown again; past the opening balance it is a
        // period column, and the view stays beside the year.
        return {grid.Hidden > 0 ? 1 : 0, grid.Hidden};
      }
      return {0, 0};
    case 1:
      return {1, grid.Hidden > 0 ? grid.Hidden : 1};
    case 2:
      // While columns are hidden the view rests at column 1, so a step right arrives as 2: {1, 3}
      // becomes {1, 4}, and at 13 the count stays.
      return {1, grid.Hidden < max_hidden ? grid.Hidden + 1 : grid.Hidden};
    default:
      return {grid.Hidden > 0 ? 1 : 0, grid.Hidden};
  }
}

}  // namespace kt7
