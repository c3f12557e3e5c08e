// The voucher as a document: the rules of the editor that need no window
// (defaults of a new voucher, totals text, save checks, caption), deleting
// an unposted "GL" voucher and copying one. Windows call these and show
// what they raise. Used by the thread that calls them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/company_names.h"
#include "app/common/jv_numbers.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

struct TJVLine;

inline constexpr char kJVOutOfBalance[] = "Debits and Credits are out of balance";
inline constexpr char kJVNoAmounts[] = "GL Amounts have not been entered";
inline constexpr char kJVDuplicateNumber[] = "JV no. already exists for this period";
inline constexpr char kJVFromAPorAR[] = "JVs created by AP or AR cannot be changed.";
inline constexpr char kJVPostedNoChange[] =
    "Posted JVs cannot be changed...\r\rTo make changes you need to unpost the JV using the "
    "button at the top right (not available for JVs created by AP or AR, or JVs from a prior "
    "closed year).";

// The period of a new voucher: the company's default period where it is 1
// or more, else the year and month of `today`.
std::pair<int, int> NewJVPeriod(int default_year, int default_period, TDateTime today);

// "Debits: 250.00   Credits: 100.00CR   Diff: 150.00CR"; the Diff part only
// when debits + credits is not zero. `credits` is zero or negative.
std::string JVTotalsText(Currency debits, Currency credits);

// The balance checks of a save, after the period rule: the message of the
// first that fails, or nothing.
std::optional<std::string> CheckJVBalance(Currency debits, Currency credits);

// The editor's caption: "New Journal Voucher" while a new voucher lacks a
// number or a description, else "JV " and the number.
std::string JVCaption(bool inserting, int32_t number, const std::string& description);

// The description as the editor shows it: for source "AP" and "AR" the
// description, " for ", the party's name and its number in parentheses,
// when the party was found; else the description alone.
std::string JVDescriptionText(const std::string& source, const std::string& description,
                              bool party_found, const std::string& party_name,
                              const std::string& party_no);

// Deletes an unposted "GL" voucher: its lines, then its row, in one engine
// transaction while the row is locked. Raises the refusal texts for a
// voucher of another source or a posted one (re-read under the lock).
void DeleteJV(int32_t jvid, const std::string& session_name = kCompanySessionName,
              const std::string& database_name = kCompanyDatabaseName);

// What a copy hands the editor for the new voucher's header, which the
// user saves there; its lines are already stored under the new JVID.
struct TJVCopy {
  TJVNumbers Numbers;
  std::string TransDescription;
  Currency JVAmount;
  bool AutoReverse = false;
  int32_t NextSeq = 1;  // the last copied Seq + 1
};

// Copies voucher `jvid` ("GL" only, posted or not): takes new numbers and
// writes the lines with their Seq under the new JVID, in one transaction on
// JV, JVDet and JVCtl; a failure leaves no line and the counter unchanged.
// `on_step` is a test seam called after "numbered" and "lines".
TJVCopy CopyJV(int32_t jvid, const std::function<void(const char*)>& on_step = {},
               const std::string& session_name = kCompanySessionName,
               const std::string& database_name = kCompanyDatabaseName);

}  // namespace kt7
