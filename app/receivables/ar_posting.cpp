// The receivable invoice posting run (see ar_posting.h). Relies on the
// batch posting pattern for the counter and the locks, on the database
// component's transaction for the all-or-nothing of each invoice, and on
// the inventory module's stock-movement routine for the stock rows.
#include "app/receivables/ar_posting.h"

#include <array>

#include "app/common/company_tables.h"
#include "app/common/field_reads.h"
#include "app/common/stock_movement.h"
#include "app/receivables/ar_money.h"
#include "app/shell/currency_convert.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "platform/data/field_cache.h"

namespace kt7 {
namespace {

const std::vector<std::string> kPostingTables = {"ARInv.DAT", "ARInvDet.DAT", "CBalance.DAT",
                                                 "JV.DAT",    "JVDet.DAT",    "JVCtl.DAT",
                                                 "IHist.DAT", "IBalance.DAT"};

int32_t IntOf(const TDataSet& row, const char* name) {
  return IntOrZero(row.FieldByName(name));
}

// An empty field stays empty (Null); a value is kept as it is.
Variant KeyOf(const TDataSet& row, const std::string& name) {
  const TField* f = row.FieldByName(name);
  if (IsPlainInteger(f)) {
    int32_t v = 0;
    return f->GetData(&v) ? Variant(v) : Variant();
  }
  return f->IsNull() ? Variant() : Variant(f->AsInteger());
}

// A posting key read from the fields <prefix>GLAccountID and
// <prefix>SubAccount1ID..3ID.
TJVLine KeyLine(const TDataSet& row, const std::string& prefix) {
  TJVLine line;
  line.GLAccountID = KeyOf(row, prefix + "GLAccountID");
  line.SubAccount1ID = KeyOf(row, prefix + "SubAccount1ID");
  line.SubAccount2ID = KeyOf(row, prefix + "SubAccount2ID");
  line.SubAccount3ID = KeyOf(row, prefix + "SubAccount3ID");
  return line;
}

int32_t IntOf(const TField* f) {
  return IntOrZero(f);
}

Currency MoneyOf(const TField* f) {
  return CurrencyOrZero(f);
}

// The fields the run reads and writes on every invoice, found once per
// field list (see field_cache.h), each still looked up first where it was.
enum TInvoiceField : size_t {
  ifPosted,
  ifPrinted,
  ifCurrencyID,
  ifCustomerID,
  ifInvoiceNo,
  ifInvoiceAmount,
  ifGLYear,
  ifGLPeriod,
  ifWarehouseID,
  ifInvoiceDate,
  ifTax1ID,
  ifTax2ID,
  ifExchangeRate,
  ifCount
};
constexpr std::array<const char*, ifCount> kInvoiceFieldNames = {
    "Posted",   "Printed",     "CurrencyID",  "CustomerID", "InvoiceNo", "InvoiceAmount", "GLYear",
    "GLPeriod", "WarehouseID", "InvoiceDate", "Tax1ID",     "Tax2ID",    "ExchangeRate"};

enum TLineField : size_t { lnUnitCost, lnQuantity, lnTaskID, lnItemID, lnUnitPrice, lnInvoiceID };
constexpr std::array<const char*, 6> kLineFieldNames = {"UnitCost", "Quantity",  "TaskID",
                                                        "ItemID",   "UnitPrice", "ARInvoiceID"};

enum TBalanceField : size_t { bfBalance, bfCustomerID };
constexpr std::array<const char*, 2> kBalanceFieldNames = {"Balance", "CustomerID"};

thread_local TFieldCache<kInvoiceFieldNames.size()> invoice_fields(kInvoiceFieldNames);
thread_local TFieldCache<kLineFieldNames.size()> line_fields(kLineFieldNames);
thread_local TFieldCache<kBalanceFieldNames.size()> balance_fields(kBalanceFieldNames);

TJVLine AccountLine(const Variant& account, Currency amount) {
  TJVLine line;
  line.GLAccountID = account;
  line.GLAmount = amount;
  return line;
}

}  // namespace

struct TARInvoicePostingRun::TCurrencyInfo {
  double Rate = 0;
  Variant ARAccount, ExchangeAccount;
  std::string Name;
};

struct TARInvoicePostingRun::TItemInfo {
  TJVLine Sales, COGS, Inventory;  // posting keys, amounts unset
  bool Stocked = false;
  Variant UnitCost;  // the cost a sale uses (empty: none)
};

TARInvoicePostingRun::TARInvoicePostingRun(const std::string& session_name,
                                           const std::string& database_name)
    : session_name_(session_name),
      database_name_(database_name),
      owner_(std::make_unique<TComponent>()),
      batch_(session_name, database_name),
      query_(new TMOVARIQuery(owner_.get())) {
  auto table = [&](const char* name) {
    return NewCompanyTable(owner_.get(), name, session_name, database_name);
  };
  inv_ = table("ARInv");
  det_ = table("ARInvDet");
  cbal_ = table("CBalance");
  jv_ = table("JV");
  jvdet_ = table("JVDet");
  hist_ = table("IHist");
  ibal_ = table("IBalance");
  currency_ = table("Currency");
  tax_ = table("Tax");
  item_ = table("Item");
  item_type_ = table("ItemType");
  task_ = table("Task");
  task_type_ = table("TaskType");
  for (TMOVARITable* t : {currency_, tax_, item_, item_type_, task_, task_type_})
    t->SetReadOnly(true);
  query_->SetName("qryARInv");
  query_->SetSessionName(session_name);
  query_->SetDatabaseName(database_name);
  query_->SQL().SetText(kARInvoicesToPostSQL);
  query_->Open();
  for (query_->First(); !query_->Eof(); query_->Next()) ++waiting_count_;
  query_->Close();
}

TARInvoicePostingRun::~TARInvoicePostingRun() {
  batch_.End();
  for (TMOVARITable* t : {currency_, tax_, item_, item_type_, task_, task_type_}) {
    try {
      t->Close();
    } catch (...) {
      // read-only lookups: nothing to lose
    }
  }
}

void TARInvoicePostingRun::SetEditError(TDataSetErrorEvent handler) {
  inv_->OnEditError = std::move(handler);
}

void TARInvoicePostingRun::Lock(const TLockRetryQuestion& retry) {
  batch_.OpenJVCounter(retry);
  batch_.Lock(*inv_, TableLockRefusedMessage("Invoices"), retry);
  batch_.Lock(*cbal_, TableLockRefusedMessage("Customer Balance"), retry);
  batch_.Lock(*ibal_, TableLockRefusedMessage("Item Balance"), retry);
}

TARPostResult TARInvoicePostingRun::Post(const std::function<void(int done, int total)>& progress) {
  TARPostResult result;
  try {
    for (TMOVARITable* t : {jv_, jvdet_, det_, hist_}) {
      batch_.Track(*t);
      t->Open();
    }
    for (TMOVARITable* t : {currency_, tax_, item_, item_type_, task_, task_type_}) t->Open();
    // Selected again under the locks: the count shown may be stale.
    std::vector<int32_t> ids;
    query_->Open();
    for (query_->First(); !query_->Eof(); query_->Next())
      ids.push_back(IntOf(*query_, "ARInvoiceID"));
    query_->Close();
    int done = 0;
    for (int32_t id : ids) {
      CountPostOutcome(PostInvoice(id, result), result.Posted, result.Skipped);
      if (progress) progress(++done, static_cast<int>(ids.size()));
    }
  } catch (...) {
    batch_.End();
    throw;
  }
  batch_.End();
  return result;
}

const TARInvoicePostingRun::TCurrencyInfo& TARInvoicePostingRun::CurrencyOf(int32_t id) {
  auto& slot = currencies_[id];
  if (!slot) {
    slot = std::make_unique<TCurrencyInfo>();
    if (currency_->FindKey({id})) {
      const TField* rate = currency_->FieldByName("ExchangeRate");
      slot->Rate = rate->IsNull() ? 0 : rate->AsFloat();
      slot->ARAccount = KeyOf(*currency_, "ARGLAccountID");
      slot->ExchangeAccount = KeyOf(*currency_, "GainLossExchangeGLAccntID");
      slot->Name = currency_->FieldByName("CurrencyName")->AsString();
    }
  }
  return *slot;
}

const TARInvoicePostingRun::TItemInfo* TARInvoicePostingRun::ItemOf(int32_t id) {
  // An item missing from the table is remembered as missing too, so that
  // each line naming it does not search again.
  if (auto found = items_.find(id); found != items_.end()) return found->second.get();
  std::unique_ptr<TItemInfo> info;
  if (item_->FindKey({id})) {
    info = std::make_unique<TItemInfo>();
    info->Sales = KeyLine(*item_, "Sales");
    info->COGS = KeyLine(*item_, "COGS");
    info->Inventory = KeyLine(*item_, "Inventory");
    std::optional<int> method;
    if (item_type_->FindKey({IntOf(*item_, "ItemTypeID")})) {
      const TField* stocked = item_type_->FieldByName("Inventory");
      info->Stocked = !stocked->IsNull() && stocked->AsBoolean();
      const TField* m = item_type_->FieldByName("CostingMethod");
      if (!m->IsNull()) method = m->AsInteger();
    }
    // Method 1 is weighted average; any other uses the standard cost.
    const TField* cost = item_->FieldByName(method == 1 ? "WgtAvgCost" : "StandardCost");
    if (!cost->IsNull()) info->UnitCost = Variant(cost->AsCurrency());
  }
  return items_.emplace(id, std::move(info)).first->second.get();
}

Variant TARInvoicePostingRun::TaskSalesAccount(int32_t task_id) {
  auto found = task_accounts_.find(task_id);
  if (found != task_accounts_.end()) return found->second;
  Variant account;
  if (task_->FindKey({task_id}) && task_type_->FindKey({IntOf(*task_, "TaskTypeID")}))
    account = KeyOf(*task_type_, "SalesGLAccountID");
  task_accounts_.emplace(task_id, account);
  return account;
}

Variant TARInvoicePostingRun::TaxAccount(int32_t tax_id) {
  auto found = tax_accounts_.find(tax_id);
  if (found != tax_accounts_.end()) return found->second;
  Variant account;
  if (tax_id != 0 && tax_->FindKey({tax_id})) account = KeyOf(*tax_, "TaxGLAccountID");
  tax_accounts_.emplace(tax_id, account);
  return account;
}

TPostOutcome TARInvoicePostingRun::PostInvoice(int32_t invoice_id, TARPostResult& result) {
  TMOVARIDatabase* database = inv_->Database();
  // Everything the invoice wrote goes back.
  auto undo = [&] {
    for (TMOVARITable* t : {inv_, det_, cbal_, jv_, jvdet_, hist_, ibal_})
      if (t->Active() && t->State() != dsBrowse) t->Cancel();
    if (database->InTransaction()) database->Rollback();
    for (TMOVARITable* t : {inv_, det_, cbal_, jv_, jvdet_, hist_, ibal_})
      if (t->Active()) t->Refresh();
  };
  database->StartTransaction(&kPostingTables);
  try {
    // Locked and re-read: another user's run may have posted it since the
    // selection, or the invoice may be gone or no longer printed.
    if (!inv_->FindKeyAndEdit({invoice_id})) {
      database->Rollback();
      return TPostOutcome::kSkipped;
    }
    TFieldCache<kInvoiceFieldNames.size()>& h = invoice_fields;
    const TField* posted = h.Get(*inv_, ifPosted);
    const TField* printed = h.Get(*inv_, ifPrinted);
    if ((!posted->IsNull() && posted->AsBoolean()) || printed->IsNull() || !printed->AsBoolean()) {
      inv_->Cancel();
      database->Rollback();
      return TPostOutcome::kSkipped;
    }
    const TCurrencyInfo& currency = CurrencyOf(IntOf(h.Get(*inv_, ifCurrencyID)));
    const double rate = currency.Rate;
    const int32_t customer = IntOf(h.Get(*inv_, ifCustomerID));
    const std::string invoice_no = h.Get(*inv_, ifInvoiceNo)->AsString();
    const Currency amount = MoneyOf(h.Get(*inv_, ifInvoiceAmount));
    const int year = IntOf(h.Get(*inv_, ifGLYear));
    const int period = IntOf(h.Get(*inv_, ifGLPeriod));
    const int32_t warehouse = IntOf(h.Get(*inv_, ifWarehouseID));
    const TField* date = h.Get(*inv_, ifInvoiceDate);
    const TDateTime invoice_date = date->IsNull() ? 0 : date->AsDateTime();
    const TInvoiceTaxes taxes = ReadInvoiceTaxes(*inv_);
    const Variant tax1_account = TaxAccount(IntOf(h.Get(*inv_, ifTax1ID)));
    const Variant tax2_account = TaxAccount(IntOf(h.Get(*inv_, ifTax2ID)));
    h.Get(*inv_, ifPosted)->SetAsBoolean(true);
    h.Get(*inv_, ifExchangeRate)->SetAsFloat(rate);
    inv_->PostWithoutWaiting();
    if (OnStep) OnStep(invoice_id, "posted");

    TFieldCache<kBalanceFieldNames.size()>& b = balance_fields;
    if (cbal_->FindKeyAndEdit({customer})) {
      TField* balance = b.Get(*cbal_, bfBalance);
      balance->SetAsCurrency(MoneyOf(balance) + amount);
    } else {
      cbal_->Append();
      b.Get(*cbal_, bfCustomerID)->SetAsInteger(customer);
      b.Get(*cbal_, bfBalance)->SetAsCurrency(amount);
    }
    cbal_->PostWithoutWaiting();
    if (OnStep) OnStep(invoice_id, "balance");

    TWaitingJV voucher;
    voucher.GLYear = year;
    voucher.GLPeriod = period;
    voucher.TransDate = ClockToday();
    voucher.Source = "AR";
    voucher.TransType = "Inv";
    voucher.TransDescription = "AR Invoice " + invoice_no;
    voucher.CustomerID = Variant(customer);
    voucher.ARInvoiceID = Variant(invoice_id);
    // Room for a few lines with their cost pair, the taxes, the receivable
    // and the exchange line: a line is large, and growing the list moves
    // every line already in it.
    voucher.Lines.reserve(16);
    Currency exchange;
    // A domestic amount credited to `line`, its conversion difference kept.
    auto credit = [&](TJVLine line, Currency foreign) {
      line.GLAmount = ConvertToDomestic(-foreign, rate);
      exchange += -line.GLAmount - foreign;
      voucher.Lines.push_back(std::move(line));
    };

    std::vector<TStockMovement> moves;
    TFieldCache<kLineFieldNames.size()>& l = line_fields;
    auto line_int = [&](size_t index) { return IntOf(l.Get(*det_, index)); };
    TField* unit_cost_field = l.Get(*det_, lnUnitCost);
    // The invoice's lines are the rows from the first at or after
    // (invoice_id) up to the first of another invoice: what a range on it
    // holds, in the same order, without setting one up and cancelling it.
    det_->FindNearest({invoice_id});
    const TField* line_invoice = l.Get(*det_, lnInvoiceID);
    for (; !det_->Eof(); det_->Next()) {
      if (!HoldsInteger(line_invoice, invoice_id)) break;
      const TField* qty_field = l.Get(*det_, lnQuantity);
      const double quantity = qty_field->IsNull() ? 0 : qty_field->AsFloat();
      const int32_t task = line_int(lnTaskID);
      // A line without an item (a task or a plain line) has none, even
      // where an item numbered 0 exists.
      const TField* item_id = l.Get(*det_, lnItemID);
      const TItemInfo* item = item_id->IsNull() ? nullptr : ItemOf(item_id->AsInteger());
      TJVLine sales;
      if (task > 0)
        sales.GLAccountID = TaskSalesAccount(task);
      else if (item != nullptr)
        sales = item->Sales;
      const TField* price = l.Get(*det_, lnUnitPrice);
      credit(sales, ExtendedAmount(quantity, CurrencyOrZero(price)));
      if (item == nullptr || !item->Stocked) continue;

      const Currency unit_cost =
          item->UnitCost.IsClear() ? Currency() : item->UnitCost.AsCurrency();
      const Currency cost = ExtendedAmount(quantity, unit_cost);
      if (!item->COGS.GLAccountID.IsClear() && !item->Inventory.GLAccountID.IsClear() &&
          cost != Currency()) {
        TJVLine cogs = item->COGS, stock = item->Inventory;
        cogs.GLAmount = cost;
        stock.GLAmount = -cost;
        voucher.Lines.push_back(std::move(cogs));
        voucher.Lines.push_back(std::move(stock));
      }
      // A line costed already at this figure is left as it is: the edit
      // would write the same row.
      const bool costed = item->UnitCost.IsClear() ? unit_cost_field->IsNull()
                                                   : !unit_cost_field->IsNull() &&
                                                         unit_cost_field->AsCurrency() == unit_cost;
      if (!costed) {
        det_->Edit();
        if (item->UnitCost.IsClear())
          unit_cost_field->Clear();
        else
          unit_cost_field->SetAsCurrency(unit_cost);
        det_->Post();
      }

      TStockMovement& move = moves.emplace_back();
      move.ItemID = line_int(lnItemID);
      move.WarehouseID = warehouse;
      move.GLYear = year;
      move.GLPeriod = period;
      move.TransType = ttSale;
      move.TransDate = invoice_date;
      move.Quantity = quantity;
      move.TransDescription = "AR Invoice: " + invoice_no;
      move.SourceID = invoice_id;
    }

    const Currency tax1 = taxes.Tax1(), tax2 = taxes.Tax2();
    if (tax1 != Currency()) credit(AccountLine(tax1_account, Currency()), tax1);
    if (tax2 != Currency()) credit(AccountLine(tax2_account, Currency()), tax2);
    voucher.Lines.push_back(AccountLine(currency.ARAccount, amount));
    if (exchange != Currency()) {
      // The difference is known only once every line is converted; an
      // invoice whose voucher cannot carry it goes back whole.
      if (currency.ExchangeAccount.IsClear() || currency.ExchangeAccount.AsInteger() == 0) {
        result.Refusals.push_back(
            PostRefusal("invoice", invoice_no, NoExchangeAccountReason(currency.Name)));
        undo();
        return TPostOutcome::kRefused;
      }
      voucher.Lines.push_back(AccountLine(currency.ExchangeAccount, exchange));
    }
    for (const TJVLine& line : voucher.Lines)
      if (line.GLAmount > Currency()) voucher.JVAmount += line.GLAmount;
    WriteWaitingJV(*batch_.JVCounter(), *jv_, *jvdet_, voucher);
    if (OnStep) OnStep(invoice_id, "voucher");

    for (const TStockMovement& move : moves) PostStockMovement(*hist_, *ibal_, move);
    if (OnStep) OnStep(invoice_id, "stock");
    database->Commit(true);
    return TPostOutcome::kPosted;
  } catch (...) {
    undo();
    throw;
  }
}

}  // namespace kt7
