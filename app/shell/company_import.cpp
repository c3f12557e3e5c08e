// The copy of an old company's tables into the open one, with the
// conversions of older layouts.
//
// Relies on the table components (open, append, post, lookups, filters,
// EmptyTable, FlushBuffers) and on the users unit for password hashes.
// Every old row is read once in the old table's order; the pairs of fields
// a table copies are worked out once per table, not per row.
#include "app/shell/company_import.h"

#include <functional>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "app/shell/company_open.h"
#include "app/shell/users.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/core/cp1252.h"
#include "platform/data/field.h"

namespace kt7 {

// Holds the same sixty names as kImportCopyOrder. From the journal to the job tables dependent
// tables mostly come first here (JVDet, JV, JVCtl), while the run from Users to VendType has the
// same order in both arrays.
const std::array<const char*, 60> kImportEmptyOrder = {
    "JVDet",    "JV",       "JVCtl",    "APInvChq", "APInvDet", "APInv",    "APInvCtl", "APCheq",
    "APChqCtl", "ARInvPmt", "ARInvDet", "ARInv",    "ARInvCtl", "ARPmt",    "ARPmtCtl", "VBalance",
    "VContact", "Vendor",   "VendCtl",  "CBalance", "CContact", "Customer", "CustCtl",  "Salesman",
    "CusType",  "Bank",     "Company",  "Currency", "Item",     "ItemCtl",  "ItemType", "Tax",
    "GLActual", "GLBudget", "GLHist",   "FStmtLAc", "FStmtLTo", "FStmtLin", "FStmt",    "FStmtCtl",
    "TimeSht",  "Employee", "Task",     "TaskType", "GLAccnt",  "GLAcSub1", "GLAcSub2", "GLAcSub3",
    "Job",      "JobCtl",   "Users",    "Warehse",  "IBalance", "IHist",    "IReceipt", "IRecDet",
    "IAdjust",  "IAdjDet",  "Logo",     "VendType",
};

// The order matters because conversions look up identifiers in tables already copied. GLAccnt must
// precede Tax, Item, Currency, Bank and the ledger details, Vendor must precede APInv, Customer
// must precede ARInv, and Item must precede ARInvDet.
const std::array<const char*, 60> kImportCopyOrder = {
    "FStmtCtl", "FStmt",    "FStmtLin", "FStmtLTo", "FStmtLAc", "GLAccnt",  "GLAcSub1", "GLAcSub2",
    "GLAcSub3", "GLHist",   "GLBudget", "GLActual", "Tax",      "ItemCtl",  "ItemType", "Item",
    "Currency", "Company",  "Bank",     "CusType",  "Salesman", "CustCtl",  "Customer", "CContact",
    "CBalance", "VendCtl",  "Vendor",   "VContact", "VBalance", "ARPmtCtl", "ARPmt",    "ARInvCtl",
    "ARInv",    "ARInvDet", "ARInvPmt", "APChqCtl", "APCheq",   "APInvCtl", "APInv",    "APInvDet",
    "APInvChq", "JVCtl",    "JV",       "JVDet",    "Employee", "JobCtl",   "Job",      "TaskType",
    "Task",     "TimeSht",  "Users",    "Warehse",  "IBalance", "IHist",    "IReceipt", "IRecDet",
    "IAdjust",  "IAdjDet",  "Logo",     "VendType",
};

namespace {

constexpr char kPelmo[] =
    " data could not be imported...\rIgnore this message if importing from Pelmo.";
// The text ends in a blank because MissingTableWarning appends the version straight after it.
constexpr char kPrior[] =
    " data could not be imported...\rIgnore this message if importing from a version prior to ";

// One row of the warning table; a null version selects the text that names no version.
struct MissingText {
  const char* table;
  const char* subject;
  const char* version;  // nullptr: the sibling edition's tables
};

// Table names are compared exactly, including case, and a table without a row here gets the plain
// ".DAT" text.
constexpr MissingText kMissingTexts[] = {
    {"Employee", "Employee", nullptr},
    {"Job", "Job", nullptr},
    {"JobCtl", "Job Control", nullptr},
    {"TaskType", "Task Type", nullptr},
    {"Task", "Task", nullptr},
    {"TimeSht", "Time Sheet", nullptr},
    {"Users", "Security", "v1.6g"},
    {"ItemType", "Item Type", "v1.7"},
    {"Warehse", "Warehouse", "v2.0"},
    {"IBalance", "Item Balance", "v2.0"},
    {"IHist", "Inventory History", "v2.0"},
    {"IReceipt", "Inventory Receipts", "v2.0"},
    {"IRecDet", "Inventory Receipt Detail", "v2.0"},
    {"IAdjust", "Inventory Adjustments", "v2.0"},
    {"IAdjDet", "Inventory Adjustment Detail", "v2.0"},
    {"Logo", "Logo", "v2.30"},
    {"GLAcSub1", "GL subaccount 1", "v3.00"},
    {"GLAcSub2", "GL subaccount 2", "v3.00"},
    {"GLAcSub3", "GL subaccount 3", "v3.00"},
    {"VendType", "Vendor Type", "v3.17"},
};

// Takes its argument by value, so the caller's string stays as it was while the copy is changed in
// place.
std::string Upper(std::string text) {
  Cp1252UpperCase(text);
  return text;
}

// Old layouts are told apart by which fields they have, not by a stored version number, so this
// test drives the conversions in CopyRows and the corrections in PostPass.
bool Has(const TDataSet* table, const char* field) {
  return table->FindField(field) != nullptr;
}

// How the fields a conversion does not name itself are filled.
enum class TRest : uint8_t {
  kGeneric,      // each old field into the new one of its name, when there
  kStrict,       // each new field from the old one of its name, which must be there
  kPresentOnly,  // each new field from the old one of its name, when there
};

// One row's extra work: the fields it sets itself.
using TRowSetter = std::function<void()>;

// The defaults describe a plain copy by field name. A field that the setter fills must also stand
// in `named`; otherwise it is paired as well, and under kStrict the old table would have to
// contain it.
struct TConversion {
  TRest rest = TRest::kGeneric;
  std::vector<std::string> named;    // new fields the setter fills (or leaves null)
  std::vector<std::string> dropped;  // old fields never copied
  std::string filter;                // on the old table
  TRowSetter set;
};

}  // namespace

// For example, "Users" gives "Security data could not be imported..." ending in "v1.6g", while
// "Bank", which has no row, gives "Bank.DAT data could not be imported."
std::string MissingTableWarning(const std::string& table) {
  for (const MissingText& m : kMissingTexts) {
    if (table != m.table) continue;
    if (m.version == nullptr) return std::string(m.subject) + kPelmo;
    return std::string(m.subject) + kPrior + m.version;
  }
  return table + ".DAT data could not be imported.";
}

// `table` comes without its extension, and the engine's own text is placed between the explanation
// and the closing advice.
std::string DuplicateDataMessage(const std::string& table, const std::string& engine_message) {
  return "An error occurred while trying to import data from " + table +
         ".DAT\rThis version does not allow duplicate data such as item number, customer "
         "number, etc.\rSee following message for details...\r\r" +
         engine_message +
         "\r\rThis must be corrected using the old version of the program before data can be "
         "imported.";
}

// Opens and closes the old tables without copying anything. The first one that fails to open ends
// the loop with its own exception.
void CheckOldTablesReadable(TMOVARITable* old) {
  for (const char* table : kImportCopyOrder) {
    // The component may arrive open on another table, so it is closed before its name and modes
    // change.
    old->Close();
    old->SetTableName(std::string(table) + ".DAT");
    // An absent table is no error here, which matches CopyOldTable returning false for it.
    if (!old->Exists()) continue;
    old->SetReadOnly(true);
    // These are the modes CopyOldTable uses, so a table held open elsewhere is noticed here as
    // well.
    old->SetExclusive(true);
    old->Open();
    old->Close();
  }
}

// Values looked up in the already copied tables of the current database,
// remembered: the same account number comes back in thousands of rows.
class TImportCopier::Lookups {
 public:
  // Keeps the pointer without owning it; session and database names are read from it when a lookup
  // table is first needed.
  explicit Lookups(const TMOVARITable* current) : current_(current) {}

