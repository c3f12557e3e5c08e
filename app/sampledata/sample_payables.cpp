// The payables side of the sample: ten vendors with their balances, and
// twelve posted, unpaid vendor invoices with their ledger distribution.
// Names, addresses and numbers are made up (555-01xx telephone numbers,
// example domains); no row names a real firm or office.
#include <string>

#include "app/sampledata/sample_rows.h"

namespace kt7 {
namespace {

// What a vendor's variant gives: its name and how to reach it. A null
// pointer leaves the field empty.
struct TVendorContact {
  // Null for vendor 10000 in both lists; VendorRows then writes salesman 4's name instead.
  const char* Name;
  const char* AddressLine1;
  const char* AddressLine2;
  const char* City;
  const char* StateProv;
  const char* ZipCode;
  // In the generic list just vendor 10005 has a country; it is also the one vendor in currency 2.
  const char* Country;
  const char* Contact;
  // Vendor 10000 takes the constant that SalesmanRows also uses, so the vendor and the salesman
  // show the same number.
  const char* Phone;
  const char* Fax;
  const char* EMail;
  const char* WebPage;
};

// What both variants share. A null description takes the variant's.
struct TVendorTerms {
  // The key that the balances and the invoices below repeat as a literal.
  int32_t Id;
  // Text, running in step with Id: 10000 is "1001" and 10009 is "1010". VendCtlRows continues both
  // series at 1011 and 10010, so a vendor added here must raise those counters.
  const char* No;
  const char* Description;
  double DiscPC;  // 0: no discount
  int16_t DiscDays;
  int16_t NetDays;  // 0: no terms
  // The invoices' due dates lie this many days after their dates: vendor 10006 has 20, and its
  // invoice of the 8th is due on the 28th. The dates are written out in APInvRows, so a change
  // here does not move them.
  int16_t DelayDays;
  // Must agree with the currency passed for the vendor's invoices in APInvRows.
  int32_t CurrencyId;
  int32_t VendorTypeId;
};

// VendorRows pairs entry i here with entry i of the chosen contact list, so an insertion, removal
// or move must be made at the same place in all three arrays.
constexpr TVendorTerms kVendorTerms[] = {
    {10000, "1001", "Expense report", 0, 0, 0, 0, 1, 1},
    {10001, "1002", "Rent", 0, 0, 0, 0, 1, 1},
    {10002, "1003", "Electricity", 0, 0, 15, 10, 1, 1},
    {10003, "1004", "Courier", 0, 0, 10, 5, 1, 1},
    {10004, "1005", "Office supplies", 0, 0, 30, 25, 1, 1},
    {10005, "1006", "Inventory", 2, 10, 30, 7, 2, 2},
    {10006, "1007", "Telephone", 0, 0, 25, 20, 1, 1},
    {10007, "1008", "Inventory", 0, 0, 30, 25, 1, 2},
    {10008, "1009", nullptr, 0, 0, 30, 21, 1, 1},
    {10009, "1010", nullptr, 0, 0, 15, 5, 1, 1},
};

// Vendor 10000's name is made at run time from salesman 4's; its entry
// here holds only the rest.
constexpr TVendorContact kCanadianVendors[] = {
    {nullptr, "2290 Harbourview Road", nullptr, "Vancouver", "BC", "V5K 0A1", "Canada", "Rodney",
     kSalesman4Phone, kSalesman4Phone, nullptr, nullptr},
    {"Building Management Inc.", "1450 Granville Row", "Suite 300", "Vancouver", "BC", "V6Z 1L2",
     "Canada", "Mrs. Ellwood", "555-0141", nullptr, nullptr, nullptr},
    {"Hydro Electric Company", "77 Powerline Avenue", nullptr, "Burnaby", "BC", "V5C 2H4", "Canada",
     nullptr, "555-0142", nullptr, nullptr, nullptr},
    {"Fast Courier", "815 Dispatch Street", nullptr, "Toronto", "ON", "M5V 2T6", "Canada", "Lorna",
     "1-800-555-0143", nullptr, nullptr, nullptr},
    {"Office Stuff Inc.", "3120 Stationer Way", nullptr, "Richmond", "BC", "V6X 1A9", "Canada",
     "Desmond", "555-0144", nullptr, "orders@officestuff.example.com", "www.officestuff.example"},
    {"USA Supply Company", "4400 Commerce Boulevard", nullptr, "Seattle", "WA", "98101", "USA",
     "Mr. Halvorsen", "1-206-555-0145", "1-206-555-0146", "sales@usasupply.example.com",
     "www.usasupply.example"},
    {"Coastline Telephone Co.", "P.O. Box 5100", nullptr, "Vancouver", "BC", "V6B 4A2", "Canada",
     nullptr, "555-0147", nullptr, nullptr, nullptr},
    {"Canadian Supply Company", "960 Warehouse Crescent", nullptr, "Surrey", "BC", "V3S 5J8",
     "Canada", "Marguerite", "1-604-555-0148", nullptr, nullptr, nullptr},
    {"Federal Revenue Office - GST", "Tax Centre", "275 Collector Lane", "Ottawa", "ON", "K1A 0L5",
     "Canada", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"Provincial Finance Ministry - PST", "Consumer Taxation Branch", "1802 Treasury Street",
     "Victoria", "BC", "V8W 9V1", "Canada", nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Same order as kVendorTerms. Neighbouring fields are all char pointers, so a value left out
// shifts the rest without a compile error; write nullptr for each empty field.
constexpr TVendorContact kGenericVendors[] = {
    {nullptr, "12 Main Street", nullptr, "Samplecity", "ZZ", "10001", nullptr, "Rodney",
     kSalesman4Phone, kSalesman4Phone, nullptr, nullptr},
    {"Building Management Inc.", "400 Market Square", "Suite 300", "Samplecity", "ZZ", "10002",
     nullptr, "Mrs. Ellwood", "555-0141", nullptr, nullptr, nullptr},
    {"Hydro Electric Company", "77 Powerline Avenue", nullptr, "Sampletown", "ZZ", "10003", nullptr,
     nullptr, "555-0142", nullptr, nullptr, nullptr},
    {"Fast Courier", "815 Dispatch Street", nullptr, "Otherville", "ZZ", "20004", nullptr, "Lorna",
     "1-800-555-0143", nullptr, nullptr, nullptr},
    {"Office Stuff Inc.", "3120 Stationer Way", nullptr, "Richmond", "ZZ", "10005", nullptr,
     "Desmond", "555-0144", nullptr, "orders@officestuff.example.com", "www.officestuff.example"},
    {"Znadro Supply AG", "Handelsweg 44", nullptr, "Znadrostadt", nullptr, "80331", "Znadroland",
     "Mr. Halvorsen", "00-555-0145", "00-555-0146", "sales@znadro.example.com",
     "www.znadro.example"},
    {"ZZ Tel", "P.O. Box 5100", nullptr, "Samplecity", "ZZ", "10007", nullptr, nullptr, "555-0147",
     nullptr, nullptr, nullptr},
    {"Widget Supply Company", "960 Warehouse Crescent", nullptr, "Surrey", "ZZ", "10008", nullptr,
     "Marguerite", "1-604-555-0148", nullptr, nullptr, nullptr},
    {"Tax collector for Tax1", "1 Revenue Plaza", nullptr, "Capital City", "ZZ", "10009", nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {"Tax collector for Tax2", "1802 Treasury Street", nullptr, "Victoria", "ZZ", "10010", nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The descriptions of the two tax remittances: vendor defaults and
// invoices say the same.
const char* Tax1Remittance(const TSampleContext& c) {
  return c.Pick("Sales tax (GST)", "Sales tax (Tax1)");
}
// Used by vendor 10009's default and by invoice 5, as the Tax1 text is by vendor 10008 and invoice
// 6.
const char* Tax2Remittance(const TSampleContext& c) {
  return c.Pick("Sales tax (PST)", "Sales tax (Tax2)");
}

// A monthly invoice number: the month without a leading zero, the year
// and a letter, so that one vendor's numbers never repeat.
std::string MonthlyInvoiceNo(uint16_t month, uint16_t year, char letter) {
  // March 2024 with 'R' gives "32024R". The rent vendor 10001 has two invoices, one for each
  // month, and the month in the number keeps them apart.
  return std::to_string(month) + std::to_string(year) + letter;
}

}  // namespace

std::vector<TSampleRow> VendorRows(const TSampleContext& c) {
  // The array decays to a pointer and loses its length, which is why the loop below takes its
  // bound from kVendorTerms.
  const TVendorContact* contacts = c.Canadian() ? kCanadianVendors : kGenericVendors;
  const std::string salesman =
      std::string(kSalesman4FirstName) + " " + kSalesman4LastName + " (salesman)";
  std::vector<TSampleRow> rows;
  rows.reserve(std::size(kVendorTerms));
  for (size_t i = 0; i < std::size(kVendorTerms); ++i) {
    const TVendorTerms& t = kVendorTerms[i];
    const TVendorContact& v = contacts[i];
    const char* description = t.Description;
    // The two null descriptions belong to 10008 and 10009. Any further vendor given a null
    // description would fall into the Tax2 branch.
    if (description == nullptr) description = t.Id == 10008 ? Tax1Remittance(c) : Tax2Remittance(c);
    // Zero terms become empty fields, not zeros. DelayDays follows NetDays rather than its own
    // value: vendor 10003 gets 10 and 5 with no discount, while 10001 gets four empty fields.
    rows.push_back({
        t.Id,
        t.No,
        v.Name == nullptr ? Variant(salesman) : Variant(v.Name),
        TextOrNull(v.AddressLine1),
        TextOrNull(v.AddressLine2),
        TextOrNull(v.City),
        TextOrNull(v.StateProv),
        TextOrNull(v.ZipCode),
        TextOrNull(v.Country),
        TextOrNull(v.Contact),
        TextOrNull(v.Phone),
        TextOrNull(v.Fax),
        TextOrNull(v.EMail),
        TextOrNull(v.WebPage),
        "",     // Notes
        kNull,  // TaxNo
        description,
        t.DiscPC == 0 ? kNull : Variant(t.DiscPC),
        t.DiscDays == 0 ? kNull : Variant(t.DiscDays),
        t.NetDays == 0 ? kNull : Variant(t.NetDays),
        t.NetDays == 0 ? kNull : Variant(t.DelayDays),
        t.CurrencyId,
        t.VendorTypeId,
        false,  // Suspended
    });
  }
  return rows;
}

std::vector<TSampleRow> VBalanceRows(const TSampleContext&) {
  // What the sample payable invoices leave owing, in each vendor's own
  // currency (10005's in currency 2).
  return {
      {10000, Cents(455'07)},  {10001, Cents(3000'00)},  {10002, Cents(133'75)},
      {10003, Cents(251'85)},  {10004, Cents(627'45)},   {10005, Cents(6267'60)},
      {10006, Cents(2030'33)}, {10007, Cents(82509'84)}, {10008, Cents(4034'58)},
      {10009, Cents(3127'43)},
  };
}

std::vector<TSampleRow> APInvRows(const TSampleContext& c) {
  const TSamplePeriods& p = c.Periods;
  auto last = [&](int day) { return DateValue(p.LastMonthDay(day)); };
  auto current = [&](int day) { return DateValue(p.CurrentMonthDay(day)); };
  // Taken from the periods because the last day differs from month to month.
  const Variant end_of_last = DateValue(p.EndOfLastMonth());
  auto invoice = [&](int32_t id, int32_t vendor, std::string no, const char* description,
                     Variant date, Variant due, Currency amount, Variant order,
                     int32_t currency) -> TSampleRow {
    // The accounting period hangs on the identifier, not on the date: 0 to 6 are last month's
    // invoices and 7 to 11 the current month's. Invoice 5 falls due in the current month but still
    // belongs to last month. Inserting an invoice before 7 means moving this limit.
    const bool last_month = id < 7;
    // The amount appears twice, as the total and as Owing, with the paid and discount fields
    // empty, because nothing has been paid yet.
    return {id,
            vendor,
            std::move(no),
            description,
            std::move(date),
            std::move(due),
            kNull,  // DiscountDate
            amount,
            kNull,   // PaidAmount
            kNull,   // DiscountAmount
            kNull,   // DiscPC
            kNull,   // DiscountTaken
            amount,  // Owing
            std::move(order),
            int16_t(last_month ? p.LastMonth : p.CurrentMonth),
            int16_t(last_month ? p.LastMonthYear : p.CurrentYear),
            true,  // Posted
            currency};
  };
  return {
      invoice(0, 10001, MonthlyInvoiceNo(p.LastMonth, p.LastMonthYear, 'R'), "Rent", last(1),
              last(1), Cents(1500'00), kNull, 1),
      invoice(1, 10006, "1126001", "Telephone", last(8), last(28), Cents(1027'20), kNull, 1),
      invoice(2, 10003, "77203", "Courier", last(10), last(15), Cents(251'85), kNull, 1),
      invoice(3, 10002, "298220", "Electricity", last(10), last(20), Cents(133'75), kNull, 1),
      invoice(4, 10000, "103", "Expense report", end_of_last, end_of_last, Cents(455'07), kNull, 1),
      invoice(5, 10009, MonthlyInvoiceNo(p.LastMonth, p.LastMonthYear, 'P'), Tax2Remittance(c),
              end_of_last, current(5), Cents(3127'43), kNull, 1),
      invoice(6, 10008, MonthlyInvoiceNo(p.LastMonth, p.LastMonthYear, 'G'), Tax1Remittance(c),
              end_of_last, current(21), Cents(4034'58), kNull, 1),
      invoice(7, 10001, MonthlyInvoiceNo(p.CurrentMonth, p.CurrentYear, 'R'), "Rent", current(1),
              current(1), Cents(1500'00), kNull, 1),
      invoice(8, 10004, "30205", "Office supplies", current(2), current(27), Cents(627'45), kNull,
              1),
      invoice(9, 10007, "88350", "Inventory", current(1), current(26), Cents(82509'84), "1507", 1),
      invoice(10, 10005, "300229", "Inventory", current(1), current(8), Cents(6267'60), "1508", 2),
      invoice(11, 10006, "1207231", "Telephone", current(8), current(28), Cents(1003'13), kNull, 1),
  };
}

// One above the highest identifier in APInvRows, 11; raise it when an invoice is added there.
std::vector<TSampleRow> APInvCtlRows(const TSampleContext&) {
  return {{12}};
}

std::vector<TSampleRow> APInvDetRows(const TSampleContext&) {
  // Invoice, Seq, account id, amount in cents; the lines of an invoice add
  // up to its amount.
  struct TLine {
    int32_t Invoice;
    int32_t Seq;
    // The chart's identifier, not the account number: 57 is account 6000, the rent.
    int32_t Account;
    int64_t Cents;
  };
  // Invoice 1 shows the pattern: 450.00 + 310.00 + 200.00 is 960.00, 7 percent of that is the
  // 67.20 on account 13, and together they make 1027.20. Invoice 6 takes back the tax that
  // invoices 1 to 4 put on account 13, 67.20 + 16.48 + 8.75 + 29.77 = 122.20, so its lines come to
  // 4156.78 - 122.20 = 4034.58.
  static constexpr TLine kLines[] = {
      {0, 1, 57, 1500'00}, {1, 1, 42, 450'00},   {1, 2, 54, 310'00},  {1, 3, 55, 200'00},
      {1, 4, 13, 67'20},   {2, 1, 41, 235'37},   {2, 2, 13, 16'48},   {3, 1, 58, 125'00},
      {3, 2, 13, 8'75},    {4, 1, 39, 229'00},   {4, 2, 43, 112'00},  {4, 3, 45, 84'30},
      {4, 4, 13, 29'77},   {5, 1, 20, 3127'43},  {6, 1, 13, -122'20}, {6, 2, 19, 4156'78},
      {7, 1, 57, 1500'00}, {8, 1, 40, 586'40},   {8, 2, 13, 41'05},   {9, 1, 14, 77112'00},
      {9, 2, 13, 5397'84}, {10, 1, 14, 6267'60}, {11, 1, 42, 450'00}, {11, 2, 54, 287'50},
      {11, 3, 55, 200'00}, {11, 4, 13, 65'63},
  };
  std::vector<TSampleRow> rows;
  rows.reserve(std::size(kLines));
  // The three empty values hold the places of the fields between account and amount, so that the
  // amount lands in the last one.
  for (const TLine& l : kLines)
    rows.push_back({l.Invoice, l.Seq, l.Account, kNull, kNull, kNull, Cents(l.Cents)});
  return rows;
}

}  // namespace kt7
