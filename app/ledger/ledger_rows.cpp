// Row-level helpers of the ledger module (see ledger_rows.h).
#include "app/ledger/ledger_rows.h"

#include "platform/data/field.h"

namespace kt7 {
namespace {

// Reads and writes ledger rows field by field, on tables that the caller passes in open.
// ReadJVLines collects the rows of one JVID as TJVLine values, and AppendJVLine writes such a
// value back under a JVID. AddToGLActual and AppendGLHist take the same lines to a year's totals
// row and to a history row. The amounts they post come in as separate arguments, so a caller can
// post something other than the line's own GLAmount. No transaction is begun here, so a caller
// that posts to several tables must keep them in step itself.
constexpr const char* kLinkFields[] = {"VendorID",   "APInvoiceID", "ChequeID",
                                       "CustomerID", "ARInvoiceID", "PaymentID"};
constexpr const char* kCopiedFields[] = {"Source", "JVNumber", "TransDate", "TransDescription"};

// An empty amount counts as zero, so a sum can start on a column that was not filled in yet.
Currency CurrencyOrZero(const TField* field) {
  return field->IsNull() ? Currency() : field->AsCurrency();
}

// The period must be 1 to 12, as it indexes the array unchecked: period 1 reads entry 0,
// "Amount1". AddToGLActual tests the range before it calls this.
const char* AmountFieldName(int period) {
  static const char* const kNames[] = {"Amount1", "Amount2",  "Amount3",  "Amount4",
                                       "Amount5", "Amount6",  "Amount7",  "Amount8",
                                       "Amount9", "Amount10", "Amount11", "Amount12"};
  return kNames[period - 1];
}

}  // namespace

// The table belongs to the owner and is handed back unopened. The name comes without its
// extension: "GLActual" becomes "GLActual.DAT".
TMOVARITable* NewCompanyTable(TComponent* owner, const std::string& name,
                              const std::string& session_name, const std::string& database_name) {
  auto* table = new TMOVARITable(owner);
  table->SetSessionName(session_name);
  table->SetDatabaseName(database_name);
  table->SetTableName(name + ".DAT");
  return table;
}

std::vector<TJVLine> ReadJVLines(TMOVARITable& jvdet, int32_t jvid) {
  std::vector<TJVLine> lines;
  // Both ends of the range are the same JVID, so the loop sees that JVID's rows alone; with none,
  // the result is empty.
  jvdet.SetRange({jvid}, {jvid});
  // The fields are looked up once; they follow the current row as Next moves on.
  TField* seq = jvdet.FieldByName("Seq");
  TField* account = jvdet.FieldByName("GLAccountID");
  TField* sub1 = jvdet.FieldByName("SubAccount1ID");
  TField* sub2 = jvdet.FieldByName("SubAccount2ID");
  TField* sub3 = jvdet.FieldByName("SubAccount3ID");
  TField* amount = jvdet.FieldByName("GLAmount");
  try {
    for (jvdet.First(); !jvdet.Eof(); jvdet.Next())
      lines.push_back({seq->Value(), account->Value(), sub1->Value(), sub2->Value(), sub3->Value(),
                       CurrencyOrZero(amount)});
  } catch (...) {
    // The range is lifted on failure too, or the caller's table would stay limited to this JVID.
    jvdet.CancelRange();
    throw;
  }
  jvdet.CancelRange();
  return lines;
}

void AppendJVLine(TMOVARITable& jvdet, int32_t jvid, const TJVLine& line) {
  jvdet.Append();
  jvdet.FieldByName("JVID")->SetAsInteger(jvid);
  // Seq is taken from the line and not renumbered, so a clash with a row already under this JVID
  // is the caller's concern.
  jvdet.FieldByName("Seq")->SetValue(line.Seq);
  jvdet.FieldByName("GLAccountID")->SetValue(line.GLAccountID);
  jvdet.FieldByName("SubAccount1ID")->SetValue(line.SubAccount1ID);
  jvdet.FieldByName("SubAccount2ID")->SetValue(line.SubAccount2ID);
  jvdet.FieldByName("SubAccount3ID")->SetValue(line.SubAccount3ID);
  jvdet.FieldByName("GLAmount")->SetAsCurrency(line.GLAmount);
  jvdet.Post();
}

void AddToGLActual(TMOVARITable& actual, const TJVLine& line, int year, int period,
                   Currency delta) {
  // Any other period, such as 0, still makes sure that the year's row exists but adds no amount to
  // it.
  const bool has_amount = period >= 1 && period <= 12;
  if (actual.FindKey(
          {line.GLAccountID, line.SubAccount1ID, line.SubAccount2ID, line.SubAccount3ID, year})) {
    if (!has_amount) return;
    actual.Edit();
    TField* field = actual.FieldByName(AmountFieldName(period));
    // The delta is added to what is stored, so a negative delta takes an earlier posting back out.
    field->SetAsCurrency(CurrencyOrZero(field) + delta);
    actual.Post();
    return;
  }
  actual.Append();
  actual.FieldByName("GLAccountID")->SetValue(line.GLAccountID);
  actual.FieldByName("SubAccount1ID")->SetValue(line.SubAccount1ID);
  actual.FieldByName("SubAccount2ID")->SetValue(line.SubAccount2ID);
  actual.FieldByName("SubAccount3ID")->SetValue(line.SubAccount3ID);
  actual.FieldByName("GLYear")->SetAsInteger(year);
  actual.FieldByName("ActualBudget")->SetAsString("A");
  // A new row gets just this period's amount; the other periods are not written.
  if (has_amount) actual.FieldByName(AmountFieldName(period))->SetAsCurrency(delta);
  actual.Post();
}

void AppendGLHist(TMOVARITable& hist, TDataSet& jv, const TJVLine& line, int year, int period,
                  const std::string& trans_type, Currency amount, bool with_jvid) {
  hist.Append();
  hist.FieldByName("GLAccountID")->SetValue(line.GLAccountID);
  hist.FieldByName("SubAccount1ID")->SetValue(line.SubAccount1ID);
  hist.FieldByName("SubAccount2ID")->SetValue(line.SubAccount2ID);
  hist.FieldByName("SubAccount3ID")->SetValue(line.SubAccount3ID);
  hist.FieldByName("GLYear")->SetAsInteger(year);
  hist.FieldByName("GLPeriod")->SetAsInteger(period);
  hist.FieldByName("TransType")->SetAsString(trans_type);
  for (const char* name : kCopiedFields)
    hist.FieldByName(name)->SetValue(jv.FieldByName(name)->Value());
  // The links are stored as 0 where the source has none, unlike the fields copied above, which
  // keep their value as it is.
  for (const char* name : kLinkFields) {
    const TField* link = jv.FieldByName(name);
    hist.FieldByName(name)->SetAsInteger(link->IsNull() ? 0 : link->AsInteger());
  }
  // The same flag governs the JVID and the two reconcile fields below, so a row without a JVID
  // leaves all three unset.
  if (with_jvid) hist.FieldByName("JVID")->SetValue(jv.FieldByName("JVID")->Value());
  hist.FieldByName("Amount")->SetAsCurrency(amount);
  if (with_jvid) {
    hist.FieldByName("Reconciled")->SetAsBoolean(false);
    hist.FieldByName("Reconciling")->SetAsBoolean(false);
  }
  hist.Post();
}

}  // namespace kt7
