// The chart of accounts' rules that need no window: the filter text of the
// filter dialog and the checks that keep an account or subaccount in use
// from being deleted.
//
// The checks read the company's tables through the query component at the
// moment of the delete; they do not stop another user adding a reference
// meanwhile. Plain C++; the thread owning the session.
#pragma once

#include <string>

#include "app/common/company_names.h"

namespace kt7 {

enum class TSuspendedChoice { Yes, No, All };

// The filter dialog's text: `type_item` is the type's place in the list
// (0 "Asset" .. 4 "Equity", -1 none). Empty means filtering off.
std::string GLAccountsFilterText(int type_item, TSuspendedChoice suspended);

// The first reason that keeps account `account_id` from being deleted, in
// the checks' order; empty when nothing refers to it.
std::string AccountInUseReason(int account_id,
                               const std::string& session_name = kCompanySessionName,
                               const std::string& database_name = kCompanyDatabaseName);

// The same for subaccount `subaccount_id` of list `list` (1..3).
std::string SubAccountInUseReason(int list, int subaccount_id,
                                  const std::string& session_name = kCompanySessionName,
                                  const std::string& database_name = kCompanyDatabaseName);

}  // namespace kt7
