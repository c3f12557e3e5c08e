// The voucher as a document (see jv_documents.h).
#include "app/common/jv_documents.h"

#include "app/common/company_tables.h"
#include "app/common/ledger_rows.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Formats, checks, deletes and copies journal vouchers without any window. The small functions
// only turn the values they are given into text, a period or a verdict. DeleteJV and CopyJV do the
// storage work, each with its own table components under a local owner and one transaction over
// the tables it changes; on failure they cancel a pending edit, roll back and rethrow. Debits are
// positive and credits negative throughout, so a balanced voucher sums to zero.
constexpr char kDocumentMask[] = "#,###,##0.00#;(#,###,##0.00#)";
// The part after the semicolon formats negative amounts, so -100 shows as 100.00CR here and as
// (100.00) with kDocumentMask.
constexpr char kLedgerMask[] = "#,###,##0.00#;#,###,##0.00#CR";

// The refusals quote the voucher's display number.
std::string NumberText(TMOVARITable& jv) {
  return std::to_string(jv.FieldByName("JVNumber")->AsInteger());
}

}  // namespace

// Year and period fall back separately: defaults of 2024 and 0 on a day in March 2025 give 2024
// and 3.
std::pair<int, int> NewJVPeriod(int default_year, int default_period, TDateTime today) {
  int y, m, d;
  DecodeDate(today, y, m, d);
  return {default_year >= 1 ? default_year : y, default_period >= 1 ? default_period : m};
}

std::string JVTotalsText(Currency debits, Currency credits) {
  std::string text = "Debits: " + FormatCurr(kDocumentMask, debits) +
                     "   Credits: " + FormatCurr(kLedgerMask, credits);
  const Currency sum = debits + credits;
  // The sign is turned to show what is still needed to balance: debits of 250 and credits of -100
  // leave 150, shown as 150.00CR, a credit yet to be entered.
  if (sum.value != 0) text += "   Diff: " + FormatCurr(kLedgerMask, -sum);
  return text;
}

std::optional<std::string> CheckJVBalance(Currency debits, Currency credits) {
  if ((debits + credits).value != 0) return std::string(kJVOutOfBalance);
  // The sum is known to be zero by now, so zero debits mean zero credits as well.
  if (debits.value == 0) return std::string(kJVNoAmounts);
  return std::nullopt;
}

std::string JVCaption(bool inserting, int32_t number, const std::string& description) {
  if (inserting && (number == 0 || description.empty())) return "New Journal Voucher";
  return "JV " + std::to_string(number);
}

std::string JVDescriptionText(const std::string& source, const std::string& description,
                              bool party_found, const std::string& party_name,
                              const std::string& party_no) {
  if ((source != "AP" && source != "AR") || !party_found) return description;
  return description + " for " + party_name + " (" + party_no + ")";
}

void DeleteJV(int32_t jvid, const std::string& session_name, const std::string& database_name) {
  TComponent owner;
  TMOVARITable* jv = NewCompanyTable(&owner, "JV", session_name, database_name);
  TMOVARITable* jvdet = NewCompanyTable(&owner, "JVDet", session_name, database_name);
  jv->Open();
  if (!jv->FindKey({jvid})) return;  // already gone: nothing to delete
  const std::string refusal = "Unable to delete JV '" + NumberText(*jv) + "'...\r";
  if (jv->FieldByName("Source")->AsString() != "GL")
    throw Exception(refusal + "Its source is not GL");
  jvdet->Open();
  TMOVARIDatabase* database = jv->Database();
  const std::vector<std::string> tables = {"JV.DAT", "JVDet.DAT"};
  database->StartTransaction(&tables);
  try {
    jv->Edit();  // locks and re-reads the voucher
    // Tested only after Edit, so a posting that finished since FindKey is noticed. The exception
    // passes through the handler below, which ends the transaction.
    if (jv->FieldByName("Posted")->AsBoolean()) {
      jv->Cancel();
      throw Exception(refusal +
                      "It has already been posted.\r(Posted JVs can be unposted from the "
                      "\"Edit\" screen).");
    }
    jvdet->SetRange({jvid}, {jvid});
    // There is no Next in this loop: Delete moves the cursor to the following line, and a Next
    // would skip every other one.
    for (jvdet->First(); !jvdet->Eof();) jvdet->Delete();
    jvdet->CancelRange();
    // The edit served only to lock and re-read the row; nothing in it was changed, so it is
    // dropped before the delete.
    jv->Cancel();
    jv->Delete();
    database->Commit(true);
  } catch (...) {
    if (jv->State() != dsBrowse) jv->Cancel();
    if (database->InTransaction()) database->Rollback();
    throw;
  }
}

TJVCopy CopyJV(int32_t jvid, const std::function<void(const char*)>& on_step,
               const std::string& session_name, const std::string& database_name) {
  TComponent owner;
  TMOVARITable* jv = NewCompanyTable(&owner, "JV", session_name, database_name);
  TMOVARITable* jvdet = NewCompanyTable(&owner, "JVDet", session_name, database_name);
  jv->Open();
  if (!jv->FindKey({jvid})) throw Exception("JV not found");
  if (jv->FieldByName("Source")->AsString() != "GL")
    throw Exception("Unable to copy JV '" + NumberText(*jv) + "'...\rIts source is not GL");
  TJVCopy copy;
  copy.TransDescription = jv->FieldByName("TransDescription")->AsString();
  const TField* amount = jv->FieldByName("JVAmount");
  copy.JVAmount = amount->IsNull() ? Currency() : amount->AsCurrency();
  copy.AutoReverse = jv->FieldByName("AutoReverse")->AsBoolean();
  jvdet->Open();

  // The counter's exclusive open comes first: the transaction then works
  // on that open table rather than opening JVCtl shared.
  TJVCounter counter(session_name, database_name);
  TMOVARIDatabase* database = jv->Database();
  const std::vector<std::string> tables = {"JV.DAT", "JVDet.DAT", "JVCtl.DAT"};
  database->StartTransaction(&tables);
  try {
    // Taken inside the transaction, so a rollback also takes back the advance of the counter.
    copy.Numbers = counter.Take();
    // An exception raised by the callback is handled like any other failure here and undoes the
    // copy so far.
    if (on_step) on_step("numbered");
    for (const TJVLine& line : ReadJVLines(*jvdet, jvid)) {
      AppendJVLine(*jvdet, copy.Numbers.JVID, line);
      // Follows the last line that has a Seq, not the highest: 1, 2, 5 gives 6. A line without one
      // leaves the value alone, and a voucher without lines keeps 1.
      if (!line.Seq.IsClear()) copy.NextSeq = line.Seq.AsInteger() + 1;
    }
    if (on_step) on_step("lines");
    database->Commit(true);
  } catch (...) {
    // An append that failed can leave the table in insert state, so the half-made line is
    // cancelled before the rollback.
    if (jvdet->State() != dsBrowse) jvdet->Cancel();
    if (database->InTransaction()) database->Rollback();
    throw;
  }
  return copy;
}

}  // namespace kt7
