// The inventory receipt as a document, without any window: taking a new
// receipt's identity and number from ItemCtl, the defaults of a new
// receipt, the checks of a line, of an item or vendor choice and of the
// header before it is stored, the caption, the snapshot of a receipt's
// lines that Cancel puts back, deleting an unposted receipt, and the
// receipt list's filter text. Windows call these and show what they raise.
//
// Plain C++ (no Qt). Threads: the thread owning the tables passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/company_create.h"
#include "app/shell/gl_period.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"
#include "platform/data/dataset.h"

namespace kt7 {

inline constexpr char kReceiptPostedNoChange[] =
    "Posted receipts cannot be changed...\r\rTo undo a receipt after posting, you must "
    "\"reverse\" it (enter it again with the opposite amount).";
inline constexpr char kReceiptYearInvalid[] = "Period invalid...\rEnter year as 2 digits";
inline constexpr char kReceiptNoUnique[] = "Receipt no. must be unique";
inline constexpr char kReceiptVendorRequired[] = "Field 'Vendor' must have a value";
inline constexpr char kReceiptVendorGone[] = "Vendor no longer exists";
inline constexpr char kReceiptWarehouseGone[] = "Warehouse no longer exists";
inline constexpr char kReceiptNoLines[] = "Quantities have not been entered";
inline constexpr char kReceiptItemNotFound[] =
    "Item not found...\rPress Esc or enter a different item no";
inline constexpr char kReceiptItemSuspended[] = "Item has been suspended";

struct TReceiptNumbers {
  int32_t ReceiptID = 0;  // 0 is an identity like any other
  std::string ReceiptNo;
};

// Takes the next receipt identity and display number from ItemCtl, opened
// exclusively for the take, and advances both. Display numbers below 1001
// or above 10,000,000 restart at 1001. No retry: when another user holds
// ItemCtl the engine's error passes on and nothing is taken.
TReceiptNumbers TakeReceiptNumbers(const std::string& session_name = kCompanySessionName,
                                   const std::string& database_name = kCompanyDatabaseName);

// Fills a new receipt in insert state: the numbers taken now, today's
// date, not posted, and the company's default period (the month and year
// of today where the company sets none).
void StartNewReceipt(TDataSet& receipt, int default_year, int default_period, TDateTime today,
                     const std::string& session_name = kCompanySessionName,
                     const std::string& database_name = kCompanyDatabaseName);

// The line grid column a line check sends the user to.
enum class TReceiptLineColumn { Quantity, ItemNo, UnitCost };

struct TReceiptLineFailure {
  TReceiptLineColumn Column;
  std::string Message;
};

// The checks of a line before it is stored, in order: a quantity (any,
// zero and negative included), an item that exists, a unit cost of zero or
// more. `item_exists` is read only when an item is given.
std::optional<TReceiptLineFailure> ReceiptLineFailure(std::optional<double> quantity,
                                                      std::optional<int32_t> item_id,
                                                      bool item_exists,
                                                      std::optional<Currency> unit_cost);

// The refusal of an item chosen for a line, or nothing. Through the
// number column a missing or suspended item; through the description
// column a suspended one, named by number and description.
std::optional<std::string> ReceiptItemChoiceFailure(bool exists, bool suspended,
                                                    bool by_description, const std::string& item_no,
                                                    const std::string& description);

// "Vendor '<no>: <name>' has been suspended".
std::string VendorSuspendedText(const std::string& vendor_no, const std::string& vendor_name);

// The header control a header check sends the user to.
enum class TReceiptControl { Vendor, Period, Warehouse, Grid };

struct TReceiptHeaderFailure {
  TReceiptControl Control;
  std::string Message;  // empty: abandoned silently (the warning was declined)
};

// What the header checks read.
struct TReceiptHeaderValues {
  std::optional<int32_t> VendorID;
  std::optional<int> GLYear, GLPeriod;
  bool VendorExists = false;
  bool WarehouseExists = false;
  int LineCount = 0;  // stored lines of the receipt
};

// The checks before the header is stored, in order: a vendor, the period
// rule (its expected-range warning asked through `confirm`, whose "no"
// abandons silently), the vendor and the warehouse still there, at least
// one line. The first failure, or nothing.
std::optional<TReceiptHeaderFailure> ReceiptHeaderFailure(
    const TReceiptHeaderValues& values, const TGLPeriodWindows& windows,
    const std::function<bool(const std::string&)>& confirm);

// "New Inventory Receipt" while a new receipt lacks a number or a vendor,
// else "Receipt " and the number.
std::string ReceiptCaption(bool inserting, const std::string& receipt_no, bool has_vendor);

// One line as the snapshot keeps it.
struct TIRecDetRecord {
  int32_t ReceiptID = 0;
  int32_t Seq = 0;  // 0: an empty slot, skipped on restore
  int32_t ItemID = 0;
  double QtyReceived = 0;
  Currency UnitCost;
};

// The lines of one receipt as they were when an editing session began.
class TIRecDetRecords {
 public:
  // Records every row of `lines` (the receipt's lines only, in Seq order)
  // and returns to the row it was on.
  void Take(TDataSet& lines);
  bool Taken() const { return taken_; }
  const std::vector<TIRecDetRecord>& Records() const { return records_; }
  // Deletes every row `lines` now shows and appends the recorded ones.
  void Restore(TDataSet& lines) const;

 private:
  std::vector<TIRecDetRecord> records_;
  bool taken_ = false;
};

// The next line number of a receipt: its largest Seq + 1, 1 without lines.
int32_t NextReceiptSeq(int32_t receipt_id, const std::string& session_name = kCompanySessionName,
                       const std::string& database_name = kCompanyDatabaseName);

// Deletes an unposted receipt: its lines, then its row, in one engine
// transaction while the row is locked. A receipt found posted under the
// lock is refused ("Unable to delete receipt '<no>'...\rIt has already been
// posted"); a receipt already gone is nothing to delete. `edit_error`
// handles a row another user holds.
void DeleteReceipt(int32_t receipt_id, TDataSetErrorEvent edit_error = {},
                   const std::string& session_name = kCompanySessionName,
                   const std::string& database_name = kCompanyDatabaseName);

// The "Posted" choice of the list's filter.
enum class TPostedChoice { Yes, No, All };

// The receipt list's filter: "(WarehouseID = n)" for a warehouse above 0,
// then "(Posted = true)" or "(Posted = false)" unless All, joined by
// " AND ". Empty: the filter is off.
std::string ReceiptsFilterText(int32_t warehouse_id, TPostedChoice posted);

// "Receipt '<no>' not found".
std::string ReceiptNotFoundText(const std::string& receipt_no);

}  // namespace kt7
