// The voucher reports: TrptJVs, the list of vouchers as the list window
// shows them (its filter and order), and TrptJV, one voucher with its lines,
// debit and credit columns and their totals. Each owns its query on the
// company's session and opens it when made; a report handed to Preview is
// freed by the preview window.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/shell/setup_reports.h"

namespace kt7 {

class TrptJVs : public TrptSetupList {
 public:
  // `filter`: the list's filter text when filtering is on, else empty;
  // `order`: the list's index as an ORDER BY list.
  TrptJVs(TComponent* owner, const std::string& filter, const std::string& order);
  std::string ClassName() const override { return "TrptJVs"; }
};

class TrptJV : public TReport {
 public:
  TrptJV(TComponent* owner, int32_t jvid);
  std::string ClassName() const override { return "TrptJV"; }

  TMOVARIQuery* qryJV;

 private:
  Currency debits_, credits_;
};

// "Account-Sub1-Sub2" up to the last subaccount present, "- " for an empty
// position before it.
std::string GLAccountWithSubs(const std::string& account, const std::string subs[3]);
// The account name, then " - " and each subaccount name present.
std::string AccountNameWithSubs(const std::string& name, const std::string sub_names[3]);

}  // namespace kt7
