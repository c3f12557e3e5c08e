/*
 * Builds the sample company's table rows in memory and compares them with figures written out here
 * and with each other. Context turns a date and a variant into the input of the row functions, and
 * ValueOf and RowWithId then pick values out of the rows they return. The tests share no state.
 * Dates and periods in the rows follow the date given to Context, so an expected date holds only
 * for that date. Many checks address rows by position, which makes the order of the rows part of
 * what is tested.
 */
#include "app/sampledata/sample_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "app/common/company_schema.h"
#include "app/receivables/ar_money.h"
#include "app/sampledata/create_sample_data.h"
#include "app/sampledata/sample_documents.h"
#include "platform/core/cp1252.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// The default day, 15 January 2027, is a deliberate edge: last month and the month before it then
// lie in 2026, so a test that names no date also covers the change of year.
TSampleContext Context(const char* variant, int year = 2027, int month = 1, int day = 15) {
  TSampleContext context;
  context.Periods = SamplePeriodsOf(EncodeDate(year, month, day));
  context.Variant = variant;
  return context;
}

// The value of field `name` in a row of `table`.
const Variant& ValueOf(const char* table, const TSampleRow& row, std::string_view name) {
  // The table must be one of the company schema, and the row must hold its values in the order of
  // the table's fields, since the field's index is used on the row. The result refers into the
  // row, so the row has to outlive it.
  const TTableDef* def = FindCompanyTable(table);
  for (size_t i = 0; i < def->Fields.size(); ++i)
    if (SameCp1252NoCase(def->Fields[i].Name, name)) return row.at(i);
  // An unknown field name fails the test but still returns a null value, so the caller can run on
  // to its next check.
  ADD_FAILURE() << table << " has no field " << name;
  return kNull;
}

// The first row of `rows` whose first field is `id`.
const TSampleRow* RowWithId(const std::vector<TSampleRow>& rows, int id) {
  // A row with a null id is passed over before its id is read as a number. The pointer leads into
  // `rows`, so callers keep the vector in a variable. It is null when the id is absent.
  for (const TSampleRow& row : rows)
    if (!row[0].IsClear() && row[0].AsInteger() == id) return &row;
  return nullptr;
}

TEST(SampleFillsTest, FortyFiveTablesInNameOrderIgnoringCase) {
  const auto fills = SampleFills();
  // The 45 filled tables and the 15 listed below as empty make up the whole schema of 60. A table
  // added to the schema fails this test until it is filled or put on the list.
  ASSERT_EQ(fills.size(), 45u);
  std::set<std::string> filled;
  for (size_t i = 0; i < fills.size(); ++i) {
    ASSERT_NE(FindCompanyTable(fills[i].Table), nullptr) << fills[i].Table;
    filled.insert(fills[i].Table);
    if (i > 0) {
      // The comparison is strict, so it rules out a table filled twice as well as a wrong order.
      EXPECT_LT(AnsiUpperCase(fills[i - 1].Table), AnsiUpperCase(fills[i].Table))
          << fills[i - 1].Table << " before " << fills[i].Table;
    }
  }
  std::set<std::string> left;
  for (const TTableDef& def : CompanyTables())
    if (!filled.contains(def.Name)) left.insert(def.Name);
  const std::set<std::string> kEmpty = {"APCheq",   "APChqCtl", "APInvChq", "ARInvPmt", "ARPmt",
                                        "ARPmtCtl", "CContact", "GLAcSub1", "GLAcSub2", "GLAcSub3",
                                        "GLActual", "GLHist",   "Logo",     "Users",    "VContact"};
  EXPECT_EQ(left, kEmpty);
}

// Each row holds one value per field; each text fits its field and is plain
// single-byte text, in both variants.
TEST(SampleFillsTest, RowsMatchTheirTablesInBothVariants) {
  for (const char* variant : {kCanadianVariant, kGenericVariant}) {
    const TSampleContext context = Context(variant);
    for (const TSampleFill& fill : SampleFills()) {
      // A fill without a row function has no rows to look at here.
      if (fill.Rows == nullptr) continue;
      const TTableDef* def = FindCompanyTable(fill.Table);
      const std::vector<TSampleRow> rows = fill.Rows(context);
      for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(testing::Message() << variant << " " << fill.Table << " row " << r);
        // This must stop the test, because the loop below uses the index of the value on the
        // table's fields too.
        ASSERT_EQ(rows[r].size(), def->Fields.size());
        for (size_t f = 0; f < rows[r].size(); ++f) {
          const TSchemaField& field = def->Fields[f];
          const Variant& value = rows[r][f];
          // A null is accepted in a field of any type; only texts that are present are measured.
          if (field.DataType != ftString || value.IsClear()) continue;
          const std::string text = value.AsString();
          EXPECT_LE(text.size(), field.Size) << field.Name << " \"" << text << "\"";
          // Space to tilde is the printable ASCII range, where one byte is one character. That is
          // why the byte count above can be compared with the field size. Control characters and
          // accented letters fail.
          EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) {
            return ch >= ' ' && ch <= '~';
          })) << field.Name;
        }
      }
    }
  }
}