  // Answers from the cache if it can, otherwise opens the table and asks it. The answer is
  // remembered whatever it is, so later changes to the table stay unseen until Forget.
  Variant Find(const char* table, const char* key_field, const Variant& key,
               const char* result_field) {
    // An old row without a reference keeps none: a null key gives a null result without opening a
    // table.
    if (key.IsNull()) return Variant();
    // Keyed by the call's own name literals: no text is built per row.
    Entry& entry = entries_[{table, key_field, result_field}];
    // The cache is keyed by the text form of the key, which lets number and string fields share
    // one map type.
    const std::string text = key.AsString();
    if (auto it = entry.cache.find(text); it != entry.cache.end()) return it->second;
    // The component is created on the first cache miss and then kept, so Close and a later
    // reopening need no new set-up.
    if (!entry.table) {
      entry.table = std::make_unique<TMOVARITable>();
      entry.table->SetSessionName(current_->SessionName());
      entry.table->SetDatabaseName(current_->DatabaseName());
      entry.table->SetTableName(std::string(table) + ".DAT");
    }
    // Close may have run since the last miss, leaving the component in place but inactive.
    if (!entry.table->Active()) entry.table->Open();
    Variant found = entry.table->Lookup(key_field, key, result_field);
    entry.cache.emplace(text, found);
    return found;
  }

