/*
 * Walks the rows of a sales statement into the lines of a grouped report, and reads the invoice
 * register with its taxes. SalesRows copies the open statement through one TSalesRowReader, and
 * SalesAnalysisLines compares neighbouring rows by the getters of Keys, asking SalesGroupHeader
 * for a line as a group opens and SalesGroupFooter as it closes. Since just neighbours are
 * compared, rows must arrive grouped by the fields SalesGroupFields lists, or one group prints in
 * several pieces. The register takes its own path through RegisterData, which feeds the caller's
 * tax tally on the way.
 */
#include "app/inventory/sales_analysis.h"

#include <algorithm>
#include <array>
#include <typeinfo>

#include "app/inventory/inventory_report_fields.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"

namespace kt7 {
namespace {

using R = TSalesReport;

// One getter per group level, outermost first, so the size of the result is the report's depth.
// The order has to match SalesGroupFields, which names the same fields. The invoice register has
// no levels, and SalesAnalysisLines would give it the summary line alone.
std::vector<int (*)(const TSalesRow&)> Keys(R report) {
  // Zero and negative type ids fold into 0, so neighbouring rows with -1 and 0 stay in one group,
  // the one Untyped recognises for the "Time" and "Jobs" texts.
  const auto type = [](const TSalesRow& r) { return r.ItemTypeID > 0 ? r.ItemTypeID : 0; };
  const auto item = [](const TSalesRow& r) { return r.ItemID; };
  const auto customer = [](const TSalesRow& r) { return r.CustomerID; };
  const auto salesman = [](const TSalesRow& r) { return r.SalesmanID; };
  const auto cus_type = [](const TSalesRow& r) { return r.CustomerTypeID; };
  switch (report) {
    case R::kByType:
      return {type};
    case R::kByTypeItem:
      return {type, item};
    case R::kByTypeItemCust:
      return {type, item, customer};
    case R::kByCustomer:
      return {customer};
    case R::kByCustTypeItem:
      return {customer, type, item};
    case R::kBySalesman:
      return {salesman};
    case R::kByCusType:
      return {cus_type};
    case R::kByCusTypeCustomer:
      return {cus_type, customer};
    case R::kInvoiceRegister:
      break;
  }
  return {};
}

}  // namespace

// Names the fields by which a report's rows must be grouped, outer to inner. A level changed here
// has to change in Keys too, otherwise the walk breaks groups at other places than the statement's
// order does.
std::vector<std::string> SalesGroupFields(TSalesReport report) {
  switch (report) {
    case R::kByType:
      return {"ItemTypeID"};
    case R::kByTypeItem:
      return {"ItemTypeID", "ItemID"};
    case R::kByTypeItemCust:
      return {"ItemTypeID", "ItemID", "CustomerID"};
    case R::kByCustomer:
      return {"CustomerID"};
    case R::kByCustTypeItem:
      return {"CustomerID", "ItemTypeID", "ItemID"};
    case R::kBySalesman:
      return {"SalesmanID"};
    case R::kByCusType:
      return {"CustomerTypeID"};
    case R::kByCusTypeCustomer:
      return {"CustomerTypeID", "CustomerID"};
    case R::kInvoiceRegister:
      break;
  }
  return {};
}

namespace {

// The same bound as the type getter in Keys, so that a group's label agrees with how the group was
// formed.
bool Untyped(const TSalesRow& r) {
  return r.ItemTypeID <= 0;
}
std::string TypeOrTime(const TSalesRow& r) {
  return Untyped(r) ? "Time" : r.TypeName;
}

}  // namespace

// Header and Bold are set before the level is looked at, so `line` is altered even when the result
// is false. The caller passes a fresh line and drops it in that case.
bool SalesGroupHeader(R report, int level, const TSalesRow& r, TSalesPrintLine& line) {
  line.Header = true;
  line.Bold = true;
  switch (report) {
    case R::kByTypeItem:
      if (level == 0) line.Texts = {TypeOrTime(r)};
      return level == 0;
    case R::kByTypeItemCust:
      if (level == 0) line.Texts = {TypeOrTime(r)};
      if (level == 1) {
        line.Bold = false;
        // The first text stays in place, empty for a typed item, so that number and description
        // keep the second and third positions whether or not "Jobs" is printed.
        line.Texts = {Untyped(r) ? "Jobs" : "", r.ItemNo, r.ItemDescription};
      }
      return level <= 1;
    case R::kByCustTypeItem:
      if (level == 0) line.Texts = {r.CustomerNo, CustomerNamePhone(r.CustomerName, r.Phone)};
      return level == 0;
    case R::kByCusTypeCustomer:
      if (level == 0) line.Texts = {r.TypeName};
      return level == 0;
    // The reports with a single level print no headers: their one footer per group names the group
    // and carries the figures.
    default:
      return false;
  }
}

// The innermost footer is the report's detail line and names the group from `r`; an outer footer
// is a subtotal with a fixed caption. Texts may be filled even when the result is false, so the
// result decides, not the line.
bool SalesGroupFooter(R report, int level, int depth, const TSalesRow& r, int children,
                      int siblings, TSalesPrintLine& line) {
  const bool innermost = level == depth - 1;
  switch (report) {
    case R::kByType:
      line.Texts = {TypeOrTime(r)};
      return true;
    case R::kByCustomer:
      line.Texts = {r.CustomerNo, r.CustomerName};
      return true;
    case R::kBySalesman:
      line.Texts = {SalesFullName(r.FirstName, r.LastName)};
      return true;
    case R::kByCusType:
      line.Texts = {r.TypeName};
      return true;
    case R::kByTypeItem:
      // Under "Item no." and "Description": "Jobs" stands where a time
      // line's missing item number would.
      line.Texts = innermost
                       ? std::vector<std::string>{Untyped(r) ? "Jobs" : r.ItemNo, r.ItemDescription}
                       : std::vector<std::string>{"Type Totals:"};
      return true;
    case R::kByTypeItemCust:
      if (innermost) {
        line.Texts = {r.CustomerNo, r.CustomerName};
        return true;
      }
      line.Texts = {level == 0 ? "Type Totals:" : "Item Totals:"};
      // An item with one customer has children 1, and its total would repeat the line above, so it
      // is dropped; with two customers it prints. The type's total at level 0 prints either way.
      return level == 0 || children > 1;
    case R::kByCustTypeItem:
      if (innermost) {
        // The type's name on its first item line only.
        line.Texts = {siblings <= 0 ? TypeOrTime(r) : "", r.ItemNo, r.ItemDescription};
        return true;
      }
      line.Texts = {level == 0 ? "Customer Totals:" : "Type Totals:"};
      // The same rule one level in from the customer: a type needs at least two item lines for its
      // own total.
      return level == 0 || children > 1;
    case R::kByCusTypeCustomer:
      line.Texts = innermost ? std::vector<std::string>{r.CustomerNo, r.CustomerName}
                             : std::vector<std::string>{"Type Totals:"};
      return true;
    case R::kInvoiceRegister:
      break;
  }
  return false;
}

namespace {

// The columns of a row in reading order, with how each is read.
enum class TAs { kFloat, kMoney, kInt, kText };
struct TRowColumn {
  const char* name;
  TAs as;
};
// The order is an agreement with TSalesRowReader::Read, which takes the columns by position. The
// static_assert in Find checks the count alone, so a swap here would put values into the wrong
// members unnoticed.
constexpr std::array<TRowColumn, 17> kRowColumns = {{
    {"Quantity", TAs::kFloat},
    {"UnitPrice", TAs::kMoney},
    {"GLPeriod", TAs::kInt},
    {"ExchangeRate", TAs::kFloat},
    {"ItemTypeID", TAs::kInt},
    {"ItemID", TAs::kInt},
    {"CustomerID", TAs::kInt},
    {"SalesmanID", TAs::kInt},
    {"CustomerTypeID", TAs::kInt},
    {"TypeName", TAs::kText},
    {"ItemNo", TAs::kText},
    {"ItemDescription", TAs::kText},
    {"CustomerNo", TAs::kText},
    {"CustomerName", TAs::kText},
    {"Phone", TAs::kText},
    {"FirstName", TAs::kText},
    {"LastName", TAs::kText},
}};

// Whether the field's own read of a null value as `as` gives what a missing
// value reads as (0 or ""), so that the value's one read also tests for
// null. Known only of these exact classes; any other (one derived from them
// too) is tested for null first.
bool NullReadsAsMissing(const TField& field, TAs as) {
  // Comparing typeid gives the field's exact class, where a dynamic_cast would let derived classes
  // through as well.
  const std::type_info& type = typeid(field);
  const bool integer = type == typeid(TIntegerField) || type == typeid(TSmallintField) ||
                       type == typeid(TWordField) || type == typeid(TAutoIncField);
  const bool floating = type == typeid(TFloatField) || type == typeid(TCurrencyField);
  switch (as) {
    case TAs::kFloat:
      return integer || floating;
    // Money leaves out the integer classes, so a UnitPrice stored as an integer gets a separate
    // null test before its read.
    case TAs::kMoney:
      return floating || type == typeid(TBCDField);
    case TAs::kInt:
      return integer;
    case TAs::kText:
      return type == typeid(TStringField);
  }
  return false;
}

// The field to read, or null when the column is missing or its value null.
const TField* Present(const TField* field, bool once) {
  // With `once` set a null field is returned all the same, since its read gives 0 or "" by itself.
  return field == nullptr || (!once && field->IsNull()) ? nullptr : field;
}

}  // namespace

void TSalesRowReader::Find(const TDataSet& row) {
  static_assert(kColumns == kRowColumns.size());
  for (size_t i = 0; i < kColumns; ++i) {
    const TField* field = row.FindField(kRowColumns[i].name);
    // A missing column is kept as null, so it costs no further lookup until the field list
    // changes.
    columns_[i] = {field, field != nullptr && NullReadsAsMissing(*field, kRowColumns[i].as)};
  }
  generation_ = row.Fields().Generation();
}

void TSalesRowReader::Read(const TDataSet& row, TSalesRow& r) {
  // This test must come before any column is used: the pointers belong to the data set, and a new
  // field list may have replaced the fields they point to.
  if (row.Fields().Generation() != generation_) Find(row);
  size_t i = 0;
  // Each call moves on by one column, also when it yields null. The assignments below must
  // therefore stay separate statements in the order of kRowColumns.
  const auto present = [&] {
    const TColumn& c = columns_[i++];
    return Present(c.field, c.once);
  };
  const auto number = [&] {
    const TField* f = present();
    return f == nullptr ? 0.0 : f->AsFloat();
  };
  const auto integer = [&] {
    const TField* f = present();
    return f == nullptr ? 0 : f->AsInteger();
  };
  // Clearing matters when `r` is reused: without it a null would leave the previous row's text
  // standing.
  const auto text = [&](std::string& out) {
    const TField* f = present();
    if (f == nullptr)
      out.clear();
    else
      out = f->AsString();
  };
  r.Quantity = number();
  const TField* price = present();
  r.UnitPrice = price == nullptr ? Currency() : price->AsCurrency();
  r.GLPeriod = integer();
  r.ExchangeRate = number();
  r.ItemTypeID = integer();
  r.ItemID = integer();
  r.CustomerID = integer();
  r.SalesmanID = integer();
  r.CustomerTypeID = integer();
  text(r.TypeName);
  text(r.ItemNo);
  text(r.ItemDescription);
  text(r.CustomerNo);
  text(r.CustomerName);
  text(r.Phone);
  text(r.FirstName);
  text(r.LastName);
}

TSalesRow TSalesRowReader::Read(const TDataSet& row) {
  TSalesRow r;
  Read(row, r);
  return r;
}

// Makes a reader for a single row, so all the names are looked up on each call. A loop does better
// with one reader kept across the rows, as in SalesRows.
TSalesRow SalesRowOf(const TDataSet& row) {
  return TSalesRowReader().Read(row);
}

// Moves the statement's cursor from first to end and leaves it there. A negative record count is
// raised to 0, because as a size_t it would ask for an enormous reserve.
std::vector<TSalesRow> SalesRows(TDataSet& statement) {
  std::vector<TSalesRow> rows;
  // Room for every row at once: each regrowth moved every row read so far
  // into fresh pages, most of the reading's time on a large report.
  rows.reserve(static_cast<size_t>(std::max(statement.RecordCount(), 0)));
  TSalesRowReader reader;
  for (statement.First(); !statement.Eof(); statement.Next())
    reader.Read(statement, rows.emplace_back());
  return rows;
}

// A control-break walk. With kByTypeItemCust and type/item/customer rows 1/5/7, 1/5/8, 1/6/7, the
// first row opens the headers of type 1 and item 5. The second closes customer 7. The third
// differs at level 1, so customer 8 and then "Item Totals:" print (two children) before item 6's
// header. At the end customer 7 prints, item 6's total is dropped, and "Type Totals:" and the
// summary follow.
std::vector<TSalesPrintLine> SalesAnalysisLines(TSalesReport report,
                                                const std::vector<TSalesRow>& rows,
                                                int report_period) {
  const auto keys = Keys(report);
  const int depth = static_cast<int>(keys.size());
  std::vector<TSalesPrintLine> lines;
  std::vector<TSalesFigures> sums(depth);
  std::vector<int> children(depth, 0);  // inner footer lines printed in each open group
  TSalesFigures total;

  // Closes from the innermost level outward, so a footer sees its full count of children. `last`
  // is the closing group's own last row; the new row would name the wrong group.
  const auto close = [&](int from, const TSalesRow& last) {
    for (int level = depth - 1; level >= from; --level) {
      TSalesPrintLine line;
      line.Level = level;
      line.HasFigures = true;
      line.Figures = sums[level];
      const int siblings = level > 0 ? children[level - 1] : 0;
      if (SalesGroupFooter(report, level, depth, last, children[level], siblings, line))
        lines.push_back(std::move(line));
      // Counted whether or not the footer was kept, and after SalesGroupFooter was asked, so the
      // first inner group sees siblings 0.
      if (level > 0) ++children[level - 1];
      sums[level] = TSalesFigures();
      children[level] = 0;
    }
  };
  const TSalesRow* previous = nullptr;
  for (const TSalesRow& row : rows) {
    int from = 0;
    if (previous != nullptr) {
      // Stays at depth when no key differs, and then nothing closes and nothing opens. Otherwise
      // the outermost difference wins: a new type also restarts the item level, even for the same
      // item id.
      from = depth;
      for (int level = 0; level < depth; ++level)
        if (keys[level](row) != keys[level](*previous)) {
          from = level;
          break;
        }
      close(from, *previous);
    }
    for (int level = from; level < depth; ++level) {
      TSalesPrintLine line;
      line.Level = level;
      if (SalesGroupHeader(report, level, row, line)) lines.push_back(std::move(line));
    }
    const TSalesLineValues v =
        SalesLineValues(row.Quantity, row.UnitPrice, row.ExchangeRate, row.GLPeriod, report_period);
    // The row goes straight into the sums of all open levels, so a dropped footer loses no figures
    // for the groups around it.
    for (TSalesFigures& s : sums) s.Add(row.Quantity, v);
    total.Add(row.Quantity, v);
    previous = &row;
  }
  // Closes what the last row left open. Without any rows there is nothing to close, and the
  // summary prints alone.
  if (previous != nullptr) close(0, *previous);
  TSalesPrintLine summary;
  summary.Level = -1;
  summary.Texts = {kSalesReportTotals};
  summary.HasFigures = true;
  summary.Figures = total;
  lines.push_back(std::move(summary));
  return lines;
}

// Reads one invoice from the current row; a missing or null date leaves InvoiceDate at 0.
TRegisterLine RegisterLineOf(const TDataSet& row) {
  TRegisterLine r;
  r.InvoiceNo = RowText(row, "InvoiceNo");
  if (const TField* date = row.FindField("InvoiceDate"); date != nullptr && !date->IsNull())
    r.InvoiceDate = date->AsDateTime();
  r.CustomerName = RowText(row, "CustomerName");
  r.InvoiceAmount = RowMoney(row, "InvoiceAmount");
  r.Tax1ID = RowInt(row, "Tax1ID");
  r.Tax2ID = RowInt(row, "Tax2ID");
  r.Taxes.Tax1Code = RowText(row, "Tax1Code");
  r.Taxes.Tax2Code = RowText(row, "Tax2Code");
  r.Taxes.Tax1Rate = RowFloat(row, "Tax1Rate");
  r.Taxes.Tax2Rate = RowFloat(row, "Tax2Rate");
  static const char* const kCodes[3] = {"TaxableAmtCode1", "TaxableAmtCode2", "TaxableAmtCode3"};
  static const char* const kAmounts[3] = {"TaxableAmount1", "TaxableAmount2", "TaxableAmount3"};
  for (int k = 0; k < 3; ++k) {
    r.Taxes.BucketCodes[k] = RowText(row, kCodes[k]);
    r.Taxes.Buckets[k] = RowMoney(row, kAmounts[k]);
  }
  // Computed last, as it takes the taxes and the amount filled in above.
  r.Figures = RegisterFigures(r.Taxes, r.InvoiceAmount, RowFloat(row, "ExchangeRate"));
  return r;
}

TRegisterData RegisterData(TDataSet& statement, TTaxTally& tally) {
  TRegisterData data;
  // Restarts the amounts, so that running the register again does not add the same invoices twice.
  tally.ResetAmounts();
  for (statement.First(); !statement.Eof(); statement.Next()) {
    TRegisterLine line = RegisterLineOf(statement);
    // A tax id of 0 or below stands for no tax and leaves the tally alone.
    if (line.Tax1ID > 0) tally.Add(line.Tax1ID, line.Taxes.Tax1Rate, line.Figures.Tax1Amount);
    if (line.Tax2ID > 0) tally.Add(line.Tax2ID, line.Taxes.Tax2Rate, line.Figures.Tax2Amount);
    data.SubDomestic += line.Figures.SubDomestic;
    // The line is moved away here, so the tally and the domestic sum have to read it first.
    data.Lines.push_back(std::move(line));
  }
  return data;
}

// Names the printed columns, not the group levels: kByTypeItem groups by type too, but the type
// stands on a header line of its own and needs no caption.
std::vector<std::string> SalesGroupCaptions(TSalesReport report) {
  switch (report) {
    case R::kByType:
      return {"Type"};
    case R::kByTypeItem:
      return {"Item no.", "Description"};
    case R::kByTypeItemCust:
      return {"Item", "Customer"};
    case R::kByCustomer:
    case R::kByCusTypeCustomer:
      return {"Customer"};
    case R::kByCustTypeItem:
      return {"Type", "Item no.", "Description"};
    case R::kBySalesman:
      return {"Salesman"};
    case R::kByCusType:
      return {"Customer Type"};
    case R::kInvoiceRegister:
      break;
  }
  return {};
}

}  // namespace kt7
