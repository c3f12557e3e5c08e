// The inventory tables: items, item types, warehouses, quantities on hand,
// posted stock movements, and receipts and adjustments with their lines.
//
// Constant data only, laid out as the tables are defined: fields in record
// order, indexes in order of definition, the primary index first and
// unnamed. Changing any entry changes the files of every company.
#include "app/common/company_schema.h"

namespace kt7 {
namespace {

using enum TIndexOption;

// Only the number, the description and the sales account are required; the cost of goods and
// inventory accounts may stay empty. Notes is a memo, which makes this the one inventory table for
// which HasBlobFields is true.
constexpr TSchemaField kItemFields[] = {
    {"ItemID", ftInteger, 0, false},
    {"ItemNo", ftString, 20, true},
    {"ItemDescription", ftString, 40, true},
    {"SalesGLAccountID", ftInteger, 0, true},
    {"SalesSubAccount1ID", ftInteger, 0, false},
    {"SalesSubAccount2ID", ftInteger, 0, false},
    {"SalesSubAccount3ID", ftInteger, 0, false},
    {"COGSGLAccountID", ftInteger, 0, false},
    {"COGSSubAccount1ID", ftInteger, 0, false},
    {"COGSSubAccount2ID", ftInteger, 0, false},
    {"COGSSubAccount3ID", ftInteger, 0, false},
    {"InventoryGLAccountID", ftInteger, 0, false},
    {"InventorySubAccount1ID", ftInteger, 0, false},
    {"InventorySubAccount2ID", ftInteger, 0, false},
    {"InventorySubAccount3ID", ftInteger, 0, false},
    {"TaxCodes", ftString, 3, false},
    {"UnitPrice", ftCurrency, 0, false},
    {"WgtAvgCost", ftCurrency, 0, false},
    {"StandardCost", ftCurrency, 0, false},
    {"Suspended", ftBoolean, 0, false},
    {"Notes", ftMemo, 0, false},
    {"ItemTypeID", ftInteger, 0, false},
};
// Descriptions are unique ignoring case, item numbers only as typed: "Bolt" and "BOLT" cannot both
// be descriptions, while "ab1" and "AB1" can both be item numbers. The description index is named
// ItemDescription1, not after its field, so FindIndex("ItemDescription") returns nullptr.
constexpr TSchemaIndex kItemIndexes[] = {
    {"", "ItemID", {ixPrimary, ixUnique}},
    {"ItemDescription1", "ItemDescription", {ixUnique, ixCaseInsensitive}},
    {"ItemTypeID", "ItemTypeID", {}},
    {"InventoryGLAccountID", "InventoryGLAccountID", {}},
    {"InventorySubAccount1ID", "InventorySubAccount1ID", {}},
    {"InventorySubAccount2ID", "InventorySubAccount2ID", {}},
    {"InventorySubAccount3ID", "InventorySubAccount3ID", {}},
    {"COGSGLAccountID", "COGSGLAccountID", {}},
    {"COGSSubAccount1ID", "COGSSubAccount1ID", {}},
    {"COGSSubAccount2ID", "COGSSubAccount2ID", {}},
    {"COGSSubAccount3ID", "COGSSubAccount3ID", {}},
    {"SalesGLAccountID", "SalesGLAccountID", {}},
    {"SalesSubAccount1ID", "SalesSubAccount1ID", {}},
    {"SalesSubAccount2ID", "SalesSubAccount2ID", {}},
    {"SalesSubAccount3ID", "SalesSubAccount3ID", {}},
    {"ItemNo", "ItemNo", {ixUnique}},
};

constexpr TSchemaField kItemTypeFields[] = {
    {"ItemTypeID", ftInteger, 0, false},
    {"TypeName", ftString, 40, false},
    {"Inventory", ftBoolean, 0, false},
    {"CostingMethod", ftSmallint, 0, false},
};
// Two types whose names differ only in case are refused as duplicates.
constexpr TSchemaIndex kItemTypeIndexes[] = {
    {"", "ItemTypeID", {ixPrimary, ixUnique}},
    {"TypeName1", "TypeName", {ixUnique, ixCaseInsensitive}},
};

constexpr TSchemaField kWarehseFields[] = {
    {"WarehouseID", ftInteger, 0, false},
    {"WarehouseName", ftString, 20, false},
};
constexpr TSchemaIndex kWarehseIndexes[] = {
    {"", "WarehouseID", {ixPrimary, ixUnique}},
    {"WarehouseName1", "WarehouseName", {ixUnique, ixCaseInsensitive}},
};

// One row holds one item's quantity in one warehouse. There is no cost here; the cost columns are
// in Item and on the movements.
constexpr TSchemaField kIBalanceFields[] = {
    {"ItemID", ftInteger, 0, false},
    {"WarehouseID", ftInteger, 0, false},
    {"QtyOnHand", ftFloat, 0, false},
};
// Item 5 may have a row for warehouse 1 and another for warehouse 2, but not two for warehouse 1.
// The key starts with the item, so finding all items of one warehouse needs the separate
// WarehouseID index.
constexpr TSchemaIndex kIBalanceIndexes[] = {
    {"", "ItemID;WarehouseID", {ixPrimary, ixUnique}},
    {"ItemID", "ItemID", {}},
    {"WarehouseID", "WarehouseID", {}},
};

// TransType is a number here, while GLHist and JV hold a three-character string under the same
// name, so values cannot be carried across as they are. The last three columns link a movement to
// a receipt, an adjustment or a receivable invoice; none is required.
constexpr TSchemaField kIHistFields[] = {
    {"IHistID", ftAutoInc, 0, false},     {"ItemID", ftInteger, 0, false},
    {"WarehouseID", ftInteger, 0, false}, {"GLYear", ftSmallint, 0, false},
    {"GLPeriod", ftSmallint, 0, false},   {"TransType", ftSmallint, 0, false},
    {"TransDate", ftDate, 0, false},      {"Quantity", ftFloat, 0, false},
    {"UnitCost", ftCurrency, 0, false},   {"TransDescription", ftString, 50, false},
    {"ReceiptID", ftInteger, 0, false},   {"AdjustmentID", ftInteger, 0, false},
    {"ARInvoiceID", ftInteger, 0, false},
};
// Two item indexes are needed because the warehouse stands before the year in the second: there an
// item's movements run in period order only within one warehouse, in the first across all of them.
// In PeriodDateDESC the closing IHistID settles the order of movements with the same date, the
// later number first.
constexpr TSchemaIndex kIHistIndexes[] = {
    {"", "IHistID", {ixPrimary, ixUnique}},
    {"ItemIDPeriodDate", "ItemID;GLYear;GLPeriod;TransDate", {}},
    {"ItemIDWhseIDPeriodDate", "ItemID;WarehouseID;GLYear;GLPeriod;TransDate", {}},
    {"PeriodDateDESC", "GLYear;GLPeriod;TransDate;IHistID", {ixDescending}},
    {"GLPeriod", "GLPeriod", {}},
    {"GLYear", "GLYear", {}},
    {"ItemID", "ItemID", {}},
    {"WarehouseID", "WarehouseID", {}},
    {"TransType", "TransType", {}},
};

// ReceiptNo is text, so it sorts character by character: "10" comes before "9".
constexpr TSchemaField kIReceiptFields[] = {
    {"ReceiptID", ftInteger, 0, false}, {"ReceiptNo", ftString, 10, false},
    {"GLYear", ftSmallint, 0, false},   {"GLPeriod", ftSmallint, 0, false},
    {"ReceiptDate", ftDate, 0, false},  {"PurchaseOrderNo", ftString, 10, false},
    {"VendorID", ftInteger, 0, false},  {"WarehouseID", ftInteger, 0, false},
    {"Posted", ftBoolean, 0, false},
};
// Every field of PeriodDateDESC runs downwards, so period 2 of a year precedes period 1, which
// precedes period 12 of the year before. The ReceiptNo index is not unique: the engine accepts a
// repeated number, and only ReceiptID identifies a receipt.
constexpr TSchemaIndex kIReceiptIndexes[] = {
    {"", "ReceiptID", {ixPrimary, ixUnique}},
    {"PeriodDateDESC", "GLYear;GLPeriod;ReceiptDate;ReceiptNo", {ixDescending}},
    {"ReceiptNo", "ReceiptNo", {}},
    {"WarehouseID", "WarehouseID", {}},
    {"Posted", "Posted", {}},
};

// Seq is a plain integer, not ftAutoInc, so whoever writes a line must supply it.
constexpr TSchemaField kIRecDetFields[] = {
    {"ReceiptID", ftInteger, 0, false}, {"Seq", ftInteger, 0, false},
    {"ItemID", ftInteger, 0, false},    {"QtyReceived", ftFloat, 0, false},
    {"UnitCost", ftCurrency, 0, false},
};
// With ReceiptID first, a receipt's lines lie together in Seq order, and a second line with the
// same Seq is refused.
constexpr TSchemaIndex kIRecDetIndexes[] = {
    {"", "ReceiptID;Seq", {ixPrimary, ixUnique}},
    {"ItemID", "ItemID", {}},
};

// An adjustment has no document number besides AdjustmentID, which is why the descending index
// below ends with that field.
constexpr TSchemaField kIAdjustFields[] = {
    {"AdjustmentID", ftInteger, 0, false},   {"GLYear", ftSmallint, 0, false},
    {"GLPeriod", ftSmallint, 0, false},      {"AdjDate", ftDate, 0, false},
    {"AdjDescription", ftString, 50, false}, {"WarehouseID", ftInteger, 0, false},
    {"Posted", ftBoolean, 0, false},
};
constexpr TSchemaIndex kIAdjustIndexes[] = {
    {"", "AdjustmentID", {ixPrimary, ixUnique}},
    {"PeriodDateDESC", "GLYear;GLPeriod;AdjDate;AdjustmentID", {ixDescending}},
    {"WarehouseID", "WarehouseID", {}},
    {"Posted", "Posted", {}},
};

// Unlike receipt lines, adjustment lines carry no UnitCost.
constexpr TSchemaField kIAdjDetFields[] = {
    {"AdjustmentID", ftInteger, 0, false},
    {"Seq", ftInteger, 0, false},
    {"ItemID", ftInteger, 0, false},
    {"Quantity", ftFloat, 0, false},
};
constexpr TSchemaIndex kIAdjDetIndexes[] = {
    {"", "AdjustmentID;Seq", {ixPrimary, ixUnique}},
    {"ItemID", "ItemID", {}},
};

// The order here does not matter to callers of CompanyTables(), which sorts by name ignoring case:
// IAdjDet comes before IAdjust there. A table left out of this list is neither created nor found
// by FindCompanyTable, even if its arrays exist.
constexpr TTableDef kInventoryTables[] = {
    {"Item", kItemFields, kItemIndexes},          {"ItemType", kItemTypeFields, kItemTypeIndexes},
    {"Warehse", kWarehseFields, kWarehseIndexes}, {"IBalance", kIBalanceFields, kIBalanceIndexes},
    {"IHist", kIHistFields, kIHistIndexes},       {"IReceipt", kIReceiptFields, kIReceiptIndexes},
    {"IRecDet", kIRecDetFields, kIRecDetIndexes}, {"IAdjust", kIAdjustFields, kIAdjustIndexes},
    {"IAdjDet", kIAdjDetFields, kIAdjDetIndexes},
};

}  // namespace

std::span<const TTableDef> InventoryCompanyTables() {
  return kInventoryTables;
}

}  // namespace kt7