TEST(SampleVariantTextsTest, NamesFollowTheVariantNumbersDoNot) {
  // One entry per variant with the names it should give. The arrays are in row order, so the
  // second tax, PST or Tax2, is also the one named in account 2041.
  const struct {
    const char* variant;
    const char* company;
    const char* currencies[3];
    const char* taxes[3];
    const char* account_1005;
    const char* account_2041;
    const char* bank_1;
  } cases[] = {
      {"Canada",
       "Sample Data (Canadian)",
       {"Canadian Dollars", "US Dollars", "British Pounds"},
       {"GST", "PST", "HST"},
       "Bank - CAD",
       "PST Payable",
       "Bank - Canadian"},
      {"Generic",
       "Sample Data",
       {"Domestic Currency", "Foreign Currency 1", "Foreign Currency 2"},
       {"Tax1", "Tax2", "Tax3"},
       "Bank - Domestic",
       "Tax2 Payable",
       "Bank - Domestic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const TSampleContext context = Context(c.variant);
    EXPECT_EQ(ValueOf("Company", CompanyRows(context)[0], "CompanyName").AsString(), c.company);
    const auto currencies = CurrencyRows(context);
    const auto taxes = TaxRows(context);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ValueOf("Currency", currencies[i], "CurrencyName").AsString(), c.currencies[i]);
      EXPECT_EQ(ValueOf("Tax", taxes[i], "TaxName").AsString(), c.taxes[i]);
    }
    const auto chart = GLAccntRows(context);
    // The numbers 1 and 20 are account ids, held in the first field, and not account numbers.
    EXPECT_EQ(ValueOf("GLAccnt", *RowWithId(chart, 1), "AccountName").AsString(), c.account_1005);
    EXPECT_EQ(ValueOf("GLAccnt", *RowWithId(chart, 20), "AccountName").AsString(), c.account_2041);
    EXPECT_EQ(ValueOf("Bank", BankRows(context)[0], "BankName").AsString(), c.bank_1);
  }

  // Apart from texts the variants agree field for field.
  const TSampleContext canadian = Context(kCanadianVariant);
  const TSampleContext generic = Context(kGenericVariant);
  for (const TSampleFill& fill : SampleFills()) {
    if (fill.Rows == nullptr) continue;
    const auto a = fill.Rows(canadian);
    const auto b = fill.Rows(generic);
    // The loops below use the same row index on both lists, so lists of different length must stop
    // the test.
    ASSERT_EQ(a.size(), b.size()) << fill.Table;
    for (size_t r = 0; r < a.size(); ++r) {
      for (size_t f = 0; f < a[r].size(); ++f) {
        // Texts are free to differ, and a pair with a null on either side is passed over. What
        // remains, such as numbers and dates, is compared in its text form, which suits every
        // type.
        if (a[r][f].IsString() || b[r][f].IsString() || a[r][f].IsClear() || b[r][f].IsClear())
          continue;
        EXPECT_EQ(a[r][f].AsString(), b[r][f].AsString()) << fill.Table << " " << r << "/" << f;
      }
    }
  }
}

TEST(SampleChartTest, AccountsAsTheOtherTablesExpectThem) {
  const auto chart = GLAccntRows(Context(kGenericVariant));
  ASSERT_EQ(chart.size(), 72u);
  std::set<std::string> numbers;
  int retained = 0;
  for (const TSampleRow& row : chart) {
    const std::string number = ValueOf("GLAccnt", row, "GLAccount").AsString();
    // The insertion reports false for a number already in the set, so this catches a duplicate
    // account number.
    EXPECT_TRUE(numbers.insert(number).second) << number;
    const int type = ValueOf("GLAccnt", row, "AccountType").AsInteger();
    EXPECT_GE(type, 1);
    EXPECT_LE(type, 5);
    if (ValueOf("GLAccnt", row, "RetainedEarnings").AsBoolean()) {
      ++retained;
      EXPECT_EQ(number, "3110");
    }
  }
  EXPECT_EQ(retained, 1);
  // The ids have gaps. A row's position in the chart therefore does not give its id, and other
  // tables must refer to accounts by id.
  EXPECT_EQ(RowWithId(chart, 6), nullptr);
  EXPECT_EQ(RowWithId(chart, 25), nullptr);
  // Types that the numbers do not tell.
  const std::map<int, int> types = {{33, 4}, {17, 2}, {18, 2}, {32, 5}, {72, 2}};
  for (const auto& [id, type] : types)
    EXPECT_EQ(ValueOf("GLAccnt", *RowWithId(chart, id), "AccountType").AsInteger(), type) << id;
  // The three late accounts close the list.
  EXPECT_EQ(ValueOf("GLAccnt", chart[69], "GLAccount").AsString(), "2001");
  EXPECT_EQ(ValueOf("GLAccnt", chart[71], "GLAccount").AsString(), "9075");
}

