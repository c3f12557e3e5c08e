// Item numbering, save checks and the search filter (see item_rules.h).
// Relies on the data-access components for ItemCtl and on the lookups
// tables the caller hands in; no window code here.
#include "app/common/item_rules.h"

#include <memory>

#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Numbers new items from a single counter row, checks an item before it is saved, and builds a
// search filter. TItemCounter keeps the counter table to itself for its whole lifetime: read and
// advance the fields, then Post, because destruction cancels whatever is still unposted.
// ItemRequiredFailure needs only the item's own fields, while ItemLookupFailure also reads the
// lookup tables and does not repeat the pairing check on the cost accounts. Both use Empty, which
// treats an identifier of 0 like a null.
bool Empty(const TField* f) {
  return f->IsNull() || f->AsInteger() == 0;
}

// Asks the lookup for the key column itself, so a result that is not null proves that the row is
// there.
bool Exists(TDataSet* table, const char* key, const TField* value) {
  return !table->Lookup(key, value->Value(), key).IsNull();
}

}  // namespace

// The table belongs to owner_, which must be declared before ctl_ because ctl_ is built from it.
// If Open raises, this class's destructor does not run, but owner_ is still destroyed and takes
// the table with it.
TItemCounter::TItemCounter(const std::string& session_name, const std::string& database_name)
    : owner_(std::make_unique<TComponent>()), ctl_(new TMOVARITable(owner_.get())) {
  ctl_->SetSessionName(session_name);
  ctl_->SetDatabaseName(database_name);
  ctl_->SetTableName("ItemCtl.DAT");
  // Must be set before Open. Holding the table alone makes reading and advancing a counter one
  // step as far as other users can tell.
  ctl_->SetExclusive(true);
  ctl_->Open();
  ctl_->First();
  // A new company's empty counter table gets its row on first use.
  if (ctl_->Eof())
    ctl_->Append();
  else
    ctl_->Edit();
}

TItemCounter::~TItemCounter() {
  try {
    if (ctl_->Active()) {
      // Drops an edit that never reached Post, so a take that failed halfway leaves the stored
      // counters as they were.
      if (ctl_->State() != dsBrowse) ctl_->Cancel();
      ctl_->FlushBuffers();
      ctl_->Close();
    }
  } catch (...) {
    // a destructor must not throw; the row was posted already or not at all
  }
}

TField* TItemCounter::Field(const char* name) const {
  return ctl_->FieldByName(name);
}

int32_t TItemCounter::Value(const TField* f) {
  return f->IsNull() ? 0 : f->AsInteger();
}

// An empty counter returns 10000 and sets the field to 10001; a counter of 10500 returns 10500 and
// sets 10501. The advance is stored only when the caller posts.
int32_t TItemCounter::NextID() const {
  TField* next = Field("NextItemID");
  const int32_t id = StartItemID(Value(next));
  next->SetAsInteger(id + 1);
  return id;
}

void TItemCounter::Post() const {
  ctl_->Post();
}

void TakeNewItemNumbers(TDataSet& item, const std::string& session_name,
                        const std::string& database_name) {
  TField* item_no = item.FieldByName("ItemNo");
  TField* item_id = item.FieldByName("ItemID");
  // An item that already has a number never enters the loop, so its number and ItemID stay
  // untouched and ItemCtl is not opened.
  for (int attempt = 0; attempt < kItemNumberAttempts && item_no->AsString().empty(); ++attempt) {
    try {
      // Lives for one attempt only, so the table is closed again before the next attempt tries to
      // open it.
      TItemCounter counter(session_name, database_name);
      TField* next_no = counter.Field("NextItemNo");
      // An empty counter gives 1001 and leaves 1002 for the next item. 10000000 is still handed
      // out; the 10000001 stored after it makes the following take restart at 1001.
      const int32_t number = RestartItemNo(TItemCounter::Value(next_no));
      item_no->SetAsString(std::to_string(number));
      next_no->SetAsInteger(number + 1);
      item_id->SetAsInteger(counter.NextID());
      counter.Post();
    } catch (...) {
      // Another user holds the counter; the next attempt follows at once.
    }
  }
}

int32_t TakeNextItemID(const std::string& session_name, const std::string& database_name) {
  TItemCounter counter(session_name, database_name);
  const int32_t id = counter.NextID();
  counter.Post();
  return id;
}

