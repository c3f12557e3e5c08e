// The drill-down registry (see drilldown.h). The voucher of a row that lost
// its JVID is found through the query component by year, period and number.
#include "app/common/drilldown.h"

#include <map>
#include <utility>

#include "engine/components/movari_query.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Keeps a map from source and transaction type to the callback that opens such a document, and
// uses it to take a ledger history row to its editor. Callers snapshot the row with DrillRowOf,
// then pass it to OpenSourceDocument or OpenRowVoucher. The first picks the identifier that fits
// the kind and hands "GL" rows to the second, which falls back to a query when the row has no
// JVID. An empty result means either that a document opened or that there was nothing to open.
constexpr char kAnyType[] = "*";

// The map is built on first use, so an opener can be registered even during static initialization,
// whatever order that runs in.
std::map<std::pair<std::string, std::string>, TDocumentOpener>& Openers() {
  static std::map<std::pair<std::string, std::string>, TDocumentOpener> openers;
  return openers;
}

// An exact pair wins over the "*" entry of the same source. The pointer leads into the map, so it
// is usable only until that entry is removed.
const TDocumentOpener* FindOpener(const std::string& source, const std::string& trans_type) {
  auto& openers = Openers();
  auto it = openers.find({source, trans_type});
  if (it == openers.end()) it = openers.find({source, kAnyType});
  return it == openers.end() ? nullptr : &it->second;
}

// A missing column and a null both read as 0, so a history query that leaves out ChequeID, for
// example, can still be drilled.
int32_t IdOf(TDataSet& rows, const char* name) {
  TField* f = rows.FindField(name);
  return f == nullptr || f->IsNull() ? 0 : f->AsInteger();
}

// The JVID of voucher `number` in (year, period); 0 when there is none.
int32_t FindVoucherID(int year, int period, int32_t number, const std::string& session_name,
                      const std::string& database_name) {
  // The local owner frees the query on return and also when Open raises.
  TComponent owner;
  auto* query = new TMOVARIQuery(&owner);
  query->SetSessionName(session_name);
  query->SetDatabaseName(database_name);
  query->SQL().SetText(
      "SELECT JVID FROM JV\n"
      "WHERE (GLYear = :GLYear) AND (GLPeriod = :GLPeriod) AND (JVNumber = :JVNumber)\n");
  query->ParamByName("GLYear")->SetAsInteger(year);
  query->ParamByName("GLPeriod")->SetAsInteger(period);
  query->ParamByName("JVNumber")->SetAsInteger(number);
  query->Open();
  const int32_t id = query->Eof() ? 0 : query->Fields().Fields(0)->AsInteger();
  query->Close();
  return id;
}

}  // namespace

void RegisterDocumentOpener(const std::string& source, const std::string& trans_type,
                            TDocumentOpener opener) {
  if (opener)
    Openers()[{source, trans_type}] = std::move(opener);
  else
    Openers().erase({source, trans_type});
}

void RegisterVoucherOpener(TDocumentOpener opener) {
  RegisterDocumentOpener("GL", kAnyType, std::move(opener));
}

TDrillRow DrillRowOf(TDataSet& hist) {
  TDrillRow row;
  row.Source = hist.FieldByName("Source")->AsString();
  row.TransType = hist.FieldByName("TransType")->AsString();
  row.TransDescription = hist.FieldByName("TransDescription")->AsString();
  row.JVNumber = IdOf(hist, "JVNumber");
  row.JVID = IdOf(hist, "JVID");
  row.GLYear = IdOf(hist, "GLYear");
  row.GLPeriod = IdOf(hist, "GLPeriod");
  row.APInvoiceID = IdOf(hist, "APInvoiceID");
  row.ChequeID = IdOf(hist, "ChequeID");
  row.ARInvoiceID = IdOf(hist, "ARInvoiceID");
  row.PaymentID = IdOf(hist, "PaymentID");
  return row;
}

std::string OpenSourceDocument(const TDrillRow& row, const std::string& session_name,
                               const std::string& database_name) {
  if (row.JVNumber == 0) return {};
  if (row.Source == "GL") return OpenRowVoucher(row, session_name, database_name);
  int32_t id = 0;
  if (row.Source == "AP" && row.TransType == "Inv")
    id = row.APInvoiceID;
  else if (row.Source == "AP" && row.TransType == "Chq")
    id = row.ChequeID;
  else if (row.Source == "AR" && row.TransType == "Inv")
    id = row.ARInvoiceID;
  else if (row.Source == "AR" && row.TransType == "Pmt")
    id = row.PaymentID;
  else
    return {};
  const TDocumentOpener* opener = FindOpener(row.Source, row.TransType);
  // A kind without an opener ends as quietly as a successful open; only an opener that returns
  // false leads to the message.
  if (opener == nullptr || (*opener)(id)) return {};
  return "Source not found for '" + row.TransDescription + "'...\rIt may have been purged.";
}

std::string OpenRowVoucher(const TDrillRow& row, const std::string& session_name,
                           const std::string& database_name) {
  if (row.JVNumber == 0) return {};
  const TDocumentOpener* opener = FindOpener("GL", kAnyType);
  if (opener == nullptr) return {};
  int32_t jvid = row.JVID;
  if (jvid == 0) {
    int year = row.GLYear, period = row.GLPeriod;
    // A reversal is looked up under the voucher it reverses, one period earlier: period 1 of 2024
    // becomes period 12 of 2023, and period 5 becomes period 4 of the same year.
    if (row.TransType == "JVR") {
      if (period == 1) {
        period = 12;
        --year;
      } else {
        --period;
      }
    }
    jvid = FindVoucherID(year, period, row.JVNumber, session_name, database_name);
  }
  // A failed search leaves jvid at 0, which skips the opener and goes straight to the message.
  if (jvid != 0 && (*opener)(jvid)) return {};
  return "JV '" + std::to_string(row.JVNumber) +
         "' not found...\rIt may have been deleted or purged.";
}

}  // namespace kt7
