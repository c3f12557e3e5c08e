/*
 * Works out the reconciliation figures of a bank account and writes its marks straight to the
 * history table. Reconciling is the tick that can still be changed, while Reconciled is the mark
 * that moves a row from one history filter to the other. The walks handle whatever rows the
 * dataset lists, so the caller must set the matching filter first. They also move the table's
 * cursor.
 */
#include "app/payables/bank_rec.h"

#include "app/payables/bank_book.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {

namespace {

Currency CurrencyOf(TField* f) {
  return f->IsNull() ? Currency() : f->AsCurrency();
}

// Writes `field` on the current row and stores it at once.
void WriteFlag(TMOVARITable& history, TField* field, bool value) {
  history.Edit();
  field->SetAsBoolean(value);
  history.Post();
  history.FlushBuffers();
}

}  // namespace

std::string BankRecHistoryFilter(int32_t account_id, bool reconciled) {
  return "(GLAccountID = " + std::to_string(account_id) +
         (reconciled ? ") AND (Reconciled = true)" : ") AND (Reconciled <> true)");
}

std::string BankRecActualFilter(int32_t account_id) {
  return "(GLAccountID = " + std::to_string(account_id) + ") AND (ActualBudget = 'A')";
}

Currency BankRecBalance(TDataSet& actual) {
  TField* year = actual.FieldByName("GLYear");
  TField* opening = actual.FieldByName("OpeningBal");
  TField* amounts[12];
  for (int i = 0; i < 12; ++i) amounts[i] = actual.FieldByName("Amount" + std::to_string(i + 1));
  // The rows may come in any order of years: 2022, 2024, 2023, 2024 ends with the sum of the two
  // 2024 rows. A later year restarts the sum and an earlier one is skipped.
  int latest = 0;
  Currency balance;
  for (actual.First(); !actual.Eof(); actual.Next()) {
    const int y = year->AsInteger();
    if (y < latest) continue;
    if (y > latest) {
      latest = y;
      balance = Currency();
    }
    balance += CurrencyOf(opening);
    for (TField* a : amounts) balance += CurrencyOf(a);
  }
  return balance;
}

Currency BankRecOutstanding(TDataSet& history) {
  TField* ticked = history.FieldByName("Reconciling");
  TField* amount = history.FieldByName("Amount");
  Currency outstanding;
  // Keeps bound controls from following the cursor through the whole walk. Both ways out must
  // enable them again, or they would stay frozen after an error.
  history.DisableControls();
  try {
    for (history.First(); !history.Eof(); history.Next())
      if (!ticked->AsBoolean()) outstanding += CurrencyOf(amount);
    history.First();
  } catch (...) {
    history.EnableControls();
    throw;
  }
  history.EnableControls();
  return outstanding;
}

std::string BankRecLabel(Currency balance, Currency outstanding) {
  return "Balance: " + FormatFloat(kBankMoneyMask, balance.ToDouble()) +
         "       Outstanding: " + FormatFloat(kBankMoneyMask, outstanding.ToDouble()) +
         "       Adjusted Balance: " +
         FormatFloat(kBankMoneyMask, (balance - outstanding).ToDouble());
}

bool SetReconciling(TMOVARITable& history, bool ticked) {
  TField* field = history.FieldByName("Reconciling");
  // An unchanged row is not written, and the false result keeps SelectAllRows() from reporting it.
  if (field->AsBoolean() == ticked) return false;
  WriteFlag(history, field, ticked);
  return true;
}

void SelectAllRows(TMOVARITable& history, bool ticked,
                   const std::function<void(Currency amount, bool ticked)>& changed) {
  // The tick is not part of the history filter, so a changed row stays in the list and a plain
  // Next() visits each row once.
  TField* amount = history.FieldByName("Amount");
  for (history.First(); !history.Eof(); history.Next())
    if (SetReconciling(history, ticked) && changed) changed(CurrencyOf(amount), ticked);
  history.First();
}

int ReconcileTicked(TMOVARITable& history) {
  TField* ticked = history.FieldByName("Reconciling");
  TField* reconciled = history.FieldByName("Reconciled");
  int marked = 0;
  history.First();
  // With A, B and C all ticked, marking A drops it from the filtered list and leaves the cursor on
  // B. Calling Next() at that point would skip B.
  while (!history.Eof()) {
    if (!ticked->AsBoolean()) {
      history.Next();
      continue;
    }
    // The row leaves the filtered list; the walk goes on with the one that
    // takes its place.
    WriteFlag(history, reconciled, true);
    ++marked;
    // Under the filter no listed row is reconciled, so reading true here means the cursor is still
    // on the row just written and has to be moved on, or the loop would never end.
    if (reconciled->AsBoolean() && !history.Eof()) history.Next();  // the list is not filtered
  }
  history.First();
  return marked;
}

int UnreconcileAll(TMOVARITable& history) {
  TField* reconciled = history.FieldByName("Reconciled");
  int cleared = 0;
  history.First();
  // The same walk with the flag reversed: each cleared row leaves the list of reconciled rows, and
  // the loop ends when that list is empty. A flag that reads false means the row stayed, so the
  // cursor is advanced.
  while (!history.Eof()) {
    WriteFlag(history, reconciled, false);
    ++cleared;
    if (!reconciled->AsBoolean() && !history.Eof()) history.Next();  // the list is not filtered
  }
  return cleared;
}

std::string BankRecJVNotFound(int32_t jv_number) {
  return "JV '" + std::to_string(jv_number) +
         "' not found...\rIt may have been unposted and deleted.";
}

}  // namespace kt7
