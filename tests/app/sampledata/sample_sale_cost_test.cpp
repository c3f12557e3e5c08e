// The sample invoices are posted, so their stocked lines carry the unit
// cost their vouchers booked, and sales history's profit agrees with the
// ledger's cost of sales.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/common/company_schema.h"
#include "app/inventory/sales_rules.h"
#include "app/receivables/ar_money.h"
#include "app/sampledata/sample_documents.h"
#include "app/sampledata/sample_rows.h"
#include "app/sampledata/sample_variant.h"
#include "platform/core/cp1252.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

const Variant& FieldOf(const char* table, const TSampleRow& row, std::string_view name) {
  const TTableDef* def = FindCompanyTable(table);
  for (size_t i = 0; i < def->Fields.size(); ++i)
    if (SameCp1252NoCase(def->Fields[i].Name, name)) return row.at(i);
  ADD_FAILURE() << table << " has no field " << name;
  return kNull;
}

Currency CurrencyOf(const Variant& v) {
  return v.IsClear() ? Currency() : v.AsCurrency();
}

TEST(SampleSaleCostTest, StockedLinesCarryTheCostTheirVoucherBooked) {
  TSampleContext context;
  context.Periods = SamplePeriodsOf(EncodeDate(2027, 1, 15));
  context.Variant = kGenericVariant;
  const auto lines = ARInvDetRows(context);
  ASSERT_EQ(lines.size(), 47u);

  // Per invoice: quantity × stamped unit cost, and the cost of sales that
  // the invoice's voucher debits (account 5000, the only positive lines
  // besides the receivable and exchange lines, which are not 5000).
  std::map<int, Currency> stamped, booked;
  int stocked = 0;
  for (const TSampleRow& row : lines) {
    const int invoice = FieldOf("ARInvDet", row, "ARInvoiceID").AsInteger();
    const int item = FieldOf("ARInvDet", row, "ItemID").AsInteger();
    const Variant& cost = FieldOf("ARInvDet", row, "UnitCost");
    if (!SampleItemStocked(item)) {
      EXPECT_TRUE(cost.IsClear()) << "labour line of invoice " << invoice;
      continue;
    }
    ++stocked;
    ASSERT_FALSE(cost.IsClear()) << "invoice " << invoice << " item " << item;
    EXPECT_GT(cost.AsCurrency(), Currency()) << "invoice " << invoice << " item " << item;
    stamped[invoice] +=
        ExtendedAmount(FieldOf("ARInvDet", row, "Quantity").AsDouble(), cost.AsCurrency());
  }
  EXPECT_EQ(stocked, 40);

  const int32_t cost_of_sales = 38;  // 5000
  for (const TSampleVoucher& v : SampleVouchers(context)) {
    if (v.ARInvoiceId < 0) continue;
    for (const TSampleVoucher::TLine& l : v.Lines)
      if (l.Account == cost_of_sales) booked[v.ARInvoiceId] += l.Amount;
  }
  EXPECT_EQ(booked.size(), 12u);
  for (const auto& [invoice, cost] : booked)
    EXPECT_EQ(stamped[invoice], cost) << "invoice " << 10251 + invoice;
}

// Invoice 10262's third line, 1 × item 6 at 36.75: sales history shows
// 11.25 of profit, not the whole 36.75.
TEST(SampleSaleCostTest, SalesHistoryProfitIsPriceLessCost) {
  TSampleContext context;
  context.Periods = SamplePeriodsOf(EncodeDate(2027, 1, 15));
  context.Variant = kGenericVariant;
  const TSampleRow* found = nullptr;
  const auto lines = ARInvDetRows(context);
  for (const TSampleRow& row : lines)
    if (FieldOf("ARInvDet", row, "ARInvoiceID").AsInteger() == 11 &&
        FieldOf("ARInvDet", row, "Seq").AsInteger() == 3)
      found = &row;
  ASSERT_NE(found, nullptr);
  TSalesHistoryLine line;
  line.Quantity = FieldOf("ARInvDet", *found, "Quantity").AsDouble();
  line.UnitPrice = CurrencyOf(FieldOf("ARInvDet", *found, "UnitPrice"));
  line.UnitCost = CurrencyOf(FieldOf("ARInvDet", *found, "UnitCost"));
  const TSalesHistoryValues values = SalesHistoryValues(line);
  EXPECT_EQ(values.Domestic, Cents(36'75));
  EXPECT_EQ(values.Profit, Cents(11'25));
}

}  // namespace
}  // namespace kt7