  // Turns an old account number into the identifier of the copied account. If the third account
  // was stored with identifier 3, its number gives 3 here.
  Variant Account(const Variant& number) {
    return Find("GLAccnt", "GLAccount", number, "GLAccountID");
  }

  // Lets go of the tables (the next step may need them exclusively).
  void Close() {
    // The cached values stay, so the next table can reuse account identifiers found for an earlier
    // one without reopening GLAccnt.
    for (auto& [name, entry] : entries_) {
      if (entry.table && entry.table->Active()) entry.table->Close();
    }
  }
  // Also drops the remembered values, which is needed once the tables they came from may be
  // emptied.
  void Forget() {
    Close();
    entries_.clear();
  }

 private:
  // Belongs to one combination of table, key field and result field; `table` stays null until a
  // value has to be read.
  struct Entry {
    std::unique_ptr<TMOVARITable> table;
    std::unordered_map<std::string, Variant> cache;
  };
  const TMOVARITable* current_;
  // The map compares the addresses of the names, not their text. Callers must therefore pass
  // string literals or other text that outlives the map; an equal name at another address just
  // makes a second entry.
  std::map<std::tuple<const char*, const char*, const char*>, Entry> entries_;
};

// Both table components are borrowed: they must outlive the copier, which does not delete them.
TImportCopier::TImportCopier(TMOVARITable* current, TMOVARITable* old)
    : current_(current), old_(old), lookups_(std::make_unique<Lookups>(current)) {}

// Defined here because destroying the unique_ptr needs the complete Lookups class, which exists in
// this file alone.
TImportCopier::~TImportCopier() = default;

// Removes the rows of one table in the current database and leaves the component closed, whether
// or not that succeeds.
void TImportCopier::EmptyCurrentTable(const std::string& table) {
  // Must come first: a lookup table still open on this file would stand in the way of the
  // exclusive opening, and remembered identifiers could name rows about to vanish.
  lookups_->Forget();
  current_->Close();
  current_->SetTableName(table + ".DAT");
  current_->SetExclusive(true);
  current_->Open();
  try {
    current_->EmptyTable();
    current_->FlushBuffers();
  } catch (...) {
    current_->Close();
    throw;
  }
  current_->Close();
}

// Expects the current table to have been emptied. It opens the new table, lets CopyRows open and
// read the old one, runs PostPass while both are open, then flushes and closes. False means the
// old table does not exist; failures are raised.
bool TImportCopier::CopyOldTable(const std::string& table) {
  current_->Close();
  old_->Close();
  current_->SetTableName(table + ".DAT");
  old_->SetTableName(table + ".DAT");
  old_->SetReadOnly(true);
  old_->SetExclusive(true);
  // Only an absent table is skipped: one that is there but cannot be read
  // stops the import with its own error.
  if (!old_->Exists()) return false;
  // Shared by the success and failure paths. Clearing the filter keeps the one set for Customer
  // from staying on the old component after this table.
  auto close_all = [this] {
    lookups_->Close();
    current_->Close();
    old_->Close();
    old_->SetFiltered(false);
    old_->SetFilterText("");
  };
  try {
    // CopyRows loads the rows in bulk, so no other user may have the table open meanwhile.
    current_->SetExclusive(true);
    current_->Open();
    // The emptied table takes the rows with the keys of its other indexes
    // sorted and built once at the end; a failed copy leaves a sound table.
    current_->LoadIntoEmptyTable([&] { CopyRows(table); });
    // Has to run before close_all, because it inspects the old table's fields and edits the rows
    // just loaded.
    PostPass(table);
    current_->FlushBuffers();
  } catch (const EMOVARIEngineError& e) {
    // Everything is closed before the error goes on, so the caller can use both components again.
    close_all();
    // A key violation means the old data holds duplicates the new indexes refuse, so the message
    // is reworded to name the table. Other engine errors pass unchanged.
    if (e.ErrorCode == MOVARI_KEYVIOL) throw Exception(DuplicateDataMessage(table, e.Message()));
    throw;
  } catch (...) {
    close_all();
    throw;
  }
  close_all();
  return true;
}

// Works in three stages: the old layout selects at most one conversion, the fields to copy are
// paired, and then the rows are read and posted. The old table is left open for PostPass;
// CopyOldTable closes it.
void TImportCopier::CopyRows(const std::string& table) {
  TMOVARITable* n = current_;
  TMOVARITable* o = old_;
  Lookups& look = *lookups_;
  // The old table's fields decide the layout, so it is opened first with
  // no filter; a conversion's filter applies before the rows are read.
  o->SetFiltered(false);
  o->SetFilterText("");
  o->Open();

  auto set = [n](const char* field, const Variant& value) {
    n->FieldByName(field)->SetValue(value);
  };
  // Reads the row the old table stands on at the moment of the call, so setters give the right
  // values only inside the row loop.
  auto old_value = [o](const char* field) { return o->FieldByName(field)->Value(); };
  auto null_fields = [&set](const std::vector<const char*>& fields) {
    for (const char* f : fields) set(f, Variant());
  };
  // Marks the account as retained earnings when its type reads "5"; a type of "4" gives false.
  auto retained = [&] { return Variant(old_value("AccountType").AsString() == "5"); };

  TConversion c;
  // Starts anew for each table and is raised before use, so the first row gets 1, the second 2, in
  // the old table's order.
  int serial = 0;  // numbers rows where the old layout had no identifier
  // Sets up the common conversion: an account number becomes an identifier, the fields in `nulls`
  // are cleared, and the remaining new fields must exist in the old table.
  auto account_with_nulls = [&](const char* id, const char* number,
                                std::vector<const char*> nulls) {
    c.rest = TRest::kStrict;
    c.named = {id};
    for (const char* f : nulls) c.named.emplace_back(f);
    // The parameters are captured by value because the setter runs after this call has ended; the
    // other captures live as long as CopyRows.
    c.set = [&, id, number, nulls] {
      set(id, look.Account(old_value(number)));
      null_fields(nulls);
    };
  };
  // The first matching branch wins, so order counts: ARInv with BillToID is tested before ARInv
  // without CurrencyID, and GLAccnt without GLAccountID before GLAccnt without RetainedEarnings. A
  // table matching no branch is copied by field name.
  const std::string t = table;
  if (t == "APInv" && !Has(o, "CurrencyID")) {
    // The invoice takes its currency from its vendor, which is already in the new database at this
    // point.
    c.rest = TRest::kPresentOnly;
    c.named = {"CurrencyID"};
    c.set = [&] {
      set("CurrencyID", look.Find("Vendor", "VendorID", old_value("VendorID"), "CurrencyID"));
    };
  } else if (t == "APInvDet" && !Has(o, "GLAccountID")) {
    account_with_nulls("GLAccountID", "GLAccount",
                       {"SubAccount1ID", "SubAccount2ID", "SubAccount3ID"});
  } else if (t == "ARInv" && Has(o, "BillToID")) {
    c.rest = TRest::kPresentOnly;
    c.named = {"CustomerID", "CurrencyID"};
    c.set = [&] {
      // The currency is looked up with the old CustomerID, although the new CustomerID is filled
      // from BillToID.
      const Variant customer = old_value("CustomerID");
      set("CustomerID", old_value("BillToID"));
      set("CurrencyID", look.Find("Customer", "CustomerID", customer, "CurrencyID"));
    };
  } else if (t == "ARInv" && !Has(o, "CurrencyID")) {
    c.rest = TRest::kPresentOnly;
    c.named = {"CurrencyID"};
    c.set = [&] {
      set("CurrencyID", look.Find("Customer", "CustomerID", old_value("CustomerID"), "CurrencyID"));
    };
  } else if (t == "ARInvDet" && !Has(o, "ItemID")) {
    c.rest = TRest::kPresentOnly;
    c.named = {"ItemID"};
    // Old lines know the item by number. The lookup returns the ItemID stored when Item was
    // copied, which may be one numbered from `serial`.
    c.set = [&] { set("ItemID", look.Find("Item", "ItemNo", old_value("ItemNo"), "ItemID")); };
  } else if (t == "ARInvPmt" && !Has(o, "WriteOffGLAccountID")) {
    // The write-off subaccounts are this table's subaccount fields.
    account_with_nulls("WriteOffGLAccountID", "WriteOffGLAccount",
                       {"WriteOffSubAccount1ID", "WriteOffSubAccount2ID", "WriteOffSubAccount3ID"});
  } else if (t == "ARPmt" && !Has(o, "CustomerID")) {
    c.rest = TRest::kStrict;
    // Naming Reconciled frees the old table from having that field, which kStrict would otherwise
    // demand.
    c.named = {"CustomerID", "Reconciled"};
    c.set = [&] {
      set("CustomerID", old_value("BillToID"));
      set("Reconciled", Variant(true));
    };
  } else if (t == "Bank" && !Has(o, "BankGLAccountID")) {
    account_with_nulls("BankGLAccountID", "BankGLAccount", {});
  } else if (t == "Company" && !Has(o, "DfltSalesGLAccountID")) {
    c.rest = TRest::kStrict;
    c.named = {"DfltSalesGLAccountID",
               "DfltCOGSGLAccountID",
               "DfltInventoryGLAccountID",
               "Phone",
               "TaxNo",
               "ARInvoiceMessage",
               "ApplicationVersion",
               "BackupOnExit",
               "ARInvoiceStyle",
               "ARInvoiceCopies"};
    c.set = [&] {
      set("DfltSalesGLAccountID", look.Account(old_value("DfltSalesGLAccount")));
      // ApplicationVersion is cleared here and filled by PostPass once the rows are in.
      null_fields({"DfltCOGSGLAccountID", "DfltInventoryGLAccountID", "Phone", "TaxNo",
                   "ARInvoiceMessage", "ApplicationVersion", "BackupOnExit"});
      set("ARInvoiceStyle", Variant(0));
      set("ARInvoiceCopies", Variant(1));
    };
  } else if (t == "Currency" && (Has(o, "APExchangeGLAccount") || !Has(o, "APGLAccountID"))) {
    // The old exchange account field has one of two names; the choice is made once for the table,
    // not per row.
    const char* exchange =
        Has(o, "APExchangeGLAccount") ? "APExchangeGLAccount" : "GainLossExchangeGLAccount";
    c.rest = TRest::kStrict;
    c.named = {"APGLAccountID",     "APDiscGLAccountID",         "ARGLAccountID",
               "ARDiscGLAccountID", "GainLossExchangeGLAccntID", "DfltWriteOffGLAccountID"};
    // `exchange` is local to this branch, so it is captured by value to remain usable when the
    // rows are read.
    c.set = [&, exchange] {
      set("APGLAccountID", look.Account(old_value("APGLAccount")));
      set("APDiscGLAccountID", look.Account(old_value("APDiscGLAccount")));
      set("ARGLAccountID", look.Account(old_value("ARGLAccount")));
      set("ARDiscGLAccountID", look.Account(old_value("ARDiscGLAccount")));
      set("GainLossExchangeGLAccntID", look.Account(old_value(exchange)));
      set("DfltWriteOffGLAccountID", look.Account(old_value("DfltWriteOffGLAccount")));
    };
  } else if (t == "Customer" && Has(o, "BillToNo")) {
    c.rest = TRest::kGeneric;
    c.dropped = {"BillToNo", "BillToOnly"};
    // Customers without a currency are left out of the copy.
    c.filter = "CurrencyID <> null";
  } else if (t == "GLAccnt" && !Has(o, "GLAccountID")) {
    c.rest = TRest::kStrict;
    c.named = {"GLAccountID", "RetainedEarnings"};
    // The numbers given here become the account identifiers that Lookups::Account later returns
    // for the other tables.
    c.set = [&] {
      set("GLAccountID", Variant(++serial));
      set("RetainedEarnings", retained());
    };
  } else if (t == "GLAccnt" && !Has(o, "RetainedEarnings")) {
    c.rest = TRest::kStrict;
    c.named = {"RetainedEarnings"};
    c.set = [&] { set("RetainedEarnings", retained()); };
  } else if ((t == "GLActual" || t == "GLBudget" || t == "JVDet") && !Has(o, "GLAccountID")) {
    account_with_nulls("GLAccountID", "GLAccount",
                       {"SubAccount1ID", "SubAccount2ID", "SubAccount3ID"});
  } else if (t == "GLHist" && !Has(o, "GLAccountID")) {
    account_with_nulls("GLAccountID", "GLAccount",
                       {"JVID", "SubAccount1ID", "SubAccount2ID", "SubAccount3ID"});
    // Adds to what account_with_nulls prepared: two more named fields, and a setter that replaces
    // the earlier one and so repeats its account and null steps.
    c.named.emplace_back("Reconciled");
    c.named.emplace_back("Reconciling");
    c.set = [&] {
      set("GLAccountID", look.Account(old_value("GLAccount")));
      null_fields({"JVID", "SubAccount1ID", "SubAccount2ID", "SubAccount3ID"});
      set("Reconciled", Variant(false));
      set("Reconciling", Variant(false));
    };
  } else if (t == "IHist" && Has(o, "TransType") &&
             o->FieldByName("TransType")->DataType() == ftString) {
    c.rest = TRest::kStrict;
    c.named = {"TransType"};
    // Translates the type's text into a number: "Adjust" 1, "Sale" 2, "Receipt" 3 or 4, "Usage" 5.
    // Other text leaves the number null.
    c.set = [&] {
      const std::string type = old_value("TransType").AsString();
      Variant number;
      if (type == "Adjust") {
        number = Variant(1);
      } else if (type == "Sale") {
        number = Variant(2);
      } else if (type == "Receipt") {
        // A receipt whose description contains "PO:" in capitals becomes 3, otherwise 4.
        const bool po = old_value("TransDescription").AsString().find("PO:") != std::string::npos;
        number = Variant(po ? 3 : 4);
      } else if (type == "Usage") {
        number = Variant(5);
      }
      set("TransType", number);
    };
  } else if (t == "Item" && !Has(o, "SalesGLAccountID")) {
    const bool has_type = Has(o, "ItemTypeID");
    c.rest = TRest::kStrict;
    // ItemTypeID is named even when the old table has it, since kStrict would raise for those that
    // do not; the setter copies it or leaves it null.
    c.named = {"SalesGLAccountID",
               "ItemID",
               "COGSGLAccountID",
               "InventoryGLAccountID",
               "WgtAvgCost",
               "StandardCost",
               "SalesSubAccount1ID",
               "SalesSubAccount2ID",
               "SalesSubAccount3ID",
               "COGSSubAccount1ID",
               "COGSSubAccount2ID",
               "COGSSubAccount3ID",
               "InventorySubAccount1ID",
               "InventorySubAccount2ID",
               "InventorySubAccount3ID",
               "ItemTypeID"};
    c.set = [&, has_type] {
      set("SalesGLAccountID", look.Account(old_value("SalesGLAccount")));
      set("ItemID", Variant(++serial));
      null_fields({"COGSGLAccountID", "InventoryGLAccountID", "WgtAvgCost", "StandardCost",
                   "SalesSubAccount1ID", "SalesSubAccount2ID", "SalesSubAccount3ID",
                   "COGSSubAccount1ID", "COGSSubAccount2ID", "COGSSubAccount3ID",
                   "InventorySubAccount1ID", "InventorySubAccount2ID", "InventorySubAccount3ID"});
      set("ItemTypeID", has_type ? old_value("ItemTypeID") : Variant());
    };
  } else if (t == "TaskType" && !Has(o, "SalesGLAccountID")) {
    account_with_nulls("SalesGLAccountID", "SalesGLAccount", {});
  } else if (t == "Tax" && !Has(o, "TaxGLAccountID")) {
    account_with_nulls("TaxGLAccountID", "TaxGLAccount", {});
  }

  // The pairs of fields copied as they are.
  std::vector<std::pair<TField*, TField*>> pairs;
  // Compares without regard to case, so a named field is recognised however a table spells it.
  auto named = [&c](const std::string& name) {
    const std::string key = Upper(name);
    for (const std::string& n : c.named)
      if (Upper(n) == key) return true;
    return false;
  };
  if (c.rest == TRest::kGeneric) {
    for (TField* from : o->Fields().List()) {
      // Auto-increment fields are left out on both sides, so their values are not carried over
      // from the old table.
      if (from->DataType() == ftAutoInc || named(from->FieldName())) continue;
      bool dropped = false;
      for (const std::string& d : c.dropped)
        dropped = dropped || SameCp1252NoCase(d, from->FieldName());
      if (dropped) continue;
      TField* to = n->FindField(from->FieldName());
      if (to != nullptr && to->DataType() != ftAutoInc) pairs.emplace_back(from, to);
    }
  } else {
    // Goes through the new fields instead, so old fields without a counterpart drop out and, under
    // kStrict, a missing old field stops the import before a row is read.
    for (TField* to : n->Fields().List()) {
      if (to->DataType() == ftAutoInc || named(to->FieldName())) continue;
      TField* from = c.rest == TRest::kStrict ? o->FieldByName(to->FieldName())
                                              : o->FindField(to->FieldName());
      if (from != nullptr && from->DataType() != ftAutoInc) pairs.emplace_back(from, to);
    }
  }

  // Set after the layout has been examined and before First, so it limits the row loop below.
  if (!c.filter.empty()) {
    o->SetFilterText(c.filter);
    o->SetFiltered(true);
  }
  TField* password = t == "Users" ? n->FindField("Password") : nullptr;
  for (o->First(); !o->Eof(); o->Next()) {
    n->Append();
    // Plain copies come before the setter, so the setter has the last word on the fields it fills.
    for (const auto& [from, to] : pairs) to->SetValue(from->Value());
    if (c.set) c.set();
    // Plain passwords of older companies are stored hashed from now on.
    if (password != nullptr && !password->IsNull()) {
      const std::string stored = password->AsString();
      // A value already hashed is kept, since hashing it again would stop the user's password from
      // matching; an empty one stays empty.
      if (!stored.empty() && !IsPasswordHash(stored)) password->SetAsString(HashPassword(stored));
    }
    // A duplicate key can raise here; CopyOldTable turns that engine error into the message about
    // duplicate data.
    n->Post();
  }
}

// Corrects rows after the load, for layouts the row conversions do not fully cover. The old table
// must still be open, as its fields decide what is done.
void TImportCopier::PostPass(const std::string& table) {
  TMOVARITable* n = current_;
  auto every_row = [n](const std::function<void()>& change) {
    for (n->First(); !n->Eof(); n->Next()) {
      n->Edit();
      change();
      n->Post();
    }
  };
  // Also reaches payments that already had CustomerID but no Reconciled: CopyRows has no
  // conversion for them and leaves the flag unset.
  if (table == "ARPmt" && !Has(old_, "Reconciled")) {
    every_row([n] { n->FieldByName("Reconciled")->SetAsBoolean(true); });
  } else if (table == "GLHist" && !Has(old_, "Reconciled")) {
    // Likewise for history that has GLAccountID but not Reconciled, which was copied by field name
    // without these flags.
    every_row([n] {
      n->FieldByName("Reconciled")->SetAsBoolean(false);
      n->FieldByName("Reconciling")->SetAsBoolean(false);
    });
  } else if (table == "Company" && !n->IsEmpty()) {
    // With no company row there is nothing to edit, hence the IsEmpty test; with several, the last
    // one is stamped.
    n->Last();
    n->Edit();
    // Replaces whatever the copy left, either null or the old company's version, with that of the
    // running program.
    n->FieldByName("ApplicationVersion")->SetAsString(kApplicationVersion);
    n->Post();
  }
}

}  // namespace kt7
