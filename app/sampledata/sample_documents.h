// The sample's documents as data that more than one table is made from:
// the receivable invoices give their own rows, the stock history and the
// sales vouchers; the receipts give their lines, the history and the
// purchase vouchers. Keeping one copy means an invoice, its stock movement
// and its voucher cannot disagree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/sampledata/sample_fill.h"

namespace kt7 {

// One receivable invoice line. Quantities are given in hundredths so that
// amounts come out exact.
struct TSampleSaleLine {
  int32_t Seq;
  int32_t QtyHundredths;
  int32_t ItemId;
  int64_t PriceCents;
  const char* Description;  // null: the item's own

  double Quantity() const { return QtyHundredths / 100.0; }
  Currency UnitPrice() const { return Cents(PriceCents); }
};

// Which of the two sales taxes an invoice charges.
enum class TSampleTaxes { Both, FirstOnly, None };

// One receivable invoice; its identifier is its place in the list and its
// number 10251 onwards.
struct TSampleSale {
  int32_t CustomerId;
  int32_t WarehouseId;
  const char* Description;  // null: none
  bool CurrentMonth;        // else last month
  int Day;
  int16_t DiscPC;
  int16_t DiscDays;
  int16_t NetDays;
  const char* PurchaseOrderNo;  // null: none
  int32_t CurrencyId;
  double ExchangeRate;  // 0: home currency
  TSampleTaxes Taxes;
  std::span<const TSampleSaleLine> Lines;
};

inline constexpr int32_t kFirstSampleInvoiceNo = 10251;

// The twelve invoices in identifier order.
std::span<const TSampleSale> SampleSales();

// The invoice amount as stored: the lines' total plus each tax charged.
struct TSampleSaleTotals {
  Currency Lines;
  Currency Tax1;
  Currency Tax2;
  Currency Amount() const { return Lines + Tax1 + Tax2; }
};
TSampleSaleTotals SampleSaleTotals(const TSampleSale& sale);

// The date of a document of last month or of the current month.
TDateTime SampleDocumentDate(const TSamplePeriods& periods, bool current_month, int day);

// True for the stocked items 1 to 9: their sales move stock and cost.
bool SampleItemStocked(int32_t item_id);

// The fixed cost of one unit sold of a stocked item: the cost the sales
// vouchers book and the invoice lines carry, as a posting would leave them.
Currency SampleSaleCost(int32_t item_id);

// One line of a stock receipt: item, quantity and unit cost in the
// receipt's currency; the home cost only for a foreign receipt.
struct TSampleReceiptLine {
  int32_t ItemId;
  int32_t Quantity;
  int64_t CostCents;
  int64_t HomeCostCents;
};

// The two receipts of the current month, each with lines for items 1 to 9.
struct TSampleReceipt {
  int32_t Id;
  const char* ReceiptNo;
  const char* PurchaseOrderNo;
  int32_t VendorId;
  int32_t WarehouseId;
  std::span<const TSampleReceiptLine> Lines;
};
std::span<const TSampleReceipt> SampleReceipts();

// One sample journal voucher as its header and lines are written; the
// payable and receivable vouchers are worked out from their invoices.
struct TSampleVoucher {
  struct TLine {
    int32_t Account;
    Currency Amount;  // debit positive
    bool operator==(const TLine&) const = default;
  };
  int32_t Number = 0;
  uint16_t Year = 0;
  uint16_t Period = 0;
  TDateTime Date = 0;
  std::string Source;
  std::string TransType;
  std::string Description;
  int32_t VendorId = -1;  // -1: none
  int32_t APInvoiceId = -1;
  int32_t CustomerId = -1;
  int32_t ARInvoiceId = -1;
  Currency Amount;  // the sum of the debits
  bool AutoReverse = false;
  std::vector<TLine> Lines;
};

// The 34 vouchers in identifier order.
std::vector<TSampleVoucher> SampleVouchers(const TSampleContext& context);

}  // namespace kt7
