/*
 * Builds the texts of a printed receivable invoice, selects the invoices to print, locks them and
 * marks them as printed. InvoicesToPrint puts the caller's WHERE line into the shared SELECT and
 * returns pairs of identifier and number. Such a list drives both TInvoicePrintLock and
 * MarkInvoicesPrinted, which find the rows again by identifier in a caller's ARInv table and use
 * the number only in messages. That table must therefore be on an index that starts with
 * ARInvoiceID.
 */
#include "app/receivables/ar_invoice_print.h"

#include "app/common/city_line.h"
#include "app/receivables/ar_money.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {

// An empty second address line moves city and country up one place, so the blank comes last and
// not in the middle of the address.
TInvoiceAddressLines InvoiceAddressLines(std::string_view line2, std::string_view city,
                                         std::string_view state, std::string_view zip,
                                         std::string_view country) {
  std::string city_line = ChequeCityLine(std::string(city), std::string(state), std::string(zip));
  if (!line2.empty()) return {std::string(line2), std::move(city_line), std::string(country)};
  return {std::move(city_line), std::string(country), {}};
}

std::string PrintedInvoiceTerms(bool cod, double disc_pc, std::string_view disc_days,
                                int net_days) {
  std::string terms = InvoiceTerms(cod, disc_pc, disc_days, std::to_string(net_days));
  if (cod || net_days != 0) return terms;
  // Relies on InvoiceTerms ending in "Net 0" for a non-COD invoice with zero net days: exactly
  // those five characters are cut and "Payable on Receipt" takes their place. A change to that
  // ending must be made here too.
  terms.resize(terms.size() - std::string_view("Net 0").size());
  return terms + "Payable on Receipt";
}

std::string TaxDescriptionRate(std::string_view tax_name, std::string_view description,
                               double rate) {
  // The rate is left off for a tax name containing "Quebec" (case matters) and for a rate that is
  // not above zero. Otherwise "GST" at 5 gives "GST @ 5%".
  if (tax_name.find("Quebec") != std::string_view::npos || !(rate > 0))
    return std::string(description);
  return std::string(description) + " @ " + FloatToStr(rate) + "%";
}

std::string ApplicableTaxCodes(std::string_view line_codes, std::string_view tax1_code,
                               std::string_view tax2_code) {
  std::string codes;
  // Looks at no more than the first three letters and keeps their order. Line codes "GPX" with tax
  // codes "G" and "P" give "GP"; an empty or longer tax code matches nothing, as the comparison is
  // with one letter.
  for (char c : line_codes.substr(0, 3)) {
    const std::string_view letter(&c, 1);
    if (letter == tax1_code || letter == tax2_code) codes += c;
  }
  return codes;
}

std::string InvoiceTitle(std::string_view locale_country, Currency invoice_amount) {
  // Tested before the sign, so a negative invoice in Australia is still titled "Tax Invoice".
  // Elsewhere a zero amount counts as "Invoice".
  if (locale_country == "Australia") return "Tax Invoice";
  return invoice_amount.value < 0 ? "Credit Note" : "Invoice";
}

std::string CompanyAddressText(std::string_view line1, std::string_view line2,
                               std::string_view line3) {
  std::string text(line1);
  // An empty line adds no separator: "1 High St", "" and "Leeds" give "1 High St, Leeds".
  for (std::string_view more : {line2, line3})
    if (!more.empty()) (text += ", ") += more;
  return text;
}

std::string CompanyPhoneText(std::string_view phone) {
  return phone.empty() ? std::string() : "Tel: " + std::string(phone);
}

std::string CompanyNameLine(std::string_view name, std::string_view tax_no) {
  std::string line(name);
  if (!tax_no.empty()) (line += "     ") += tax_no;
  return line;
}

std::string CompanyFooterAddressLine(std::string_view address_text, std::string_view phone_text) {
  return std::string(address_text) + "   " + std::string(phone_text);
}

// One element per SQL line, because InvoicesToPrint replaces the WHERE element by its position. It
// is element 13 counted from 0; adding or removing a line above it means changing
// kARInvoicePrintWhereLine as well. The inner join drops an invoice whose customer row is gone,
// while a missing warehouse, currency or tax only leaves its columns null.
std::vector<std::string> ARInvoicePrintSQL() {
  return {
      "SELECT I.*,",
      "C.CustomerNo, C.CustomerName, C.AddressLine1, C.AddressLine2, C.City, C.StateProv, "
      "C.ZipCode, C.Country, C.CustomerMessage,",
      "C.ShipToName, C.ShipToAddressLine1, C.ShipToAddressLine2, C.ShipToCity, "
      "C.ShipToStateProv, C.ShipToZipCode, C.ShipToCountry,",
      "W.WarehouseName,",
      "Cu.CurrencyName,",
      "T1.TaxDescription AS Tax1Description, T1.TaxName AS Tax1Name,",
      "T2.TaxDescription AS Tax2Description, T2.TaxName AS Tax2Name",
      "FROM ARInv I ",
      "INNER JOIN Customer C ON I.CustomerID = C.CustomerID",
      "LEFT OUTER JOIN Warehse W ON W.WarehouseID = I.WarehouseID",
      "LEFT OUTER JOIN Currency Cu ON Cu.CurrencyID = I.CurrencyID",
      "LEFT OUTER Join Tax T1 ON T1.TaxID = I.Tax1ID",
      "LEFT OUTER Join Tax T2 ON T2.TaxID = I.Tax2ID",
      "WHERE I.Printed = false",
      "ORDER BY I.InvoiceNo",
  };
}

