// The item record's rules without any window: taking a new item's number
// and identity from the one ItemCtl row, the checks an item must pass
// before it is written, and the item search pop-up's filter text.
//
// Numbering opens ItemCtl exclusively for each take, so two users creating
// items take their numbers one after the other; the unique indexes of Item
// are the final guard. Threads: the thread owning the tables passed in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/common/company_names.h"
#include "platform/data/dataset.h"

namespace kt7 {

class TMOVARITable;

// Attempts at the exclusive open of ItemCtl before a new item is left
// without a number.
inline constexpr int kItemNumberAttempts = 150;

// Item numbers below 1001 or above 10,000,000 restart at 1001.
constexpr int32_t RestartItemNo(int32_t next) {
  return next < 1001 || next > 10000000 ? 1001 : next;
}
// An unset identity counter starts at 10000.
constexpr int32_t StartItemID(int32_t next) {
  return next == 0 ? 10000 : next;
}

// ItemCtl opened exclusively, its one row in edit (appended on a new
// company's empty table), for one take of counters: read and advance the
// fields, then Post. Flushed and closed on every path; another holder of
// ItemCtl makes the constructor raise the engine's error.
class TItemCounter {
 public:
  TItemCounter(const std::string& session_name, const std::string& database_name);
  ~TItemCounter();
  TItemCounter(const TItemCounter&) = delete;
  TItemCounter& operator=(const TItemCounter&) = delete;

  TField* Field(const char* name) const;
  // A counter's value; an empty field counts as 0.
  static int32_t Value(const TField* f);
  // Takes the item identity counter's value and advances it.
  int32_t NextID() const;
  void Post() const;

 private:
  std::unique_ptr<TComponent> owner_;
  TMOVARITable* ctl_;
};

// Sets `item`'s ItemNo and ItemID from ItemCtl and advances both counters.
// Up to kItemNumberAttempts attempts, each failing at once while another
// user holds ItemCtl; failures are swallowed. A failure after the number
// was proposed leaves that number in ItemNo without advancing the counter
// and ItemID empty. Requires: `item` in insert or edit state.
void TakeNewItemNumbers(TDataSet& item, const std::string& session_name = kCompanySessionName,
                        const std::string& database_name = kCompanyDatabaseName);

// The next identity from ItemCtl (advancing it), for an item whose numbering
// left it without one. Raises the engine's error when ItemCtl cannot be had.
int32_t TakeNextItemID(const std::string& session_name = kCompanySessionName,
                       const std::string& database_name = kCompanyDatabaseName);

// The control an item check names.
enum class TItemControl {
  ItemNo,
  Description,
  ItemType,
  SalesAccount,
  COGSAccount,
  InventoryAccount,
  Subaccount,  // see TItemCheckFailure::account and ::subaccount
  TaxCodes,
  StandardCost,
};

struct TItemCheckFailure {
  TItemControl control;
  std::string message;
  int account = 0;     // for Subaccount: 0 sales, 1 cost of goods sold, 2 inventory
  int subaccount = 0;  // for Subaccount: 1 to 3
};

// The tables the checks look values up in (the lookups module's).
struct TItemLookups {
  TDataSet* item_types;      // ItemType
  TDataSet* accounts;        // GLAccnt
  TDataSet* subaccounts[3];  // GLAcSub1..3
  TDataSet* taxes;           // Tax
};

// The checks the record must pass while the controls hand in their values:
// required fields and the cost account pair. The first failure, in order.
std::optional<TItemCheckFailure> ItemRequiredFailure(const TDataSet& item);

// The checks just before the record is written: everything named exists,
// and a stocked standard-cost type has a standard cost (0 counts).
std::optional<TItemCheckFailure> ItemLookupFailure(const TDataSet& item,
                                                   const TItemLookups& lookups);

// The item search pop-up's filter for `base` narrowed to `item_type_id`
// (0: no type). Empty: filtering off.
std::string ItemSearchFilter(const std::string& base, int32_t item_type_id);

}  // namespace kt7
