// The lookups data module: its table components, their persistent fields
// and the calculated display texts.
//
// Relies on the company schema for the type and size of every persistent
// field, so that the module and the table definitions cannot disagree; a
// column missing from the schema is a programming error and raises at
// creation. Nothing here opens a table.
#include "app/shell/lookups.h"

#include <stdexcept>

#include "app/common/company_names.h"
#include "app/common/company_schema.h"
#include "app/shell/app_helpers.h"
#include "app/shell/contact_name.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/ui/date_text.h"

namespace kt7 {

// Turns short text lists of fields into table components with typed fields. The constructor passes
// each list to AddTable, which looks the columns up in the company schema, makes the fields and,
// where asked, a data source. It then hooks three calculation handlers to their tables. While
// records are read, those handlers take the raw columns by name from the dataset they are given
// and write the display text back, using the plain text functions, which depend on no table. The
// first module built also becomes the one reached through the global pointer.
TdmLookUps* dmLookUps = nullptr;

namespace {

// The persistent fields of a table, in order, ","-separated: a column of
// the table, "*" after its name when the module requires it; or
// "=Name:size", a calculated text of that size.
constexpr char kTaxFields[] = "TaxID,TaxName*,Rate*,TaxCode*,TaxDescription*,TaxGLAccountID*";
// The handler reads LastName and FirstName by name to fill FullName, so both must stay in this
// list even if no window shows them.
constexpr char kSalesmanFields[] = "SalesmanID,LastName,FirstName,=FullName:60";
constexpr char kCusTypeFields[] = "CustomerTypeID,TypeName*";
constexpr char kCurrencyFields[] =
    "CurrencyID,CurrencyName*,ExchangeRate,GainLossExchangeGLAccntID,APGLAccountID*,"
    "APDiscGLAccountID*,ARGLAccountID*,ARDiscGLAccountID*,DfltWriteOffGLAccountID";
constexpr char kItemFields[] =
    "ItemID,ItemNo*,ItemDescription*,TaxCodes,UnitPrice,Suspended,ItemTypeID,SalesGLAccountID*,"
    "SalesSubAccount1ID,SalesSubAccount2ID,SalesSubAccount3ID,COGSGLAccountID,COGSSubAccount1ID,"
    "COGSSubAccount2ID,COGSSubAccount3ID,InventoryGLAccountID,InventorySubAccount1ID,"
    "InventorySubAccount2ID,InventorySubAccount3ID,WgtAvgCost,StandardCost";
// Address and ShipToAddress are built from the line, city, state, zip and country columns listed
// after them. Dropping one of those here breaks tblCustomerCalcFields, which looks each up by
// name.
constexpr char kCustomerFields[] =
    "CustomerID,CustomerNo*,CustomerName*,=Address:100,AddressLine1,AddressLine2,City,StateProv,"
    "ZipCode,Country,Suspended,DiscPC,DiscDays,NetDays,COD,Tax1ID,Tax2ID,Tax1ExemptionNo,"
    "Tax2ExemptionNo,CustomerTypeID,SalesmanID,CurrencyID,Contact,Phone,EMail,ShipToName,"
    "=ShipToAddress:100,ShipToAddressLine1,ShipToAddressLine2,ShipToCity,ShipToStateProv,"
    "ShipToZipCode,ShipToCountry";
constexpr char kGLAccntFields[] = "GLAccountID,GLAccount*,AccountName*,Suspended,AccountType*";
// Shared by the three subaccount tables, so a column added here must exist in the schema of all
// three.
constexpr char kGLAcSubFields[] = "SubAccountID,SubAccount*,SubAccountName*,Suspended";
// Terms is built from DiscPC, DiscDays, NetDays and DelayDays, and Address from the address
// columns; tblVendorCalcFields needs them all present.
constexpr char kVendorFields[] =
    "VendorID,VendorNo*,VendorName*,=Address:100,AddressLine1,AddressLine2,City,StateProv,"
    "ZipCode,Country,=Terms:60,NetDays,DiscDays,DelayDays,DiscPC,DefaultInvDescription,"
    "Suspended,CurrencyID*,Phone,EMail,VendorTypeID";
constexpr char kVendTypeFields[] = "VendorTypeID,TypeName";
constexpr char kBankFields[] = "BankID,BankName*,CurrencyID*,BankGLAccountID";
constexpr char kEmployeeFields[] = "EmployeeID,EmployeeName";
constexpr char kTaskTypeFields[] = "TaskTypeID,TypeName,Rate,TaxCodes,SalesGLAccountID";
constexpr char kJobFields[] = "JobID,JobName,CustomerID,ProjectLeaderID";
constexpr char kTimeShtFields[] = "JobID,TaskID";
constexpr char kTaskFields[] = "TaskID,TaskName,TaskTypeID";
constexpr char kItemTypeFields[] = "ItemTypeID,TypeName,Inventory,CostingMethod";
constexpr char kWarehseFields[] = "WarehouseID,WarehouseName";
constexpr char kLogoFields[] = "Logo";

// The text of a field, empty when it is null.
std::string Text(const TDataSet* dataset, const char* name) {
  return dataset->FieldByName(name)->AsString();
}

// The separator goes in front of the part, so skipping an empty part leaves no doubled comma.
void AppendPart(std::string& text, std::string_view part) {
  if (part.empty()) return;
  text += ", ";
  text += part;
}

}  // namespace

std::string SalesmanFullName(std::string_view first_name, std::string_view last_name) {
  return ContactFullName(first_name, last_name);
}

std::string JoinAddress(std::string_view line1, std::string_view line2, std::string_view city,
                        std::string_view state_prov, std::string_view zip_code,
                        std::string_view country) {
  // For example "12 Main St", "", "Toronto", "ON", "", "Canada" gives "12 Main St, Toronto, ON,
  // Canada". The first line is copied without a test, which is why it alone can be empty and still
  // be followed by a separator.
  std::string text(line1);
  for (std::string_view part : {line2, city, state_prov, zip_code, country}) AppendPart(text, part);
  return text;
}

std::string DiscountNetTerms(double disc_pc, std::string_view disc_days,
                             std::string_view net_days) {
  // Returns a view of either the argument or a literal, so nothing temporary is referred to.
  auto or_zero = [](std::string_view days) { return days.empty() ? std::string_view("0") : days; };
  std::string text = "Terms: ";
  // With 2, "10" and "30" the text is "Terms: 2% 10   Net 30". With a discount of 0 the discount
  // days are dropped as well, giving "Terms: Net 30".
  if (disc_pc > 0) {
    text += FloatToStr(disc_pc);
    text += "% ";
    text += or_zero(disc_days);
    text += "   ";
  }
  text += "Net ";
  text += or_zero(net_days);
  return text;
}

std::string VendorTerms(double disc_pc, std::string_view disc_days, std::string_view net_days,
                        std::string_view delay_days) {
  // With no discount, "30" net days and an empty delay this gives "Terms: Net 30   Delay 0".
  std::string text = DiscountNetTerms(disc_pc, disc_days, net_days);
  text += "   Delay ";
  text += delay_days.empty() ? std::string_view("0") : delay_days;
  return text;
}

TdmLookUps::TdmLookUps(TComponent* owner) : TComponent(owner) {
  SetName("dmLookUps");
  // The company's windows read every typed date through the one routine.
  SetDateTextReader([](std::string_view text) { return StrToDateWindowed(text); });
  tblTax = AddTable("tblTax", "Tax.DAT", "TaxName1", kTaxFields, "dsTax", &dsTax);
  // The index here is itself called FullName; it is separate from the calculated field of the same
  // name, which is built in the handler.
  tblSalesman = AddTable("tblSalesman", "Salesman.DAT", "FullName", kSalesmanFields, "dsSalesman",
                         &dsSalesman);
  tblCusType =
      AddTable("tblCusType", "CusType.DAT", "TypeName1", kCusTypeFields, "dsCusType", &dsCusType);
  tblCurrency = AddTable("tblCurrency", "Currency.DAT", "CurrencyName1", kCurrencyFields,
                         "dsCurrency", &dsCurrency);
  tblItem = AddTable("tblItem", "Item.DAT", "ItemDescription1", kItemFields, "dsItem", &dsItem);
  tblCustomer = AddTable("tblCustomer", "Customer.DAT", "CustomerName1", kCustomerFields,
                         "dsCustomer", &dsCustomer);
  tblGLAccnt = AddTable("tblGLAccnt", "GLAccnt.DAT", "AccountName1", kGLAccntFields, "dsGLAccnt",
                        &dsGLAccnt);
  tblGLAcSub1 = AddTable("tblGLAcSub1", "GLAcSub1.DAT", "SubAccountName1", kGLAcSubFields,
                         "dsGLAcSub1", &dsGLAcSub1);
  tblGLAcSub2 = AddTable("tblGLAcSub2", "GLAcSub2.DAT", "SubAccountName1", kGLAcSubFields,
                         "dsGLAcSub2", &dsGLAcSub2);
  tblGLAcSub3 = AddTable("tblGLAcSub3", "GLAcSub3.DAT", "SubAccountName1", kGLAcSubFields,
                         "dsGLAcSub3", &dsGLAcSub3);
  tblVendor =
      AddTable("tblVendor", "Vendor.DAT", "VendorName1", kVendorFields, "dsVendor", &dsVendor);
  tblVendType = AddTable("tblVendType", "VendType.DAT", "TypeName1", kVendTypeFields, "dsVendType",
                         &dsVendType);
  tblBank = AddTable("tblBank", "Bank.DAT", "BankName1", kBankFields, "dsBank", &dsBank);
  tblEmployee = AddTable("tblEmployee", "Employee.DAT", "EmployeeName1", kEmployeeFields,
                         "dsEmployee", &dsEmployee);
  // Two null pointers mean that no data source is made; tblTimeSht is set up the same way.
  tblTaskType =
      AddTable("tblTaskType", "TaskType.DAT", "TypeName1", kTaskTypeFields, nullptr, nullptr);
  tblJob = AddTable("tblJob", "Job.DAT", "JobName1", kJobFields, "dsJob", &dsJob);
  // The empty index name means no index is chosen by name, as for tblTask and tblLogo.
  tblTimeSht = AddTable("tblTimeSht", "TimeSht.DAT", "", kTimeShtFields, nullptr, nullptr);
  tblTask = AddTable("tblTask", "Task.DAT", "", kTaskFields, "dsTask", &dsTask);
  tblItemType = AddTable("tblItemType", "ItemType.DAT", "TypeName1", kItemTypeFields, "dsItemType",
                         &dsItemType);
  tblWarehse = AddTable("tblWarehse", "Warehse.DAT", "WarehouseName1", kWarehseFields, "dsWarehse",
                        &dsWarehse);
  tblLogo = AddTable("tblLogo", "Logo.DAT", "", kLogoFields, "dsLogo", &dsLogo);
  // Must follow AddTable, which makes each table read-only.
  tblLogo->SetReadOnly(false);

  // The handlers work on the dataset passed in and not on the module's members. The tables are
  // created with this module as owner, which ties them to the captured pointer.
  tblSalesman->OnCalcFields = [this](TDataSet* d) { tblSalesmanCalcFields(d); };
  tblCustomer->OnCalcFields = [this](TDataSet* d) { tblCustomerCalcFields(d); };
  tblVendor->OnCalcFields = [this](TDataSet* d) { tblVendorCalcFields(d); };
  // Computed on reading only: an editor's half-typed address is not shown.
  tblCustomer->AutoCalcFields = false;
  tblVendor->AutoCalcFields = false;

  // A second module made while one is registered leaves the pointer alone, so existing users keep
  // the tables they already have.
  if (dmLookUps == nullptr) dmLookUps = this;
}

TdmLookUps::~TdmLookUps() {
  // Only the registered module clears the pointer; destroying another one must not cut users off
  // from it.
  if (dmLookUps == this) dmLookUps = nullptr;
}

// Builds one table from its list and returns it. The source name is used only when a place to
// store the data source is given, so the two arguments go together.
TMOVARITable* TdmLookUps::AddTable(const char* name, const char* table_name, const char* index_name,
                                   const char* fields, const char* source_name,
                                   TDataSource** source) {
  const TTableDef* def = FindCompanyTable(table_name);
  // Checked before anything is created, so a wrong table name leaves no half-made component
  // behind.
  if (def == nullptr) throw std::logic_error(std::string("no company table ") + table_name);

  auto* table = new TMOVARITable(this);
  table->SetName(name);
  table->SetSessionName(kCompanySessionName);
  table->SetDatabaseName(kCompanyDatabaseName);
  table->SetTableName(table_name);
  table->SetIndexName(index_name);
  table->SetReadOnly(true);

  // Cuts the list item by item from the front. Items must not be empty, because the first and last
  // characters are read without a test.
  std::string_view rest(fields);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // After the last item there is no comma and the rest is emptied to end the loop. Without that
    // case npos + 1 would wrap to 0 and the same item would be read forever.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

    TField* field;
    if (item.front() == '=') {
      // For "=FullName:60" the colon is at 9, so the name is the 8 characters after "=" and the
      // size is 60. No schema lookup is made, since the column exists in no table.
      const size_t colon = item.find(':');
      field = CreateFieldForType(ftString, this);
      field->SetFieldName(std::string(item.substr(1, colon - 1)));
      field->SetSize(StrToInt(std::string(item.substr(colon + 1))));
      field->SetFieldKind(TFieldKind::fkCalculated);
    } else {
      // The mark is stripped before the lookup: "Rate*" becomes the column "Rate" with required
      // set.
      const bool required = item.back() == '*';
      if (required) item.remove_suffix(1);
      const TSchemaField* column = def->FindField(item);
      if (column == nullptr)
        throw std::logic_error("no column " + std::string(item) + " in " + table_name);
      field = CreateFieldForType(column->DataType, this);
      // Takes the schema's own spelling of the name rather than the list's.
      field->SetFieldName(column->Name);
      // Only text columns are given a size here; other types keep what CreateFieldForType set up.
      if (column->DataType == ftString) field->SetSize(column->Size);
      field->Required = required;
    }
    // The table's name is put in front, as in "tblTaxRate", because fields of all tables share
    // this module as owner and several tables have a TypeName. The field name must be set before
    // this.
    field->SetName(std::string(name) + field->FieldName());
    // Attached last, when name, size and kind are settled; the order of the list is the order in
    // which fields join the table.
    field->SetDataSet(table);
  }

