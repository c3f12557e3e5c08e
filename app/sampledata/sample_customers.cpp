// The sample customers with their counters and balances, and the five
// employees the sample jobs and time sheets name. All names, addresses,
// telephone numbers and addresses on the net are made up; numbers use the
// 555-01xx range and the example domains.
#include "app/sampledata/sample_rows.h"

namespace kt7 {
namespace {

// A customer's fields by name; turned into a row in field order below.
struct TSampleCustomer {
  // Customers are built with designated initializers, which C++ accepts only in declaration order,
  // so moving a field here means moving it in each customer that sets it. A field a customer
  // leaves out keeps the default given here.
  int32_t Id = 0;
  // No and Name have no usable default: a customer that left one out would carry a null pointer
  // into its row.
  const char* No = nullptr;
  const char* Name = nullptr;
  // From here on, a Variant that starts as kNull marks a value that may be missing, so an omitted
  // field is stored as null and not as an empty string.
  Variant AddressLine1 = kNull;
  Variant AddressLine2 = kNull;
  Variant City = kNull;
  Variant StateProv = kNull;
  Variant ZipCode = kNull;
  Variant Country = kNull;
  Variant Contact = kNull;
  Variant Phone = kNull;
  Variant Fax = kNull;
  Variant EMail = kNull;
  Variant WebPage = kNull;
  // The two taxes are set separately: the home region's customers have 1 and 2, customer 10001 has
  // only 1, and the two foreign ones have neither.
  Variant Tax1 = kNull;
  Variant Tax2 = kNull;
  // A plain integer, so it can't be null. Customers 10002 and 10017 override it with 2 and 3; the
  // others stay on 1.
  int32_t CurrencyId = 1;
  Variant CreditLimit = kNull;
  Variant DiscPC = kNull;
  Variant DiscDays = kNull;
  // Built from a 16-bit integer, as DiscDays is where it is set. The cash customer has to set
  // kNull explicitly to be without terms.
  Variant NetDays = int16_t{30};
  bool COD = false;
  bool PrintStatement = true;
  bool AllowBackorders = true;
  Variant Salesman = kNull;
  Variant Type = kNull;
  // The ship-to fields don't fall back to the main address: unless a customer sets them, they are
  // stored as null. Only 10004 and 10017 do.
  Variant ShipToName = kNull;
  Variant ShipToAddressLine1 = kNull;
  Variant ShipToAddressLine2 = kNull;
  Variant ShipToCity = kNull;
  Variant ShipToStateProv = kNull;
  Variant ShipToZipCode = kNull;
  Variant ShipToCountry = kNull;
};

// Takes its own copy, so the Variants can be moved out without touching the caller's customer.
TSampleRow RowOf(TSampleCustomer c) {
  // Values are matched to the table's fields by position alone: the 33 struct fields plus six
  // constants give 39 values. Leaving one out or swapping two would put later values into the
  // wrong fields, which is why the constants carry their field names.
  return {
      c.Id,
      c.No,
      c.Name,
      std::move(c.AddressLine1),
      std::move(c.AddressLine2),
      std::move(c.City),
      std::move(c.StateProv),
      std::move(c.ZipCode),
      std::move(c.Country),
      std::move(c.Contact),
      std::move(c.Phone),
      std::move(c.Fax),
      std::move(c.EMail),
      std::move(c.WebPage),
      std::move(c.Tax1),
      std::move(c.Tax2),
      kNull,  // Tax1ExemptionNo
      kNull,  // Tax2ExemptionNo
      kNull,  // TaxNo
      c.CurrencyId,
      std::move(c.CreditLimit),
      std::move(c.DiscPC),
      std::move(c.DiscDays),
      std::move(c.NetDays),
      c.COD,
      false,  // Suspended
      c.PrintStatement,
      c.AllowBackorders,
      std::move(c.Salesman),
      std::move(c.Type),
      "",  // CustomerMessage
      "",  // Notes
      std::move(c.ShipToName),
      std::move(c.ShipToAddressLine1),
      std::move(c.ShipToAddressLine2),
      std::move(c.ShipToCity),
      std::move(c.ShipToStateProv),
      std::move(c.ShipToZipCode),
      std::move(c.ShipToCountry),
  };
}

}  // namespace

std::vector<TSampleRow> CustomerRows(const TSampleContext& c) {
  // Outside Canada a place in the made-up region "ZZ" has no country.
  const Variant home_country = c.Canadian() ? Variant("Canada") : kNull;
  // Shared by the customers of the home region, 10000, 10003 and 10004, and by the ship-to address
  // of 10004, so these stay in step in either variant.
  const char* home_region = c.Pick("BC", "ZZ");
  std::vector<TSampleRow> rows;
  rows.reserve(7);
  rows.push_back(RowOf({
      .Id = 10000,
      .No = "1001",
      .Name = c.Pick("A1 Distributors Canada Ltd.", "A1 Distributors Ltd."),
      .AddressLine1 = "2280 Tidewater Crescent",
      .City = "Richmond",
      .StateProv = home_region,
      .ZipCode = c.Pick("V6X 0Z1", "99502"),
      .Country = home_country,
      .Contact = kSampleContact10000,
      .Phone = "(604) 555-0111",
      .EMail = "gordon@a1dist.example.com",
      .WebPage = "www.a1dist.example.com",
      .Tax1 = 1,
      .Tax2 = 2,
      .Salesman = 1,
      .Type = 1,
  }));
  // The only customer with a credit limit. Its balance in CBalanceRows is 4,128.22, which leaves
  // 871.78 of the 5,000.
  rows.push_back(RowOf({
      .Id = 10001,
      .No = "1002",
      .Name = c.Pick("Canadian Wholesale Ltd.", "Hollis Fenwick Wholesale Ltd."),
      .AddressLine1 = "715 Ridgeline Drive NE",
      .City = c.Pick("Calgary", "Stepford"),
      .StateProv = c.Pick("AB", "AR"),
      .ZipCode = c.Pick("T2P 0Z4", "99610"),
      .Country = home_country,
      .Contact = kSampleContact10001,
      .Phone = "(403) 555-0127",
      .EMail = "bernard@wholesale.example.com",
      .WebPage = "www.wholesale.example.com",
      .Tax1 = 1,
      .CreditLimit = Currency::FromInt(5000),
      .Salesman = 3,
      .Type = 3,
  }));
  // A foreign customer in both variants, so the country is picked here instead of using
  // home_country. It is the only one with discount terms, and NetDays stays at the default 30
  // beside them.
  rows.push_back(RowOf({
      .Id = 10002,
      .No = "1003",
      .Name = c.Pick("American Retailers Inc.", "Znadro Electronik AG"),
      .AddressLine1 = c.Pick("9050 Bellwether Parkway", "Hauptgasse 17"),
      .City = c.Pick("Houston", "Znadro"),
      .StateProv = c.Pick("TX", "AA"),
      .ZipCode = c.Pick("77099", "ZN-4410"),
      .Country = c.Pick("USA", "Znadroland"),
      .Contact = c.Pick(kSampleContact10002, "Jorg Vollmar"),
      .Phone = c.Pick("1 (713) 555-0134", "+99 41 555 0134"),
      .CurrencyId = 2,
      .DiscPC = 2.0,
      .DiscDays = int16_t{10},
      .Salesman = 1,
      .Type = 1,
  }));
  rows.push_back(RowOf({
      .Id = 10003,
      .No = "1004",
      .Name = c.Pick("Canuck Consolidated Ltd.", "Lucky Consolidated Ltd."),
      .AddressLine1 = "33 Fraserview Road",
      .City = c.Pick("Abbotsford", "Samplecity"),
      .StateProv = home_region,
      .ZipCode = c.Pick("V2S 0Z8", "99503"),
      .Country = home_country,
      .Contact = kSampleContact10003,
      .Phone = "(604) 555-0153",
      .Fax = "(604) 555-0154",
      .EMail = "ystrand@consolidated.example.com",
      .WebPage = "www.consolidated.example.com",
      .Tax1 = 1,
      .Tax2 = 2,
      .Salesman = 4,
      .Type = 3,
  }));
  // Picked once because the main and the ship-to address lie in the same town.
  const char* widgets_city = c.Pick("Maple Ridge", "Samplecity");
  rows.push_back(RowOf({
      .Id = 10004,
      .No = "1005",
      .Name = c.Pick("Eskimo Widgets (1867) Ltd.", "Cool Widgets (1867) Ltd."),
      .AddressLine1 = "12 Cedar Hollow Lane",
      .City = widgets_city,
      .StateProv = home_region,
      .ZipCode = c.Pick("V2X 0Z3", "99504"),
      .Country = home_country,
      .Contact = kSampleContact10004,
      .Phone = "(604) 555-0165",
      .EMail = "dwight@widgets.example.com",
      .WebPage = "www.widgets.example.com",
      .Tax1 = 1,
      .Tax2 = 2,
      .Salesman = 3,
      .Type = 1,
      .ShipToName = "Widget Emporium Warehouse",
      .ShipToAddressLine1 = "880 Kiln Road",
      .ShipToCity = widgets_city,
      .ShipToStateProv = home_region,
      .ShipToZipCode = c.Pick("V2X 0Z5", "99505"),
      .ShipToCountry = home_country,
  }));
  // The cash customer: no address, no terms, no salesman, no statement.
  rows.push_back(RowOf({
      .Id = 10005,
      .No = "0",
      .Name = "Miscellaneous Cash",
      .Tax1 = 1,
      .Tax2 = 2,
      .NetDays = kNull,
      .COD = true,
      .PrintStatement = false,
      .AllowBackorders = false,
  }));
  const char* importers_city = c.Pick("London", "Metropolis");
  const char* importers_country = c.Pick("UK", "Foreignland");
  // The Id skips 10006 to 10016, but as with the other numbered customers it is No plus 8999: 1018
  // gives 10017. No state or province is set, so both addresses store null there.
  rows.push_back(RowOf({
      .Id = 10017,
      .No = "1018",
      .Name = c.Pick("British Widget Importers Ltd.", "Foreign Widget Importers Ltd."),
      .AddressLine1 = "41 Kingsbury Mews",
      .AddressLine2 = c.Pick("Chelsea", "Seachel"),
      .City = importers_city,
      .ZipCode = c.Pick("SW3 9ZZ", "FL-7700"),
      .Country = importers_country,
      .Contact = kSampleContact10017,
      .CurrencyId = 3,
      .Salesman = 1,
      .Type = 3,
      .ShipToName =
          c.Pick("British Widget Importers (warehouse)", "Foreign Widget Importers (warehouse)"),
      .ShipToAddressLine1 = "Unit 6, Riverside Trading Estate",
      .ShipToAddressLine2 = c.Pick("Wandsworth", "Worthswand"),
      .ShipToCity = importers_city,
      .ShipToZipCode = c.Pick("SW18 9ZZ", "FL-7710"),
      .ShipToCountry = importers_country,
  }));
  return rows;
}

// One row holding the next free values, each one above the highest used in CustomerRows: 1018
// gives 1019 and 10017 gives 10018. Adding a customer above these means raising both, or the next
// new customer would repeat a number. The cash customer's "0" plays no part.
std::vector<TSampleRow> CustCtlRows(const TSampleContext&) {
  return {{1019, 10018}};  // NextCustomerNo, NextCustomerID
}

// Each key must be an Id from CustomerRows, and an amount must change whenever that customer's
// sample invoices do. The digit separator marks off the cents: 57450'30 is 5,745,030 cents, or
// 57,450.30. The amounts of 10002 and 10017 are in currencies 2 and 3, so the column has no
// meaningful total.
std::vector<TSampleRow> CBalanceRows(const TSampleContext&) {
  // What posting the sample receivable invoices leaves: the sum of each
  // customer's owing amounts, in the invoices' currency. The cash customer
  // owes nothing and has no row.
  return {
      {10000, Cents(57450'30)}, {10001, Cents(4128'22)},  {10002, Cents(12634'35)},
      {10003, Cents(1008'17)},  {10004, Cents(66656'56)}, {10017, Cents(1316'20)},
  };
}

// The context is unused, so both variants get the same employees. The Ids 4 to 8 are fixed because
// other sample rows refer to them. Each row needs all 13 values in order, so a missing kNull would
// shift the e-mail address into another field.
std::vector<TSampleRow> EmployeeRows(const TSampleContext&) {
  // EmployeeID, EmployeeName, JobTitle, BusinessPhone, BusinessPhoneExt,
  // BusinessPhone2, BusinessPhone2Ext, HomePhone, Fax, Cellular, Pager,
  // EMail, Notes.
  return {
      {4, "Harriet Lindqvist", "Project Leader", "(604) 555-0181", kNull, kNull, kNull, kNull,
       kNull, kNull, kNull, "hlindqvist@example.com", ""},
      {5, "Owen Marchetti", "Programmer", "(604) 555-0182", kNull, kNull, kNull, kNull, kNull,
       kNull, kNull, "omarchetti@example.com", ""},
      {6, "Priya Castellane", "Junior Programmer", "(604) 555-0183", kNull, kNull, kNull, kNull,
       kNull, kNull, kNull, "pcastellane@example.com", ""},
      {7, "Felix Dunmore", "Aeronautical Design Consultant", "(604) 555-0184", "212", kNull, kNull,
       kNull, kNull, kNull, kNull, kNull, ""},
      {8, "Rosa Whitlock", "Fireman", "(604) 555-0185", "7", kNull, kNull, kNull, kNull, kNull,
       kNull, "rwhitlock@example.com", ""},
  };
}

}  // namespace kt7