// Takes the place of the "Printed = false" condition, so an invoice already printed can be
// selected again.
std::string SingleInvoicePrintWhere(int32_t invoice_id) {
  return "WHERE I.ARInvoiceID = " + std::to_string(invoice_id);
}

std::string PrintInvoiceCaption(std::string_view invoice_no, bool printed) {
  return (printed ? "Reprint AR Invoice " : "Print AR Invoice ") + std::string(invoice_no);
}

std::string InvoicesToBePrinted(int count) {
  return std::to_string(count) + " invoice(s) to be printed";
}

std::string InvoicesToBeUpdated(int count) {
  return std::to_string(count) + " invoice(s) to be updated";
}

std::string InvoiceDeletedByOther(std::string_view invoice_no) {
  return "Invoice " + std::string(invoice_no) + " has been deleted by another user.";
}

std::string InvoiceNotMarked(std::string_view invoice_no) {
  return "Invoice " + std::string(invoice_no) +
         " was not updated (to printed).\rProbably because it was being updated by another "
         "user.\r\rPlease reprint this invoice if necessary or check the printed checkbox on the "
         "invoice.";
}

std::string InvoiceNotMarkedDeleted(std::string_view invoice_no) {
  return "Invoice " + std::string(invoice_no) +
         " was not updated (to printed) because it has been deleted by another user.";
}

std::vector<TInvoiceToPrint> InvoicesToPrint(const std::string& session_name,
                                             const std::string& database_name,
                                             const std::string& where_line) {
  TMOVARIQuery query(nullptr);
  query.SetSessionName(session_name);
  query.SetDatabaseName(database_name);
  std::vector<std::string> sql = ARInvoicePrintSQL();
  sql[kARInvoicePrintWhereLine] = where_line;
  std::string text;
  for (const std::string& line : sql) (text += line) += "\n";
  query.SQL().SetText(text);
  query.Open();
  std::vector<TInvoiceToPrint> invoices;
  for (query.First(); !query.Eof(); query.Next())
    invoices.push_back({query.FieldByName("ARInvoiceID")->AsInteger(),
                        query.FieldByName("InvoiceNo")->AsString()});
  query.Close();
  return invoices;
}

// No invoices take no lock, one takes a record lock, and several take a lock on the whole table. A
// database error while locking is not thrown but kept as a refusal text.
TInvoicePrintLock::TInvoicePrintLock(TMOVARITable& arinv,
                                     const std::vector<TInvoiceToPrint>& invoices)
    : arinv_(arinv) {
  if (invoices.empty()) return;
  if (invoices.size() == 1) {
    if (!arinv_.FindKey({invoices.front().ARInvoiceID})) {
      // lock_refused_ is not set here, which keeps a deleted invoice distinct from one that could
      // not be locked.
      refusal_ = InvoiceDeletedByOther(invoices.front().InvoiceNo);
      return;
    }
    try {
      // Edit serves only to hold the record; nothing is changed, and Release ends it with Cancel.
      arinv_.Edit();
      record_ = true;
    } catch (const EDatabaseError&) {
      refusal_ = kLockInvoiceRefused;
      lock_refused_ = true;
    }
    return;
  }
  try {
    arinv_.LockTable();
    table_ = true;
  } catch (const EDatabaseError&) {
    refusal_ = kLockInvoicesRefused;
    lock_refused_ = true;
  }
}

TInvoicePrintLock::~TInvoicePrintLock() {
  // An exception leaving a destructor would end the program, so it stops here.
  try {
    Release();
  } catch (...) {
    // the lock ends with the table's cursor anyway
  }
}

void TInvoicePrintLock::Release() {
  if (record_) {
    // The flag is cleared before the call, so a second Release, such as the destructor's, does
    // nothing even when this one threw.
    record_ = false;
    arinv_.Cancel();
  }
  if (table_) {
    table_ = false;
    arinv_.UnlockTable();
  }
}

// Each invoice is posted on its own, and a deleted or refused one is reported through inform
// without stopping the rest. With three invoices, one of them deleted, the result is 2 and step
// runs three times.
int MarkInvoicesPrinted(TMOVARITable& arinv, const std::vector<TInvoiceToPrint>& invoices,
                        const std::function<void(const std::string&)>& inform,
                        const std::function<void()>& step) {
  int marked = 0;
  for (const TInvoiceToPrint& invoice : invoices) {
    if (!arinv.FindKey({invoice.ARInvoiceID})) {
      inform(InvoiceNotMarkedDeleted(invoice.InvoiceNo));
    } else {
      try {
        arinv.Edit();
        arinv.FieldByName("Printed")->SetAsBoolean(true);
        arinv.Post();
        ++marked;
      } catch (const EDatabaseError&) {
        // A failed Post can leave the row in edit state, which must end before the next invoice is
        // looked up; a refused Edit may leave nothing to cancel.
        if (arinv.State() != dsBrowse) arinv.Cancel();
        inform(InvoiceNotMarked(invoice.InvoiceNo));
      }
    }
    // Runs for invoices that were not marked too, so a progress count reaches the full number; an
    // empty function is allowed.
    if (step) step();
  }
  return marked;
}

}  // namespace kt7