TEST(SampleTimeTest, SeventyFiveHoursOnDaysOneToFourOfTheCurrentMonth) {
  // Made on the 1st, the time still falls on days 1 to 4: after today.
  for (int day : {1, 15, 28}) {
    // The day varies while the expected dates stay at 1 to 4 March, which shows that the work
    // dates depend on the month alone.
    const TSampleContext context = Context(kGenericVariant, 2027, 3, day);
    std::map<int, double> by_job;
    double total = 0;
    for (const TSampleRow& row : TimeShtRows(context)) {
      EXPECT_TRUE(ValueOf("TimeSht", row, "TimeSheetID").IsNull());
      EXPECT_TRUE(ValueOf("TimeSht", row, "InvoiceNo").IsNull());
      const TDateTime date = ValueOf("TimeSht", row, "WorkDate").AsDateTime();
      EXPECT_GE(date, EncodeDate(2027, 3, 1));
      EXPECT_LE(date, EncodeDate(2027, 3, 4));
      const double hours = ValueOf("TimeSht", row, "Hours").AsDouble();
      by_job[ValueOf("TimeSht", row, "JobID").AsInteger()] += hours;
      total += hours;
    }
    // The jobs add up as 17 + 15.5 + 17.5 + 10 + 6 + 9 = 75. These sums are whole or half hours,
    // which a double holds exactly, so no tolerance is needed.
    EXPECT_EQ(total, 75);
    const std::map<int, double> expected = {{4, 17},   {117, 15.5}, {115, 17.5},
                                            {116, 10}, {118, 6},    {123, 9}};
    EXPECT_EQ(by_job, expected);
  }
}

TEST(SampleJobsTest, JobsOfJanuaryReachBackIntoDecember) {
  const TSampleContext context = Context(kGenericVariant, 2027, 1, 20);
  const auto jobs = JobRows(context);
  ASSERT_EQ(jobs.size(), 10u);
  for (const TSampleRow& job : jobs) {
    const int id = ValueOf("Job", job, "JobID").AsInteger();
    const TDateTime requested = ValueOf("Job", job, "RequestedOn").AsDateTime();
    // Seen from 20 January 2027, jobs up to 121 were requested from 1 to 25 December 2026. The
    // later jobs are not held to that range.
    if (id <= 121) {
      EXPECT_GE(requested, EncodeDate(2026, 12, 1)) << id;
      EXPECT_LE(requested, EncodeDate(2026, 12, 25)) << id;
    }
    const Variant& due = ValueOf("Job", job, "DueDate");
    // The flag has to agree with the date: "A" when a due date is present, "B" when it is null.
    EXPECT_EQ(ValueOf("Job", job, "DueDateEntered").AsString(), due.IsClear() ? "B" : "A") << id;
    EXPECT_TRUE(ValueOf("Job", job, "Authorized").AsBoolean());
    EXPECT_FALSE(ValueOf("Job", job, "Completed").AsBoolean());
  }
  EXPECT_EQ(ValueOf("Job", *RowWithId(jobs, 4), "MaximumPrice").AsCurrency(),
            Currency::FromInt(4000));
  EXPECT_EQ(ValueOf("Job", *RowWithId(jobs, 119), "JobName").AsString(),
            "Manufacturing changes requested by Bernard");
  const auto tasks = TaskRows(context);
  EXPECT_EQ(ValueOf("Task", *RowWithId(tasks, 2), "DueDate").AsDateTime(),
            EncodeDate(2026, 12, 28));
}

// The sample's task lines as the sample company has them, text for text.
TEST(SampleJobsTest, TaskLinesStandAsTheSampleGivesThem) {
  // The line numbers of job 4 run 1, 3, 4. The gap belongs to the sample, so the lines must not be
  // renumbered.
  const struct {
    int id, job, line;
    const char* name;
    int type;
  } expected[] = {
      {1, 4, 1, "Find out what is wrong with the existing widgets", 1},
      {2, 4, 3, "Create specifications", 4},
      {3, 4, 4, "Test new widgets under normal load conditions", 3},
      {250, 117, 1, "Find cause of problem", 1},
      {251, 117, 2, "Design slip-proof widget", 4},
      {252, 116, 1, "Research and design", 1},
      {253, 116, 2, "Build", 5},
      {254, 116, 3, "Test the new widget", 3},
      {255, 120, 1, "Assemble and paint", 5},
      {256, 118, 1, "Make 5000 widgets", 5},
      {257, 121, 1, "Assemble and package widgets", 5},
      {258, 122, 1, "Make 1000 custom widgets", 5},
      {259, 115, 1, "Modify widget", 5},
      {260, 119, 1, "Review notes", 1},
      {261, 123, 1, "Changes as per design document", 5},
  };
  for (const char* variant : {kGenericVariant, kCanadianVariant}) {
    // A date in the middle of the year, different from the other tests, shows that the task lines
    // depend neither on the month nor on the variant.
    const auto tasks = TaskRows(Context(variant, 2026, 6, 20));
    ASSERT_EQ(tasks.size(), std::size(expected));
    for (const auto& e : expected) {
      SCOPED_TRACE(e.id);
      const TSampleRow* row = RowWithId(tasks, e.id);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(ValueOf("Task", *row, "JobID").AsInteger(), e.job);
      EXPECT_EQ(ValueOf("Task", *row, "LineNo").AsInteger(), e.line);
      EXPECT_EQ(ValueOf("Task", *row, "TaskName").AsString(), e.name);
      EXPECT_EQ(ValueOf("Task", *row, "TaskTypeID").AsInteger(), e.type);
    }
  }
}

