// The small lists of the sample company (salesmen, task types, taxes, item
// types, vendor types, warehouses) and four of its counter tables. Only the
// taxes differ by variant. Identifier 2 of the salesmen and task types is
// not used: the sample keeps the gaps a company gets by deleting.
#include "app/sampledata/sample_rows.h"

namespace kt7 {

std::vector<TSampleRow> SalesmanRows(const TSampleContext&) {
  // SalesmanID, LastName, FirstName, JobTitle, BusinessPhone,
  // BusinessPhoneExt, BusinessPhone2, BusinessPhone2Ext, HomePhone, Fax,
  // Cellular, Pager, EMail, Notes.
  return {
      {1, "House Account", kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull,
       kNull, ""},
      {3, "Ashgrove", "Melinda", "Eastern Sales Manager", "1 (416) 555-0162", kNull, kNull, kNull,
       kNull, kNull, kNull, kNull, "m.ashgrove@example.com", ""},
      {4, kSalesman4LastName, kSalesman4FirstName, "Western Sales Manager", kSalesman4Phone, kNull,
       kNull, kNull, kNull, kNull, kNull, kNull, "r.quillfeather@example.com", ""},
  };
}

std::vector<TSampleRow> TaskTypeRows(const TSampleContext&) {
  // TaskTypeID, TypeName, Rate, SalesGLAccountID (4000), TaxCodes.
  return {
      {1, "Research", Currency::FromInt(95), 34, "G"},
      {3, "Testing", Currency::FromInt(75), 34, "G"},
      {4, "Design", Currency::FromInt(95), 34, "G"},
      {5, "Production", Currency::FromInt(75), 34, "G"},
  };
}

std::vector<TSampleRow> TaxRows(const TSampleContext& c) {
  // TaxID, TaxName, Rate (percent), TaxCode, TaxDescription,
  // TaxGLAccountID (2040, 2041, 2042).
  return {
      {1, c.Pick("GST", "Tax1"), 7.0, "G", c.Pick("GST", "Tax1 (GST)"), 19},
      {2, c.Pick("PST", "Tax2"), 7.0, "P", c.Pick("PST", "Tax2"), 20},
      {3, c.Pick("HST", "Tax3"), 15.0, "H", c.Pick("HST", "Tax3"), 21},
  };
}

std::vector<TSampleRow> ItemTypeRows(const TSampleContext&) {
  // ItemTypeID, TypeName, Inventory, CostingMethod (1: weighted average;
  // none for types that are not stocked).
  return {
      {1, "Widgets", true, int16_t{1}},  {2, "Sprockets", true, int16_t{1}},
      {3, "Sundry items", false, kNull}, {4, "Brackets", true, int16_t{1}},
      {5, "Labor", false, kNull},
  };
}

std::vector<TSampleRow> VendTypeRows(const TSampleContext&) {
  return {{1, "Admin"}, {2, "Inventory"}, {3, "Shipping"}};
}

std::vector<TSampleRow> WarehseRows(const TSampleContext&) {
  return {{1, "Our Warehouse"}, {2, "United Storage"}};
}

// Each counter lies above every key of its kind in the sample rows, so the
// first document a user enters takes a fresh key.

std::vector<TSampleRow> ItemCtlRows(const TSampleContext&) {
  // NextItemNo, NextItemID, NextInvAdjustmentID, NextInvReceiptID,
  // NextInvReceiptNo.
  return {{1018, 10004, 4, 3, 1003}};
}

std::vector<TSampleRow> JobCtlRows(const TSampleContext&) {
  return {{126, 263}};  // NextJobID, NextTaskID
}

std::vector<TSampleRow> JVCtlRows(const TSampleContext&) {
  return {{34, 1035}};  // NextJVID, NextJVNumber
}

std::vector<TSampleRow> VendCtlRows(const TSampleContext&) {
  return {{1011, 10010}};  // NextVendorNo, NextVendorID
}

}  // namespace kt7
