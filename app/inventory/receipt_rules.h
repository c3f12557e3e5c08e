// The inventory receipt and adjustment as documents, without any window:
// taking a new document's identity (and a receipt's number) from ItemCtl,
// the defaults of a new document, the checks of a line, of an item or
// vendor choice and of the header before it is stored, the captions, the
// snapshot of a document's lines that Cancel puts back, deleting an
// unposted document, and the lists' filter text. Windows call these and
// show what they raise.
//
// Plain C++ (no Qt). Threads: the thread owning the tables passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/company_names.h"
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
inline constexpr char kAdjustmentPostedNoChange[] =
    "Posted adjustments cannot be changed...\r\rTo undo an adjustment after posting, you must "
    "\"reverse\" it (enter it again with the opposite amount).";
inline constexpr char kAdjustmentIDUnique[] = "AdjustmentID already exists";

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

// Takes the next adjustment identity from ItemCtl, opened exclusively for
// the take, and advances it; no retry, as for receipts.
int32_t TakeAdjustmentID(const std::string& session_name = kCompanySessionName,
                         const std::string& database_name = kCompanyDatabaseName);

// Fills a new adjustment in insert state: the identity taken now, today's
// date, not posted, and the company's default period.
void StartNewAdjustment(TDataSet& adjustment, int default_year, int default_period, TDateTime today,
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

// The check of an adjustment line: an item that exists (the quantity may
// be anything, empty included).
std::optional<TReceiptLineFailure> AdjustmentLineFailure(std::optional<int32_t> item_id,
                                                         bool item_exists);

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
  bool NeedsVendor = true;  // false for an adjustment
  std::optional<int32_t> VendorID;
  std::optional<int> GLYear, GLPeriod;
  bool VendorExists = false;
  bool WarehouseExists = false;
  int LineCount = 0;  // stored lines of the receipt
};

// The checks before the header is stored, in order: a vendor, the period
// rule (its expected-range warning asked through `confirm`, whose "no"
// abandons silently), the vendor and the warehouse still there, at least
// one line; an adjustment skips the vendor checks. The first failure, or
// nothing.
std::optional<TReceiptHeaderFailure> ReceiptHeaderFailure(
    const TReceiptHeaderValues& values, const TGLPeriodWindows& windows,
    const std::function<bool(const std::string&)>& confirm);

// "New Inventory Receipt" while a new receipt lacks a number or a vendor,
// else "Receipt " and the number.
std::string ReceiptCaption(bool inserting, const std::string& receipt_no, bool has_vendor);

// "New Inventory Adjustment" while a new adjustment lacks a description,
// else the description.
std::string AdjustmentCaption(bool inserting, const std::string& description);

// One line as the snapshot keeps it; empty values stay empty.
struct TStockLineRecord {
  int32_t DocumentID = 0;
  int32_t Seq = 0;  // 0: an empty slot, skipped on restore
  int32_t ItemID = 0;
  std::optional<double> Quantity;
  std::optional<Currency> UnitCost;  // receipt lines only
};

// The lines of one document as they were when an editing session began.
class TStockLineRecords {
 public:
  // Records every row of `lines` (the document's lines only, in Seq order)
  // and returns to the row it was on.
  void Take(TDataSet& lines);
  bool Taken() const { return taken_; }
  const std::vector<TStockLineRecord>& Records() const { return records_; }
  // Deletes every row `lines` now shows and appends the recorded ones.
  void Restore(TDataSet& lines) const;

 protected:
  TStockLineRecords(const char* id_field, const char* quantity_field, const char* cost_field)
      : id_field_(id_field), quantity_field_(quantity_field), cost_field_(cost_field) {}

 private:
  const char* id_field_;
  const char* quantity_field_;
  const char* cost_field_;  // nullptr: no cost
  std::vector<TStockLineRecord> records_;
  bool taken_ = false;
};

// A receipt's lines: ReceiptID, Seq, ItemID, QtyReceived, UnitCost.
class TIRecDetRecords : public TStockLineRecords {
 public:
  TIRecDetRecords() : TStockLineRecords("ReceiptID", "QtyReceived", "UnitCost") {}
};

// An adjustment's lines: AdjustmentID, Seq, ItemID, Quantity.
class TIAdjDetRecords : public TStockLineRecords {
 public:
  TIAdjDetRecords() : TStockLineRecords("AdjustmentID", "Quantity", nullptr) {}
};

// The next line number of a receipt or an adjustment: its largest Seq + 1,
// 1 without lines.
int32_t NextReceiptSeq(int32_t receipt_id, const std::string& session_name = kCompanySessionName,
                       const std::string& database_name = kCompanyDatabaseName);
int32_t NextAdjustmentSeq(int32_t adjustment_id,
                          const std::string& session_name = kCompanySessionName,
                          const std::string& database_name = kCompanyDatabaseName);

// Deletes an unposted receipt: its lines, then its row, in one engine
// transaction while the row is locked. A receipt found posted under the
// lock is refused ("Unable to delete receipt '<no>'...\rIt has already been
// posted"); a receipt already gone is nothing to delete. `edit_error`
// handles a row another user holds.
void DeleteReceipt(int32_t receipt_id, TDataSetErrorEvent edit_error = {},
                   const std::string& session_name = kCompanySessionName,
                   const std::string& database_name = kCompanyDatabaseName);
// The same for an adjustment, named by its description ("Unable to delete
// adjustment '<description>'...").
void DeleteAdjustment(int32_t adjustment_id, TDataSetErrorEvent edit_error = {},
                      const std::string& session_name = kCompanySessionName,
                      const std::string& database_name = kCompanyDatabaseName);

// The "Posted" choice of the lists' filters.
enum class TPostedChoice { Yes, No, All };

// The receipt and adjustment lists' filter: "(WarehouseID = n)" for a
// warehouse above 0, then "(Posted = true)" or "(Posted = false)" unless
// All, joined by " AND ". Empty: the filter is off.
std::string StockDocumentsFilterText(int32_t warehouse_id, TPostedChoice posted);

// A list filter of an optional key and a yes/no flag: "(<key_field> = n)"
// for a key above 0, then "(<flag_field> = true)" or "= false)" unless All,
// joined by " AND "; empty: the filter is off.
std::string KeyAndFlagFilterText(const char* key_field, int32_t key, const char* flag_field,
                                 TPostedChoice flag);

// "Receipt '<no>' not found".
std::string ReceiptNotFoundText(const std::string& receipt_no);

}  // namespace kt7