std::optional<TItemCheckFailure> ItemRequiredFailure(const TDataSet& item) {
  using C = TItemControl;
  if (item.FieldByName("ItemNo")->AsString().empty())
    return TItemCheckFailure{C::ItemNo, "Field 'Item no.' must have a value"};
  if (item.FieldByName("ItemDescription")->AsString().empty())
    return TItemCheckFailure{C::Description, "Field 'Description' must have a value"};
  if (Empty(item.FieldByName("ItemTypeID")))
    return TItemCheckFailure{C::ItemType, "Field 'Item Type' must have a value"};
  if (Empty(item.FieldByName("SalesGLAccountID")))
    return TItemCheckFailure{C::SalesAccount, "Field 'Sales GL Account' must have a value"};
  // The two cost accounts go together, both or neither; the failure names the control of the one
  // that is missing.
  const bool cogs = !Empty(item.FieldByName("COGSGLAccountID"));
  const bool inventory = !Empty(item.FieldByName("InventoryGLAccountID"));
  if (inventory && !cogs)
    return TItemCheckFailure{C::COGSAccount,
                             "Field 'Cost of Goods Sold GL Account' must have a value if "
                             "'Inventory GL Account' entered"};
  if (cogs && !inventory)
    return TItemCheckFailure{C::InventoryAccount,
                             "Field 'Inventory GL Account' must have a value if 'Cost of "
                             "Goods Sold GL Account' entered"};
  return std::nullopt;
}

std::optional<TItemCheckFailure> ItemLookupFailure(const TDataSet& item,
                                                   const TItemLookups& lookups) {
  using C = TItemControl;
  const TField* type = item.FieldByName("ItemTypeID");
  if (!Exists(lookups.item_types, "ItemTypeID", type))
    return TItemCheckFailure{C::ItemType, "Item Type no longer exists"};

  // Each prefix builds field names, so "COGS" leads to COGSGLAccountID and COGSSubAccount2ID. Both
  // arrays must keep the same order, which is also the numbering of TItemCheckFailure::account.
  static constexpr const char* kAccounts[] = {"Sales", "COGS", "Inventory"};
  static constexpr C kAccountControls[] = {C::SalesAccount, C::COGSAccount, C::InventoryAccount};
  for (int a = 0; a < 3; ++a) {
    const std::string prefix = kAccounts[a];
    const TField* account = item.FieldByName(prefix + "GLAccountID");
    // Sales is required; the cost pair may both be empty.
    if (a > 0 && Empty(account)) continue;
    if (!Exists(lookups.accounts, "GLAccountID", account))
      return TItemCheckFailure{kAccountControls[a], "GL Account no longer exists"};
    for (int s = 1; s <= 3; ++s) {
      const TField* sub = item.FieldByName(prefix + "SubAccount" + std::to_string(s) + "ID");
      if (sub->IsNull()) continue;
      if (!Exists(lookups.subaccounts[s - 1], "SubAccountID", sub))
        return TItemCheckFailure{C::Subaccount,
                                 "Subaccount " + std::to_string(s) + " no longer exists", a, s};
    }
  }

  // The box's mask keeps the blanks of unused places ("  T"): they name no tax.
  for (const char code : item.FieldByName("TaxCodes")->AsString())
    if (code != ' ' && lookups.taxes->Lookup("TaxCode", std::string(1, code), "TaxCode").IsNull())
      return TItemCheckFailure{
          C::TaxCodes, "Tax Code '" + std::string(1, code) + "' does not exist on any taxes"};

  const Variant stocked = lookups.item_types->Lookup("ItemTypeID", type->Value(), "Inventory");
  const Variant method = lookups.item_types->Lookup("ItemTypeID", type->Value(), "CostingMethod");
  // A null costing method or stocked flag leaves this check off. Only a null cost fails, so an
  // entered 0 passes.
  if (!method.IsNull() && method.AsInteger() == 2 && !stocked.IsNull() && stocked.AsBoolean() &&
      item.FieldByName("StandardCost")->IsNull())
    return TItemCheckFailure{
        C::StandardCost,
        "Field 'Standard Cost' must have a value if Item Type costing method is standard"};
  return std::nullopt;
}

// With base "A = 1" and type 5 the result is "A = 1 AND (ItemTypeID = 5)". The base goes in as it
// stands, so one that contains OR has to bring its own parentheses.
std::string ItemSearchFilter(const std::string& base, int32_t item_type_id) {
  if (item_type_id == 0) return base;
  const std::string type = std::to_string(item_type_id);
  return base.empty() ? "ItemTypeID = " + type : base + " AND (ItemTypeID = " + type + ")";
}

}  // namespace kt7
