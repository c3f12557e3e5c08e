// The cheque run (see ap_cheque_run.h). Relies on the query component for
// the selection and on the database component's transaction for the
// all-or-nothing of each cheque.
#include "app/payables/ap_cheque_run.h"

#include <cmath>
#include <vector>

#include "app/common/company_tables.h"
#include "app/payables/ap_invoice_rules.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

const std::vector<std::string> kChequeTables = {"APCheq.DAT", "APInvChq.DAT", "APChqCtl.DAT"};

struct TDueInvoice {
  int32_t APInvoiceID;
  int32_t VendorID;
  Currency Payment;
};

Currency MoneyOf(const TField* field) {
  return field->IsNull() ? Currency() : field->AsCurrency();
}

}  // namespace

Currency APDefaultPayment(Currency owing, Currency discount, TDateTime discount_date,
                          bool discount_taken, TDateTime cheque_date) {
  const bool open =
      !discount_taken && discount_date > 0 && std::floor(discount_date) >= std::floor(cheque_date);
  return open ? owing - discount : owing;
}

int32_t TakeAPChequeID(const std::string& session_name, const std::string& database_name) {
  return TakeControlID("APChqCtl", "NextChequeID", session_name, database_name);
}

int32_t APChequeRunBank(int currency_id, const std::string& session_name,
                        const std::string& database_name) {
  TComponent owner;
  TMOVARITable* banks = NewCompanyTable(&owner, "Bank", session_name, database_name);
  banks->SetIndexName("BankName1");
  banks->Open();
  for (banks->First(); !banks->Eof(); banks->Next()) {
    const TField* currency = banks->FieldByName("CurrencyID");
    if ((currency->IsNull() ? 0 : currency->AsInteger()) == currency_id)
      return banks->FieldByName("BankID")->AsInteger();
  }
  return 0;
}

std::string ChequesCreatedMessage(int count) {
  return std::to_string(count) + " cheque(s) were created.";
}

namespace {

// The invoices the run would pay, in cheque order (by vendor name, number,
// then invoice number).
std::vector<TDueInvoice> SelectDueInvoices(const TAPChequeRunSelection& selection,
                                           const std::string& session_name,
                                           const std::string& database_name) {
  TComponent owner;
  auto* query = new TMOVARIQuery(&owner);
  query->SetSessionName(session_name);
  query->SetDatabaseName(database_name);
  // An unposted void cheque has no vendor; the query layer leaves such an
  // empty value out of the NOT IN list, so it hides no vendor.
  query->SQL().SetText(
      "SELECT I.*, V.VendorNo, V.VendorName, V.VendorID, V.CurrencyID FROM APInv I\n"
      "INNER JOIN Vendor V ON I.VendorID = V.VendorID\n"
      "WHERE (I.Owing <> 0) and (I.Posted = true) and (I.DueDate<=:DueDate) and "
      "(V.CurrencyID=:CurrencyID)\n" +
      std::string(selection.VendorID > 0 ? "and (V.VendorID=:VendorID)\n" : "\n") +
      "and (V.VendorID NOT IN (SELECT VendorID FROM APCheq WHERE Posted = false))\n"
      "ORDER BY V.VendorName, V.VendorNo, I.InvoiceNo\n");
  query->ParamByName("DueDate")->SetAsDateTime(selection.DueDate);
  query->ParamByName("CurrencyID")->SetAsInteger(selection.CurrencyID);
  if (selection.VendorID > 0) query->ParamByName("VendorID")->SetAsInteger(selection.VendorID);
  query->Open();
  std::vector<TDueInvoice> due;
  TField* id = query->FieldByName("APInvoiceID");
  TField* vendor = query->FieldByName("VendorID");
  TField* owing = query->FieldByName("Owing");
  TField* discount = query->FieldByName("DiscountAmount");
  TField* discount_date = query->FieldByName("DiscountDate");
  TField* taken = query->FieldByName("DiscountTaken");
  for (query->First(); !query->Eof(); query->Next())
    due.push_back({id->AsInteger(), vendor->AsInteger(),
                   APDefaultPayment(MoneyOf(owing), MoneyOf(discount),
                                    discount_date->IsNull() ? 0 : discount_date->AsDateTime(),
                                    !taken->IsNull() && taken->AsBoolean(), selection.ChequeDate)});
  query->Close();
  return due;
}

// Whether an unposted cheque already pays `invoice_id` (its line links the
// invoice whatever the cheque's vendor). Posted cheques have already
// lowered what the invoice owes.
bool OnUnpostedCheque(TMOVARITable& lines, TMOVARITable& cheques, int32_t invoice_id) {
  lines.SetRange({invoice_id}, {invoice_id});
  bool found = false;
  for (lines.First(); !lines.Eof() && !found; lines.Next()) {
    const TField* cheque = lines.FieldByName("ChequeID");
    if (cheque->IsNull() || !cheques.FindKey({cheque->AsInteger()})) continue;
    const TField* posted = cheques.FieldByName("Posted");
    found = posted->IsNull() || !posted->AsBoolean();
  }
  lines.CancelRange();
  return found;
}

}  // namespace