// The payable invoices agree with their lines and with the vendor balances,
// and a vendor's monthly invoice numbers never repeat, January included.
TEST(SamplePayablesTest, InvoicesMatchTheirLinesAndTheBalances) {
  // January and February matter most here, because the months before them reach back into the
  // previous year.
  for (const int month : {1, 2, 3, 12}) {
    const TSampleContext context = Context(kCanadianVariant, 2027, month, 10);
    const auto invoices = APInvRows(context);
    ASSERT_EQ(invoices.size(), 12u);
    std::map<int, Currency> lines;
    for (const TSampleRow& line : APInvDetRows(context))
      lines[ValueOf("APInvDet", line, "APInvoiceID").AsInteger()] +=
          ValueOf("APInvDet", line, "GLAmount").AsCurrency();
    std::map<int, Currency> owing;
    std::set<std::pair<int, std::string>> numbers;
    for (const TSampleRow& invoice : invoices) {
      const int id = ValueOf("APInv", invoice, "APInvoiceID").AsInteger();
      const Currency amount = ValueOf("APInv", invoice, "InvoiceAmount").AsCurrency();
      // An invoice without lines reads as zero from the map, so missing lines show up as a
      // difference from the invoice amount.
      EXPECT_EQ(lines[id], amount) << id;
      EXPECT_EQ(ValueOf("APInv", invoice, "Owing").AsCurrency(), amount);
      // Invoice 10 is the only one in the second currency.
      EXPECT_EQ(ValueOf("APInv", invoice, "CurrencyID").AsInteger(), id == 10 ? 2 : 1);
      owing[ValueOf("APInv", invoice, "VendorID").AsInteger()] += amount;
      // The pair of vendor and number must be new. Two vendors may use the same invoice number,
      // but one vendor may not use it twice.
      EXPECT_TRUE(numbers
                      .emplace(ValueOf("APInv", invoice, "VendorID").AsInteger(),
                               ValueOf("APInv", invoice, "InvoiceNo").AsString())
                      .second)
          << month;
    }
    std::map<int, Currency> balances;
    for (const TSampleRow& row : VBalanceRows(context))
      balances[row[0].AsInteger()] = row[1].AsCurrency();
    // Comparing whole maps works in both directions: a vendor with an invoice needs a balance row,
    // and a vendor without one must have none.
    EXPECT_EQ(balances, owing);
  }
  const auto january = APInvRows(Context(kGenericVariant, 2027, 1, 15));
  // The number is the month without a leading zero, then the year, then "R". December 2026 gives
  // 122026R, and January 2027 gives 12027R in the check below.
  EXPECT_EQ(ValueOf("APInv", january[0], "InvoiceNo").AsString(), "122026R");
  EXPECT_EQ(ValueOf("APInv", january[7], "InvoiceNo").AsString(), "12027R");
  EXPECT_EQ(ValueOf("APInv", january[4], "InvoiceDate").AsDateTime(), EncodeDate(2026, 12, 31));
  EXPECT_EQ(ValueOf("APInv", january[5], "Description").AsString(), "Sales tax (Tax2)");
  EXPECT_EQ(ValueOf("APInv", january[0], "GLPeriod").AsInteger(), 12);
  EXPECT_EQ(ValueOf("APInv", january[7], "GLYear").AsInteger(), 2027);
  EXPECT_EQ(APInvCtlRows(Context(kGenericVariant))[0][0].AsInteger(), 12);
}

// Both vendor lists share every number and term; names follow the variant.
TEST(SamplePayablesTest, VendorVariantsDifferOnlyInNamesAndAddresses) {
  const auto canadian = VendorRows(Context(kCanadianVariant));
  const auto generic = VendorRows(Context(kGenericVariant));
  ASSERT_EQ(canadian.size(), 10u);
  ASSERT_EQ(generic.size(), 10u);
  for (size_t i = 0; i < canadian.size(); ++i) {
    for (const char* field : {"VendorID", "VendorNo", "DiscPC", "DiscDays", "NetDays", "DelayDays",
                              "CurrencyID", "VendorTypeID", "Suspended"}) {
      const Variant& a = ValueOf("Vendor", canadian[i], field);
      const Variant& b = ValueOf("Vendor", generic[i], field);
      // A field that is null in one variant must be null in the other. Values are compared only
      // when both are present.
      EXPECT_EQ(a.IsClear(), b.IsClear()) << i << field;
      if (!a.IsClear()) {
        EXPECT_EQ(a.AsString(), b.AsString()) << i << field;
      }
    }
    const bool foreign = ValueOf("Vendor", generic[i], "CurrencyID").AsInteger() != 1;
    // The vendor at position 5 is the only one outside currency 1 and also the only one with a
    // discount percentage. The two country checks at the end of this test look at the same vendor.
    EXPECT_EQ(foreign, i == 5);
    EXPECT_EQ(ValueOf("Vendor", generic[i], "DiscPC").IsClear(), i != 5);
  }
  // The expected name is put together from the salesman constants, so the vendor and the fourth
  // salesman stay the same person when those constants change.
  EXPECT_EQ(ValueOf("Vendor", canadian[0], "VendorName").AsString(),
            std::string(kSalesman4FirstName) + " " + kSalesman4LastName + " (salesman)");
  EXPECT_EQ(ValueOf("Vendor", canadian[0], "Phone").AsString(), kSalesman4Phone);
  EXPECT_EQ(ValueOf("Vendor", canadian[8], "DefaultInvDescription").AsString(), "Sales tax (GST)");
  EXPECT_EQ(ValueOf("Vendor", generic[9], "DefaultInvDescription").AsString(), "Sales tax (Tax2)");
  EXPECT_EQ(ValueOf("Vendor", generic[6], "VendorName").AsString(), "ZZ Tel");
  EXPECT_EQ(ValueOf("Vendor", generic[5], "Country").AsString(), "Znadroland");
  EXPECT_EQ(ValueOf("Vendor", canadian[5], "Country").AsString(), "USA");
}

