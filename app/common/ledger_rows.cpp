// Row-level helpers of the general ledger's tables (see ledger_rows.h).
#include "app/common/ledger_rows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>

#include "app/common/field_reads.h"
#include "platform/data/field.h"
#include "platform/data/field_cache.h"
#include "platform/data/fields.h"

namespace kt7 {
namespace {

// A plain text field's typed calls move its bytes as they stand.
bool IsPlainText(const TField* field) {
  return field->DataType() == ftString && typeid(*field) == typeid(TStringField);
}

// As to->SetAsString(from->AsString()) between plain text fields: the text
// up to its first zero byte or the source's size, cut to the target's size;
// an empty text clears.
void CopyText(TField* to, const TField* from) {
  constexpr size_t kRoom = 512;
  const auto from_size = static_cast<size_t>(from->DataSize());
  const auto to_size = static_cast<size_t>(to->DataSize());
  if (from_size + 1 > kRoom || to_size > kRoom) {
    to->SetAsString(from->AsString());
    return;
  }
  char in[kRoom];
  std::memset(in, 0, from_size + 1);
  const size_t length =
      from->GetData(in) ? strnlen(in, static_cast<size_t>(std::max(from->Size(), 0))) : 0;
  if (length == 0) {
    to->Clear();
    return;
  }
  char out[kRoom];
  std::memset(out, 0, to_size);
  std::memcpy(out, in, std::min(length, static_cast<size_t>(std::max(to->Size(), 0))));
  to->SetData(out);
}

// As to->SetValue(from->Value()) (Null clears), without the variant between
// them for the types a voucher's copied fields have: the typed getter and
// setter are what the variant's conversions call for these types.
void CopyValue(TField* to, const TField* from) {
  const TFieldType type = from->DataType();
  if (type == to->DataType()) {
    switch (type) {
      case ftString:
        if (IsPlainText(to) && IsPlainText(from))
          CopyText(to, from);
        else
          to->SetAsString(from->AsString());  // Null reads "", which clears
        return;
      case ftInteger:
      case ftSmallint:
        if (IsPlainInteger(from)) {
          int32_t v = 0;
          if (from->GetData(&v))
            to->SetAsInteger(v);
          else
            to->Clear();
        } else if (from->IsNull()) {
          to->Clear();
        } else {
          to->SetAsInteger(from->AsInteger());
        }
        return;
      case ftDate:
      case ftDateTime:
        if (from->IsNull())
          to->Clear();
        else
          to->SetAsDateTime(from->AsDateTime());
        return;
      default:
        break;
    }
  }
  to->SetValue(from->Value());
}

// The fields each routine writes, found once per field list and thread (a
// run writes thousands of rows through the same few table components).
// Every list starts with the posting key.
enum TLineField : size_t { lfGLAccountID, lfSubAccount1ID, lfSubAccount2ID, lfSubAccount3ID };

enum TJVDetField : size_t { dfJVID = 4, dfSeq, dfGLAmount };
constexpr std::array<const char*, 7> kJVDetFieldNames = {
    "GLAccountID", "SubAccount1ID", "SubAccount2ID", "SubAccount3ID", "JVID", "Seq", "GLAmount"};

enum TActualField : size_t { afGLYear = 4, afActualBudget, afAmount1 };
constexpr std::array<const char*, 18> kActualFieldNames = {
    "GLAccountID", "SubAccount1ID", "SubAccount2ID", "SubAccount3ID", "GLYear",   "ActualBudget",
    "Amount1",     "Amount2",       "Amount3",       "Amount4",       "Amount5",  "Amount6",
    "Amount7",     "Amount8",       "Amount9",       "Amount10",      "Amount11", "Amount12"};

// GLHist's fields, then the voucher's fields it copies (the same names).
enum THistField : size_t {
  hfGLYear = 4,
  hfGLPeriod,
  hfTransType,
  hfCopied,                // Source, JVNumber, TransDate, TransDescription
  hfLinks = hfCopied + 4,  // the six links: 0 where the voucher has none
  hfJVID = hfLinks + 6,
  hfAmount,
  hfReconciled,
  hfReconciling,
  hfCount
};
constexpr std::array<const char*, hfCount> kHistFieldNames = {
    "GLAccountID",      "SubAccount1ID", "SubAccount2ID", "SubAccount3ID", "GLYear",
    "GLPeriod",         "TransType",     "Source",        "JVNumber",      "TransDate",
    "TransDescription", "VendorID",      "APInvoiceID",   "ChequeID",      "CustomerID",
    "ARInvoiceID",      "PaymentID",     "JVID",          "Amount",        "Reconciled",
    "Reconciling"};

thread_local TFieldCache<kJVDetFieldNames.size()> jvdet_fields(kJVDetFieldNames);
thread_local TFieldCache<kActualFieldNames.size()> actual_fields(kActualFieldNames);
thread_local TFieldCache<kHistFieldNames.size()> hist_fields(kHistFieldNames);
thread_local TFieldCache<kHistFieldNames.size()> voucher_fields(kHistFieldNames);

}  // namespace

std::vector<TJVLine> ReadJVLines(TMOVARITable& jvdet, int32_t jvid) {
  std::vector<TJVLine> lines;
  jvdet.SetRange({jvid}, {jvid});
  TFieldCache<kJVDetFieldNames.size()>& f = jvdet_fields;
  TField* seq = f.Get(jvdet, dfSeq);
  TField* account = f.Get(jvdet, lfGLAccountID);
  TField* sub1 = f.Get(jvdet, lfSubAccount1ID);
  TField* sub2 = f.Get(jvdet, lfSubAccount2ID);
  TField* sub3 = f.Get(jvdet, lfSubAccount3ID);
  TField* amount = f.Get(jvdet, dfGLAmount);
  try {
    for (jvdet.First(); !jvdet.Eof(); jvdet.Next())
      lines.push_back({IntOrNull(seq), IntOrNull(account), IntOrNull(sub1), IntOrNull(sub2),
                       IntOrNull(sub3), CurrencyOrZero(amount)});
  } catch (...) {
    jvdet.CancelRange();
    throw;
  }
  jvdet.CancelRange();
  return lines;
}

std::vector<TJVLine> SeekJVLines(TMOVARITable& jvdet, int32_t jvid) {
  std::vector<TJVLine> lines;
  TFieldCache<kJVDetFieldNames.size()>& f = jvdet_fields;
  jvdet.FindNearest({jvid});
  TField* key = f.Get(jvdet, dfJVID);
  TField* seq = f.Get(jvdet, dfSeq);
  TField* account = f.Get(jvdet, lfGLAccountID);
  TField* sub1 = f.Get(jvdet, lfSubAccount1ID);
  TField* sub2 = f.Get(jvdet, lfSubAccount2ID);
  TField* sub3 = f.Get(jvdet, lfSubAccount3ID);
  TField* amount = f.Get(jvdet, dfGLAmount);
  // The lines are the rows from the first at or after (jvid) up to the
  // first of another voucher: what a range on (jvid) holds, in the same
  // order, without setting one up and tearing it down again.
  for (; !jvdet.Eof(); jvdet.Next()) {
    if (!HoldsInteger(key, jvid)) break;
    lines.push_back({IntOrNull(seq), IntOrNull(account), IntOrNull(sub1), IntOrNull(sub2),
                     IntOrNull(sub3), CurrencyOrZero(amount)});
  }
  return lines;
}

void AppendJVLine(TMOVARITable& jvdet, int32_t jvid, const TJVLine& line) {
  AppendJVLine(jvdet, jvid, line, line.Seq);
}

void AppendJVLine(TMOVARITable& jvdet, int32_t jvid, const TJVLine& line, const Variant& seq) {
  TFieldCache<kJVDetFieldNames.size()>& f = jvdet_fields;
  jvdet.Append();
  f.Get(jvdet, dfJVID)->SetAsInteger(jvid);
  f.Get(jvdet, dfSeq)->SetValue(seq);
  f.Get(jvdet, lfGLAccountID)->SetValue(line.GLAccountID);
  f.Get(jvdet, lfSubAccount1ID)->SetValue(line.SubAccount1ID);
  f.Get(jvdet, lfSubAccount2ID)->SetValue(line.SubAccount2ID);
  f.Get(jvdet, lfSubAccount3ID)->SetValue(line.SubAccount3ID);
  f.Get(jvdet, dfGLAmount)->SetAsCurrency(line.GLAmount);
  // Nothing of the line is read back: through a server it goes with the
  // next request.
  jvdet.PostWithoutWaiting();
}

void AddToGLActual(TMOVARITable& actual, const TJVLine& line, int year, int period,
                   Currency delta) {
  TFieldCache<kActualFieldNames.size()>& f = actual_fields;
  const bool has_amount = period >= 1 && period <= 12;
  const size_t amount = afAmount1 + static_cast<size_t>(period - 1);
  if (actual.FindKey(
          {line.GLAccountID, line.SubAccount1ID, line.SubAccount2ID, line.SubAccount3ID, year})) {
    if (!has_amount) return;
    actual.Edit();
    TField* field = f.Get(actual, amount);
    field->SetAsCurrency(CurrencyOrZero(field) + delta);
    actual.Post();
    return;
  }
  actual.Append();
  f.Get(actual, lfGLAccountID)->SetValue(line.GLAccountID);
  f.Get(actual, lfSubAccount1ID)->SetValue(line.SubAccount1ID);
  f.Get(actual, lfSubAccount2ID)->SetValue(line.SubAccount2ID);
  f.Get(actual, lfSubAccount3ID)->SetValue(line.SubAccount3ID);
  f.Get(actual, afGLYear)->SetAsInteger(year);
  f.Get(actual, afActualBudget)->SetAsString("A");
  if (has_amount) f.Get(actual, amount)->SetAsCurrency(delta);
  actual.Post();
}

void AppendGLHist(TMOVARITable& hist, TDataSet& jv, const TJVLine& line, int year, int period,
                  const std::string& trans_type, Currency amount, bool with_jvid) {
  TFieldCache<kHistFieldNames.size()>& h = hist_fields;
  TFieldCache<kHistFieldNames.size()>& v = voucher_fields;
  hist.Append();
  h.Get(hist, lfGLAccountID)->SetValue(line.GLAccountID);
  h.Get(hist, lfSubAccount1ID)->SetValue(line.SubAccount1ID);
  h.Get(hist, lfSubAccount2ID)->SetValue(line.SubAccount2ID);
  h.Get(hist, lfSubAccount3ID)->SetValue(line.SubAccount3ID);
  h.Get(hist, hfGLYear)->SetAsInteger(year);
  h.Get(hist, hfGLPeriod)->SetAsInteger(period);
  h.Get(hist, hfTransType)->SetAsString(trans_type);
  for (size_t i = hfCopied; i < hfLinks; ++i) {
    TField* to = h.Get(hist, i);  // the history's field is found first, as it always was
    CopyValue(to, v.Get(jv, i));
  }
  for (size_t i = hfLinks; i < hfJVID; ++i) {
    const TField* link = v.Get(jv, i);
    h.Get(hist, i)->SetAsInteger(IntOrZero(link));
  }
  if (with_jvid) {
    TField* to = h.Get(hist, hfJVID);
    CopyValue(to, v.Get(jv, hfJVID));
  }
  h.Get(hist, hfAmount)->SetAsCurrency(amount);
  if (with_jvid) {
    h.Get(hist, hfReconciled)->SetAsBoolean(false);
    h.Get(hist, hfReconciling)->SetAsBoolean(false);
  }
  hist.Post();
}

}  // namespace kt7