void RunAPCheques(const TAPChequeRunSelection& selection, int& created,
                  const TLockRetryQuestion& retry,
                  const std::function<void(int done, int total)>& progress,
                  const std::function<void(int32_t cheque_id, const char* step)>& on_cheque,
                  const std::string& session_name, const std::string& database_name) {
  TComponent owner;
  created = 0;
  if (SelectDueInvoices(selection, session_name, database_name).empty()) return;

  TMOVARITable* counter = NewCompanyTable(&owner, "APChqCtl", session_name, database_name);
  counter->SetExclusive(true);
  for (;;) {
    try {
      counter->Open();
      break;
    } catch (const EDatabaseError&) {
      if (!retry || !retry(kAPChqCtlOpenRefused)) throw;
    }
  }
  TMOVARITable* cheques = NewCompanyTable(&owner, "APCheq", session_name, database_name);
  TMOVARITable* lines = NewCompanyTable(&owner, "APInvChq", session_name, database_name);
  auto end_step = [&] {
    for (TMOVARITable* t : {cheques, lines}) {
      try {
        if (t->Active()) t->FlushBuffers();
      } catch (...) {
        // what was written stays; the run's own error is the one to show
      }
    }
    CloseControlTable(*counter);
  };
  try {
    // Chosen again now that the counter is held: another user's run may
    // have written cheques since the first choice, and it held this same
    // counter until its last cheque was in. A vendor given a cheque since
    // is out of the query; an invoice another cheque pays is left out here.
    std::vector<TDueInvoice> due = SelectDueInvoices(selection, session_name, database_name);
    cheques->Open();
    lines->Open();
    std::erase_if(due, [&](const TDueInvoice& invoice) {
      return OnUnpostedCheque(*lines, *cheques, invoice.APInvoiceID);
    });
    TMOVARIDatabase* database = cheques->Database();
    size_t first = 0;
    while (first < due.size()) {
      size_t last = first;
      Currency amount;
      while (last < due.size() && due[last].VendorID == due[first].VendorID)
        amount += due[last++].Payment;
      // A vendor whose open items sum below zero gets no cheque.
      if (amount >= Currency()) {
        database->StartTransaction(&kChequeTables);
        try {
          const int32_t cheque_id = TakeNextID(*counter, "NextChequeID");
          cheques->Append();
          cheques->FieldByName("ChequeID")->SetAsInteger(cheque_id);
          cheques->FieldByName("VendorID")->SetAsInteger(due[first].VendorID);
          cheques->FieldByName("BankID")->SetAsInteger(selection.BankID);
          cheques->FieldByName("GLYear")->SetAsInteger(selection.GLYear);
          cheques->FieldByName("GLPeriod")->SetAsInteger(selection.GLPeriod);
          cheques->FieldByName("ChequeDate")->SetAsDateTime(selection.ChequeDate);
          cheques->FieldByName("ChequeAmount")->SetAsCurrency(amount);
          cheques->FieldByName("Reconciled")->SetAsBoolean(false);
          cheques->FieldByName("Posted")->SetAsBoolean(false);
          cheques->FieldByName("Void")->SetAsBoolean(false);
          cheques->Post();
          int32_t seq = 0;
          for (size_t i = first; i < last; ++i) {
            lines->Append();
            lines->FieldByName("APInvoiceID")->SetAsInteger(due[i].APInvoiceID);
            lines->FieldByName("ChequeID")->SetAsInteger(cheque_id);
            lines->FieldByName("Seq")->SetAsInteger(++seq);
            lines->FieldByName("PaymentAmount")->SetAsCurrency(due[i].Payment);
            lines->Post();
          }
          if (on_cheque) on_cheque(cheque_id, "lines");
          database->Commit(true);
        } catch (...) {
          for (TMOVARITable* t : {cheques, lines, counter})
            if (t->Active() && t->State() != dsBrowse) t->Cancel();
          if (database->InTransaction()) database->Rollback();
          throw;
        }
        ++created;
      }
      if (progress) progress(static_cast<int>(last), static_cast<int>(due.size()));
      first = last;
    }
  } catch (...) {
    end_step();
    throw;
  }
  end_step();
}

}  // namespace kt7