// The stored invoice figures, worked out from the lines, are the books'.
TEST(SampleSalesTest, AmountsBucketsAndTaxesAsTheBooksHaveThem) {
  const TSampleContext context = Context(kGenericVariant, 2027, 1, 15);
  const auto invoices = ARInvRows(context);
  ASSERT_EQ(invoices.size(), 12u);
  ASSERT_EQ(ARInvDetRows(context).size(), 47u);
  // Amounts are in cents, with the digit separator where the decimal point would be: 3499'80 is
  // 3,499.80. The letters are the tax codes whose taxable amounts are checked. In the first row
  // both taxes are 7 % of 3,070.00, or 214.90 each, and 3,070.00 + 429.80 gives 3,499.80.
  const struct {
    int64_t amount, p, g, h;
  } expected[] = {
      {3499'80, 3070'00, 3070'00, 3070'00},     {11857'50, 11857'50, 11857'50, 11857'50},
      {1316'20, 1316'20, 1316'20, 1316'20},     {60272'56, 41607'50, 53607'50, 53607'50},
      {2894'35, 2705'00, 2705'00, 2705'00},     {393'66, 82'50, 362'50, 362'50},
      {53950'50, 47325'00, 47325'00, 47325'00}, {738'30, 110'00, 690'00, 690'00},
      {6384'00, 5600'00, 5600'00, 5600'00},     {614'51, 539'05, 539'05, 539'05},
      {776'85, 776'85, 776'85, 776'85},         {495'57, 36'75, 463'15, 463'15},
  };
  std::map<int, Currency> owing;
  for (size_t i = 0; i < invoices.size(); ++i) {
    const TSampleRow& inv = invoices[i];
    EXPECT_EQ(ValueOf("ARInv", inv, "InvoiceNo").AsString(), std::to_string(10251 + i));
    EXPECT_EQ(ValueOf("ARInv", inv, "InvoiceAmount").AsCurrency(), Cents(expected[i].amount)) << i;
    // The three code and amount pairs are looked up by code because their order varies: the last
    // invoice has G first and P third. A code that is absent reads as zero and so fails against
    // the expected amount.
    std::map<std::string, Currency> buckets;
    for (int b = 1; b <= 3; ++b)
      buckets[ValueOf("ARInv", inv, "TaxableAmtCode" + std::to_string(b)).AsString()] =
          ValueOf("ARInv", inv, "TaxableAmount" + std::to_string(b)).AsCurrency();
    EXPECT_EQ(buckets["P"], Cents(expected[i].p)) << i;
    EXPECT_EQ(buckets["G"], Cents(expected[i].g)) << i;
    EXPECT_EQ(buckets["H"], Cents(expected[i].h)) << i;
    owing[ValueOf("ARInv", inv, "CustomerID").AsInteger()] +=
        ValueOf("ARInv", inv, "Owing").AsCurrency();
  }
  EXPECT_EQ(ValueOf("ARInv", invoices[11], "TaxableAmtCode1").AsString(), "G");
  EXPECT_EQ(ValueOf("ARInv", invoices[11], "TaxableAmtCode3").AsString(), "P");
  // 10254: 53,607.50 + 3,752.53 (7 % of it is 3,752.525) + 2,912.53.
  const TSampleSaleTotals totals = SampleSaleTotals(SampleSales()[3]);
  EXPECT_EQ(totals.Lines, Cents(53607'50));
  EXPECT_EQ(totals.Tax1, Cents(3752'53));
  // Tax 2 is worked out on the smaller P amount: 7 % of 41,607.50 is 2,912.525, which rounds up to
  // 2,912.53. The three parts add up to 60,272.56, the amount expected for this invoice above.
  EXPECT_EQ(totals.Tax2, Cents(2912'53));
  EXPECT_EQ(ValueOf("ARInv", invoices[2], "NetDays").AsInteger(), 0);
  EXPECT_EQ(ValueOf("ARInv", invoices[2], "ExchangeRate").AsDouble(), 2.34);
  EXPECT_EQ(ValueOf("ARInv", invoices[0], "InvoiceDate").AsDateTime(), EncodeDate(2026, 12, 4));
  EXPECT_EQ(ValueOf("ARInv", invoices[0], "GLYear").AsInteger(), 2026);
  EXPECT_EQ(ValueOf("ARInv", invoices[0], "Tax2ID").AsInteger(), 2);
  // Invoice 10255 carries no second tax. Its 2,705.00 plus 7 %, or 189.35, gives the 2,894.35
  // expected above.
  EXPECT_EQ(ValueOf("ARInv", invoices[4], "Tax2ID").AsInteger(), 0);
  // The twelve invoices run from 10251 to 10262, so 10263 is the next number free.
  EXPECT_EQ(ARInvCtlRows(context)[0], (TSampleRow{12, 10263}));
  // Each customer's balance is what its invoices leave owing.
  std::map<int, Currency> balances;
  for (const TSampleRow& row : CBalanceRows(context))
    balances[row[0].AsInteger()] = row[1].AsCurrency();
  EXPECT_EQ(balances, owing);
}

TEST(SampleStockTest, HistoryAndQuantitiesAgreeWithTheDocuments) {
  const TSampleContext context = Context(kGenericVariant, 2027, 1, 15);
  const auto history = IHistRows(context);
  ASSERT_EQ(history.size(), 79u);
  const int on_hand[9][2] = {{397, 72},   {506, 87},   {128, 39},  {951, 140}, {2697, 237},
                             {596, 1077}, {578, 1033}, {355, 196}, {1348, 107}};
  const auto balances = IBalanceRows(context);
  ASSERT_EQ(balances.size(), 18u);
  for (size_t i = 0; i < balances.size(); ++i) {
    // The rows come in pairs, two for each of the nine items. Row 5, for example, is item 3 with
    // second field 2, and its quantity is on_hand[2][1], which is 39.
    EXPECT_EQ(balances[i][0].AsInteger(), static_cast<int>(i / 2) + 1);
    EXPECT_EQ(balances[i][1].AsInteger(), static_cast<int>(i % 2) + 1);
    EXPECT_EQ(balances[i][2].AsDouble(), on_hand[i / 2][i % 2]) << i;
  }
  std::map<int, Currency> receipt_cost;
  // Sums quantity times unit cost for each receipt, from the receipt lines themselves.
  for (const TSampleRow& line : IRecDetRows(context))
    receipt_cost[line[0].AsInteger()] += ExtendedAmount(line[3].AsDouble(), line[4].AsCurrency());
  EXPECT_EQ(receipt_cost[1], Cents(77112'00));
  EXPECT_EQ(receipt_cost[2], Cents(6267'60));
  Currency receipt2_history;
  int negative = 0;
  for (const TSampleRow& row : history) {
    const int item = ValueOf("IHist", row, "ItemID").AsInteger();
    EXPECT_TRUE(item >= 1 && item <= 9);
    if (ValueOf("IHist", row, "Quantity").AsDouble() < 0) ++negative;
    // History rows that come from no receipt have a null here and must be skipped before the id is
    // read as a number.
    if (ValueOf("IHist", row, "ReceiptID").IsClear()) continue;
    if (ValueOf("IHist", row, "ReceiptID").AsInteger() == 2)
      receipt2_history += ExtendedAmount(ValueOf("IHist", row, "Quantity").AsDouble(),
                                         ValueOf("IHist", row, "UnitCost").AsCurrency());
  }
  EXPECT_EQ(negative, 3);
  // The history values receipt 2 at 9,401.90, while its own lines come to 6,267.60. Voucher 1025
  // in the last test takes 9,401.40 into account 1200, which is 1.5 times 6,267.60. The three
  // figures differ in the sample, so one must not be adjusted to match another.
  EXPECT_EQ(receipt2_history, Cents(9401'90));
  // These rows are picked by position, so a history row added or moved shifts the ones after it
  // and fails the checks from here on.
  EXPECT_EQ(ValueOf("IHist", history[0], "TransDate").AsDateTime(), EncodeDate(2026, 12, 1));
  EXPECT_EQ(ValueOf("IHist", history[0], "GLPeriod").AsInteger(), 12);
  EXPECT_EQ(ValueOf("IHist", history[18], "TransDescription").AsString(), "AR Invoice: 10251");
  EXPECT_EQ(ValueOf("IHist", history[31], "TransDescription").AsString(),
            "Receipt: 1001   PO: 1507");
  EXPECT_EQ(ValueOf("IHist", history[49], "TransDescription").AsString(), "Samples");
  EXPECT_EQ(ValueOf("IHist", history[31], "GLYear").AsInteger(), 2027);
  EXPECT_EQ(ValueOf("IHist", history[52], "ARInvoiceID").AsInteger(), 5);
}

TEST(SampleStatementsTest, LayoutsInSeqOrderWithTheirRangesAndTotals) {
  const TSampleContext context = Context(kGenericVariant);
  const auto lines = FStmtLinRows(context);
  const auto ranges = FStmtLAcRows(context);
  const auto links = FStmtLToRows(context);
  ASSERT_EQ(lines.size(), 50u);
  ASSERT_EQ(ranges.size(), 33u);
  ASSERT_EQ(links.size(), 73u);
  // Whole rows are compared, nulls included. Here the first field is the statement and the second
  // the line's sequence number.
  EXPECT_EQ(lines.front(), (TSampleRow{0, 2, 6, kNull, "Heading"}));
  EXPECT_EQ(lines.back(), (TSampleRow{1, 27, 20, "  Sales Tax Payable", "Detail"}));
  EXPECT_EQ(ranges.front(), (TSampleRow{0, 4, "4000", "4999"}));
  EXPECT_EQ(ranges.back(), (TSampleRow{1, 27, "2040", "2042"}));
  EXPECT_EQ(links.front(), (TSampleRow{0, 4, 6, kNull}));
  EXPECT_EQ(links.back(), (TSampleRow{1, 27, 24, kNull}));
  std::set<std::pair<int, int>> seqs;
  for (const TSampleRow& line : lines) seqs.emplace(line[0].AsInteger(), line[1].AsInteger());
  // As many distinct pairs as there are rows means that no sequence number is used twice within a
  // statement.
  EXPECT_EQ(seqs.size(), 50u);
  // These sequence numbers are gaps in the numbering. Ranges and links find their line by its
  // number, so closing a gap would send them to the wrong line.
  for (const auto& missing :
       {std::pair(0, 1), std::pair(1, 10), std::pair(1, 13), std::pair(1, 23)})
    EXPECT_FALSE(seqs.contains(missing));
  // Every link ends on a line of its statement; "  Income Tax" adds into
  // "Net Income" only; Management & Administration has three ranges.
  for (const TSampleRow& link : links)
    EXPECT_TRUE(seqs.contains({link[0].AsInteger(), link[2].AsInteger()}));
  int management = 0;
  for (const TSampleRow& range : ranges)
    if (range[0].AsInteger() == 0 && range[1].AsInteger() == 9) ++management;
  EXPECT_EQ(management, 3);
  int income_tax = 0;
  for (const TSampleRow& link : links)
    if (link[0].AsInteger() == 0 && link[1].AsInteger() == 26) {
      ++income_tax;
      EXPECT_EQ(link[2].AsInteger(), 27);
    }
  EXPECT_EQ(income_tax, 1);
  EXPECT_EQ(FStmtCtlRows(context)[0][0].AsInteger(), 3);
}

// For every month of the year the vouchers balance, their amounts are the
// books', and the opening voucher follows the month of the fiscal year.
TEST(SampleVouchersTest, EveryVoucherBalancesInEveryMonth) {
  // One count per voucher, in voucher order. They add up to 267, the number of detail rows checked
  // at the end of the loop.
  const std::vector<int> line_counts = {33, 8, 2, 9, 11, 5, 3, 3, 11, 13, 8,  5, 2,  3,  6,  4, 2,
                                        2,  2, 3, 3, 8,  2, 3, 3, 7,  3,  12, 6, 12, 30, 29, 9, 5};
  // The first entry is only a placeholder, because the amount of voucher 1001 depends on the month
  // and is worked out in the loop.
  const int64_t amounts[] = {0,        24723'00, 1500'00,  5394'80,  28530'53, 1027'20, 251'85,
                             133'75,   4949'91,  91322'56, 4509'35,  455'07,   3127'43, 4156'78,
                             76000'00, 225'00,   1750'00,  20250'00, 15'00,    12'00,   8'80,
                             32289'39, 1500'00,  82509'84, 9401'40,  449'91,   627'45,  85840'50,
                             813'30,   10171'50, 971'76,   1672'68,  521'07,   1003'13};
  for (int m = 1; m <= 12; ++m) {
    // Today in the month two months after m.
    const int month = (m + 1) % 12 + 1;
    // The year goes with the month so that month m itself falls in 2027. For m = 11 the formula
    // gives (12 % 12) + 1 = 1, January, which must be January 2028 to look back on November 2027.
    const TSampleContext context = Context(kGenericVariant, month < 3 ? 2028 : 2027, month, 10);
    ASSERT_EQ(context.Periods.TwoMonthsAgo, m);
    const auto vouchers = SampleVouchers(context);
    ASSERT_EQ(vouchers.size(), 34u);
    for (size_t i = 0; i < vouchers.size(); ++i) {
      const TSampleVoucher& v = vouchers[i];
      EXPECT_EQ(v.Number, 1001 + static_cast<int>(i));
      EXPECT_EQ(static_cast<int>(v.Lines.size()), line_counts[i]) << v.Number;
      Currency sum;
      for (const auto& l : v.Lines) sum += l.Amount;
      // Debits are positive and credits negative, so a voucher that balances sums to zero.
      EXPECT_EQ(sum, Currency()) << v.Number << " m " << m;
      // The opening amount grows by 70,725.00 for each month of the year: 342,444.00 for m = 1 and
      // 1,120,419.00 for m = 12. The other vouchers have the same amount in every month.
      EXPECT_EQ(v.Amount, i == 0 ? Cents((70725 * m + 271719) * int64_t{100}) : Cents(amounts[i]))
          << v.Number;
      // Vouchers 1002 and 1022 are the two month-end currency conversions, and no others reverse
      // themselves.
      EXPECT_EQ(v.AutoReverse, v.Number == 1002 || v.Number == 1022);
      // In the generic variant a description may quote a rate after @, but not together with a
      // real currency code.
      EXPECT_EQ(v.Description.find_first_of("@") != std::string::npos &&
                    (v.Description.find("CAD") != std::string::npos ||
                     v.Description.find("USD") != std::string::npos ||
                     v.Description.find("GBP") != std::string::npos),
                false);
    }
    EXPECT_EQ(JVDetRows(context).size(), 267u);
  }
  // March 2027: m = 1.
  const TSampleContext march = Context(kCanadianVariant, 2027, 3, 10);
  const auto vouchers = SampleVouchers(march);
  EXPECT_EQ(vouchers[0].Amount, Cents(342444'00));
  // This credit is the one that the trial balance test in sample_reports_fit_test.cpp looks for,
  // so a change here has to be made there too.
  EXPECT_EQ(vouchers[0].Lines[16], (TSampleVoucher::TLine{32, Cents(-251594'00)}));
  EXPECT_EQ(vouchers[0].Date, EncodeDate(2027, 1, 31));
  EXPECT_EQ(vouchers[0].Period, 1);
  // The last day of a month depends on the month, so 28 February is tested here as well as 31
  // January.
  EXPECT_EQ(vouchers[14].Date, EncodeDate(2027, 2, 28));
  EXPECT_EQ(vouchers[18].Description, "To reconcile CAD bank to 2/2027");
  EXPECT_EQ(vouchers[19].Description, "To reconcile USD bank to 2/2027 @1.5");
  EXPECT_EQ(vouchers[1].Description, "To record month-end currency conversion to CAD@ 1.47/2.34");
  EXPECT_EQ(vouchers[21].Description, "To record month-end currency conversion to CAD@ 1.5/2.2");
  const auto generic = SampleVouchers(Context(kGenericVariant, 2027, 3, 10));
  EXPECT_EQ(generic[18].Description, "To reconcile Domestic bank to 2/2027");
  for (const TSampleVoucher& v : generic)
    for (const char* code : {"CAD", "USD", "GBP"})
      EXPECT_EQ(v.Description.find(code), std::string::npos) << v.Description;

  // Telling rows, by account number.
  std::map<int, std::string> numbers;
  // Lines hold account ids. This map turns them into account numbers, so the expected lists below
  // can be read like a ledger.
  for (const TSampleRow& row : GLAccntRows(march)) numbers[row[0].AsInteger()] = row[1].AsString();
  // The argument is a position and not a voucher number: lines(3) is voucher 1004.
  auto lines = [&](int jv) {
    std::vector<std::pair<std::string, Currency>> out;
    for (const auto& l : vouchers[jv].Lines) out.emplace_back(numbers[l.Account], l.Amount);
    return out;
  };
  using L = std::vector<std::pair<std::string, Currency>>;
  // The figures are those of invoice 10251: sales of 400.00 + 2,670.00 = 3,070.00, two taxes of
  // 214.90 and 3,499.80 owed by the customer. The cost of 200.00 + 1,695.00 moves from 1200 to
  // 5000. The debits together make 5,394.80, the voucher amount listed above.
  EXPECT_EQ(lines(3), (L{{"4000", Cents(-400'00)},
                         {"5000", Cents(200'00)},
                         {"1200", Cents(-200'00)},
                         {"4000", Cents(-2670'00)},
                         {"5000", Cents(1695'00)},
                         {"1200", Cents(-1695'00)},
                         {"2040", Cents(-214'90)},
                         {"2041", Cents(-214'90)},
                         {"1110", Cents(3499'80)}}));
  EXPECT_EQ(lines(4)[6], (std::pair<std::string, Currency>{"4000", Cents(-9904'13)}));
  EXPECT_EQ(lines(4)[9], (std::pair<std::string, Currency>{"1120", Cents(11857'50)}));
  // A foreign invoice is split over two accounts. At the rate of 1.47, 11,857.50 is 17,430.53
  // after rounding; 1120 takes the foreign 11,857.50 and 9020 the remaining 5,573.03.
  EXPECT_EQ(lines(4)[10], (std::pair<std::string, Currency>{"9020", Cents(5573'03)}));
  EXPECT_EQ(lines(13),
            (L{{"1195", Cents(-122'20)}, {"2040", Cents(4156'78)}, {"2110", Cents(-4034'58)}}));
  // The same split on the payable side: 6,267.60 at 1.5 is 9,401.40. Account 2120 holds the
  // foreign amount and 9020 the difference of 3,133.80.
  EXPECT_EQ(lines(24),
            (L{{"1200", Cents(9401'40)}, {"2120", Cents(-6267'60)}, {"9020", Cents(-3133'80)}}));
  // Follows the numbering of the payable invoices, month and then year, here for February 2027.
  EXPECT_EQ(vouchers[2].Description, "AP Invoice 22027R");
  EXPECT_EQ(vouchers[9].Description, "AR Invoice 10254");

  // Budgets: sixteen accounts of the year of P0, twelve equal amounts.
  const auto budgets = GLBudgetRows(Context(kGenericVariant, 2027, 1, 15));
  ASSERT_EQ(budgets.size(), 16u);
  // The account numbers come from the Canadian chart made for March. They serve the generic
  // budgets too, because the account ids are the same in both variants.
  EXPECT_EQ(numbers[budgets[0][0].AsInteger()], "3111");
  EXPECT_EQ(numbers[budgets[15][0].AsInteger()], "9075");
  for (const TSampleRow& row : budgets) {
    EXPECT_EQ(ValueOf("GLBudget", row, "GLYear").AsInteger(), 2027);
    EXPECT_EQ(ValueOf("GLBudget", row, "ActualBudget").AsString(), "B");
    // Each month is compared with the first, so the test holds the twelve amounts equal without
    // fixing what they are.
    for (int month = 2; month <= 12; ++month)
      EXPECT_EQ(ValueOf("GLBudget", row, "Amount" + std::to_string(month)).AsCurrency(),
                ValueOf("GLBudget", row, "Amount1").AsCurrency());
  }
}

}  // namespace
}  // namespace kt7
