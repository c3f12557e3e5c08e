// The cheque run: one unprinted cheque per vendor for every posted invoice
// of one currency that is due by a date and still owing, each invoice a
// payment line, the prompt-payment discount deducted while its date has not
// passed on the cheque date. Vendors with any unposted cheque are left out;
// a vendor whose open items sum below zero gets no cheque (exactly zero
// gets one of 0.00). Also the cheque counter (APChqCtl) and the default
// payment of an invoice, which the cheque editor shares.
//
// Each cheque (its row, its lines and its amount) is written in one engine
// transaction, so a failure never leaves a partial or negative cheque; the
// cheques before it stay. APChqCtl is held open exclusively for the run,
// and the invoices are chosen again once it is held (an invoice an unposted
// cheque already pays is left out too), so two users running at once never
// pay an invoice twice.
//
// Plain C++ over the data-access components; no window. Used by the thread
// that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/common/company_names.h"
#include "app/common/jv_posting.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

inline constexpr char kAPChqCtlOpenRefused[] =
    "Unable to open AP Cheque Control table exclusively.";
inline constexpr char kNoBankForCurrency[] = "No bank found for selected currency";

// What an invoice is paid by default: what it owes, less its discount while
// the discount is open (not taken, dated on or after the cheque date).
Currency APDefaultPayment(Currency owing, Currency discount, TDateTime discount_date,
                          bool discount_taken, TDateTime cheque_date);

// Takes the next cheque identifier: opens APChqCtl exclusively (no retry),
// adds its row when the table is empty (the first cheque gets 0), advances
// it, and flushes and closes it whatever happens.
int32_t TakeAPChequeID(const std::string& session_name = kCompanySessionName,
                       const std::string& database_name = kCompanyDatabaseName);

// The bank every cheque of a run in `currency_id` is drawn on: the first
// by name (ignoring case) in that currency; 0 when there is none.
int32_t APChequeRunBank(int currency_id, const std::string& session_name = kCompanySessionName,
                        const std::string& database_name = kCompanyDatabaseName);

struct TAPChequeRunSelection {
  int CurrencyID = 0;
  int VendorID = 0;  // 0: every vendor of the currency
  TDateTime DueDate = 0;
  TDateTime ChequeDate = 0;
  int GLYear = 0;
  int GLPeriod = 0;
  int32_t BankID = 0;
};

// Runs the selection and writes the cheques, counting in `created` those
// made (also when an error stops the run: the cheques before it stay).
// `retry` is asked when APChqCtl cannot be opened exclusively (false: the
// engine's error passes on); `progress` after each invoice with the count
// done and the count in all. `on_cheque` is a test seam called inside each
// cheque's transaction after its lines ("lines"); a throw injects a
// failure there.
void RunAPCheques(const TAPChequeRunSelection& selection, int& created,
                  const TLockRetryQuestion& retry,
                  const std::function<void(int done, int total)>& progress = {},
                  const std::function<void(int32_t cheque_id, const char* step)>& on_cheque = {},
                  const std::string& session_name = kCompanySessionName,
                  const std::string& database_name = kCompanyDatabaseName);

// "<n> cheque(s) were created."
std::string ChequesCreatedMessage(int count);

}  // namespace kt7
