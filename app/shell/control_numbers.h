// The one-row control tables that hand out identifiers (APInvCtl,
// APChqCtl, ARPmtCtl, FStmtCtl, ...): opened exclusively while a number is
// taken, so that two users never take the same one.
//
// Threads: the caller's.
#pragma once

#include <cstdint>
#include <string>

#include "app/common/company_names.h"

namespace kt7 {

class TMOVARITable;

// Takes the next identifier from the open, exclusively held counter table
// `counter` (field `field`): an empty table gets its row on first use (the
// first identifier is 0); the row is posted at once.
int32_t TakeNextID(TMOVARITable& counter, const char* field);

// Flushes and closes a counter table; its errors are swallowed (the row was
// posted at each take, and the caller's own error is the one to show).
void CloseControlTable(TMOVARITable& counter) noexcept;

// Takes the next identifier of a counter table that holds only one
// (`table` "APInvCtl", `field` "NextInvoiceID"): opens it exclusively (no
// retry: another holder makes this raise the engine's error), takes, then
// flushes and closes it whatever happens.
int32_t TakeControlID(const char* table, const char* field,
                      const std::string& session_name = kCompanySessionName,
                      const std::string& database_name = kCompanyDatabaseName);

}  // namespace kt7
