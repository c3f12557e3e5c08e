// Payment numbering and the line snapshot (see ar_payment_lines.h).
#include "app/receivables/ar_payment_lines.h"

#include "app/shell/control_numbers.h"

#include <memory>

#include "app/common/ledger_rows.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Entry i holds element i of WriteOffSubAccountID, both when a line is read and when it is written
// back.
constexpr const char* kSubFields[3] = {"WriteOffSubAccount1ID", "WriteOffSubAccount2ID",
                                       "WriteOffSubAccount3ID"};

// Keeps null apart from zero: a null field gives nullopt, and SetOpt later turns that back into a
// null field, so a line survives the round trip unchanged in this respect.
std::optional<Currency> OptCurrency(TDataSet& t, const char* name) {
  const TField* f = t.FieldByName(name);
  if (f->IsNull()) return std::nullopt;
  return f->AsCurrency();
}
std::optional<int32_t> OptInteger(TDataSet& t, const char* name) {
  const TField* f = t.FieldByName(name);
  if (f->IsNull()) return std::nullopt;
  return f->AsInteger();
}
// An empty value has to clear the field explicitly, otherwise a missing amount could not be
// written as null.
void SetOpt(TDataSet& t, const char* name, const std::optional<Currency>& v) {
  if (v)
    t.FieldByName(name)->SetAsCurrency(*v);
  else
    t.FieldByName(name)->Clear();
}
void SetOpt(TDataSet& t, const char* name, const std::optional<int32_t>& v) {
  if (v)
    t.FieldByName(name)->SetAsInteger(*v);
  else
    t.FieldByName(name)->Clear();
}

}  // namespace

int32_t TakeNextPaymentID(const std::string& session_name, const std::string& database_name) {
  return TakeControlID("ARPmtCtl", "NextPaymentID", session_name, database_name);
}

// The ids, Seq and the payment amount read null as 0, while the discount and write-off values stay
// optional. A line with a null Seq therefore gets Seq 0, and RestoreLines leaves such a line out.
TARInvPmtRecord ReadARInvPmtRecord(TDataSet& lines) {
  TARInvPmtRecord r;
  r.ARInvoiceID = OptInteger(lines, "ARInvoiceID").value_or(0);
  r.PaymentID = OptInteger(lines, "PaymentID").value_or(0);
  r.Seq = OptInteger(lines, "Seq").value_or(0);
  r.PaymentAmount = OptCurrency(lines, "PaymentAmount").value_or(Currency());
  r.DiscTakenAmount = OptCurrency(lines, "DiscTakenAmount");
  r.WriteOffAmount = OptCurrency(lines, "WriteOffAmount");
  r.WriteOffGLAccountID = OptInteger(lines, "WriteOffGLAccountID");
  for (int i = 0; i < 3; ++i) r.WriteOffSubAccountID[i] = OptInteger(lines, kSubFields[i]);
  return r;
}

// Posts the line itself, so the data set must be ready to append and the caller has nothing left
// to post.
void AppendARInvPmtRecord(TDataSet& lines, const TARInvPmtRecord& r) {
  lines.Append();
  lines.FieldByName("ARInvoiceID")->SetAsInteger(r.ARInvoiceID);
  lines.FieldByName("PaymentID")->SetAsInteger(r.PaymentID);
  lines.FieldByName("Seq")->SetAsInteger(r.Seq);
  lines.FieldByName("PaymentAmount")->SetAsCurrency(r.PaymentAmount);
  SetOpt(lines, "DiscTakenAmount", r.DiscTakenAmount);
  SetOpt(lines, "WriteOffAmount", r.WriteOffAmount);
  SetOpt(lines, "WriteOffGLAccountID", r.WriteOffGLAccountID);
  for (int i = 0; i < 3; ++i) SetOpt(lines, kSubFields[i], r.WriteOffSubAccountID[i]);
  lines.Post();
}

// Copies the lines by walking the data set's own cursor, then tries to put the cursor back where
// it was. Take the snapshot before changing lines that RestoreLines may have to bring back.
TARInvPmtRecords SnapshotLines(TDataSet& lines) {
  TARInvPmtRecords saved;
  saved.reserve(10);
  if (lines.IsEmpty()) return saved;
  // Must be taken before First moves the cursor, and after the IsEmpty test, since an empty set
  // has no line to remember.
  const TBookmark here = lines.Bookmark();
  for (lines.First(); !lines.Eof(); lines.Next()) saved.push_back(ReadARInvPmtRecord(lines));
  try {
    lines.GotoBookmark(here);
  } catch (...) {
    // the remembered line may be gone; staying on the last one is fine
  }
  return saved;
}

// Replaces the lines instead of merging: whatever the data set currently shows is deleted first,
// then the saved lines are appended in their saved order. With an empty snapshot the set ends up
// empty.
void RestoreLines(TDataSet& lines, const TARInvPmtRecords& saved) {
  lines.First();
  while (!lines.IsEmpty()) lines.Delete();
  // Lines saved with Seq 0 are not written back, so a restore can return fewer lines than the
  // snapshot holds.
  for (const TARInvPmtRecord& r : saved)
    if (r.Seq != 0) AppendARInvPmtRecord(lines, r);
}

}  // namespace kt7
