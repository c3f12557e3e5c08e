// Unposting a posted "GL" voucher: takes its history rows out of GLHist
// (or, when its history was purged, writes compensating rows) and its
// amounts out of GLActual, and marks it unposted.
//
// GLActual is locked whole for the duration (the refused lock asks through
// the retry question); the voucher's row is locked and re-read, so two
// users cannot unpost it twice. The flag, the history and the amounts
// change in one engine transaction: a failure leaves the voucher posted
// with nothing changed. Used by the thread that calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/common/jv_posting.h"

namespace kt7 {

inline constexpr char kJVAlreadyUnposted[] = "JV has already been unposted by another user.";

// Whether the editor offers unposting: posted, source "GL" and a year not
// before the company's fiscal year.
bool CanUnpostJV(bool posted, const std::string& source, int gl_year, int fiscal_year);

// Requires: the voucher exists. Raises Exception(kJVAlreadyUnposted) when it
// is no longer posted; the lock error when the user cancels the lock
// question. `on_step` is a test seam called after "unposted", "history".
void UnpostJV(int32_t jvid, const TLockRetryQuestion& retry,
              const std::function<void(const char* step)>& on_step = {},
              const std::string& session_name = kCompanySessionName,
              const std::string& database_name = kCompanyDatabaseName);

}  // namespace kt7