  if (source != nullptr) {
    *source = new TDataSource(this);
    (*source)->SetName(source_name);
    (*source)->SetDataSet(table);
  }
  return table;
}

void TdmLookUps::tblSalesmanCalcFields(TDataSet* DataSet) {
  DataSet->FieldByName("FullName")
      ->SetAsString(SalesmanFullName(Text(DataSet, "FirstName"), Text(DataSet, "LastName")));
}

void TdmLookUps::tblCustomerCalcFields(TDataSet* DataSet) {
  DataSet->FieldByName("Address")->SetAsString(JoinAddress(
      Text(DataSet, "AddressLine1"), Text(DataSet, "AddressLine2"), Text(DataSet, "City"),
      Text(DataSet, "StateProv"), Text(DataSet, "ZipCode"), Text(DataSet, "Country")));
  DataSet->FieldByName("ShipToAddress")
      ->SetAsString(JoinAddress(Text(DataSet, "ShipToAddressLine1"),
                                Text(DataSet, "ShipToAddressLine2"), Text(DataSet, "ShipToCity"),
                                Text(DataSet, "ShipToStateProv"), Text(DataSet, "ShipToZipCode"),
                                Text(DataSet, "ShipToCountry")));
}

void TdmLookUps::tblVendorCalcFields(TDataSet* DataSet) {
  DataSet->FieldByName("Address")->SetAsString(JoinAddress(
      Text(DataSet, "AddressLine1"), Text(DataSet, "AddressLine2"), Text(DataSet, "City"),
      Text(DataSet, "StateProv"), Text(DataSet, "ZipCode"), Text(DataSet, "Country")));
  // The day counts are passed as text, not numbers, so a null count arrives empty and is shown as
  // "0".
  DataSet->FieldByName("Terms")->SetAsString(
      VendorTerms(DataSet->FieldByName("DiscPC")->AsFloat(), Text(DataSet, "DiscDays"),
                  Text(DataSet, "NetDays"), Text(DataSet, "DelayDays")));
}

}  // namespace kt7
