// Chart of accounts rules (see accounts.h). Each check is one query on a
// table and field named here, the identifier going in as a parameter.
#include "app/ledger/accounts.h"

#include "engine/components/movari_query.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// One place that can refer to an account or subaccount, with the sentence shown to the user when
// it does.
struct TUseCheck {
  const char* table;
  const char* field;  // for subaccounts: the text before the list number
  const char* reason;
};

// Searched from the top, and the first hit supplies the reason, so the order decides which message
// an account used in several places gets. A table with several account fields needs a row for each
// of them: Item has three, all with the same reason.
constexpr TUseCheck kAccountChecks[] = {
    {"GLActual", "GLAccountID", "GL Totals data exists for this account"},
    {"GLBudget", "GLAccountID", "Budget data exists for this account"},
    {"GLHist", "GLAccountID", "GL History exists for this account"},
    {"JVDet", "GLAccountID", "JV(s) exist for this account"},
    {"APInvDet", "GLAccountID", "AP Invoice(s) exist for this account"},
    {"ARInvPmt", "WriteOffGLAccountID", "AR Payment(s) exist for this account"},
    {"Item", "SalesGLAccountID", "Item(s) exist for this account"},
    {"Item", "COGSGLAccountID", "Item(s) exist for this account"},
    {"Item", "InventoryGLAccountID", "Item(s) exist for this account"},
    {"TaskType", "SalesGLAccountID", "Task Type(s) exist for this account"},
    {"Tax", "TaxGLAccountID", "Tax(s) exist for this account"},
    {"Currency", "DfltWriteOffGLAccountID", "Currency(s) exist for this account"},
    {"Currency", "APGLAccountID", "Currency(s) exist for this account"},
    {"Currency", "GainLossExchangeGLAccntID", "Currency(s) exist for this account"},
    {"Currency", "APDiscGLAccountID", "Currency(s) exist for this account"},
    {"Currency", "ARGLAccountID", "Currency(s) exist for this account"},
    {"Currency", "ARDiscGLAccountID", "Currency(s) exist for this account"},
    {"Bank", "BankGLAccountID", "Bank(s) exist for this account"},
    {"Company", "DfltSalesGLAccountID",
     "Your Company uses this account (Default Sales GL Account)"},
    {"Company", "DfltCOGSGLAccountID",
     "Your Company uses this account (Default Cost of Goods Sold GL Account)"},
    {"Company", "DfltInventoryGLAccountID",
     "Your Company uses this account (Default Inventory GL Account)"},
};

// The field names here are incomplete. SubAccountInUseReason appends the list number and "ID", so
// "SubAccount" becomes "SubAccount2ID" for list 2.
constexpr TUseCheck kSubAccountChecks[] = {
    {"GLActual", "SubAccount", "GL Totals data exists for this subaccount"},
    {"GLBudget", "SubAccount", "Budget data exists for this subaccount"},
    {"GLHist", "SubAccount", "GL History exists for this subaccount"},
    {"JVDet", "SubAccount", "JV(s) exist for this subaccount"},
    {"APInvDet", "SubAccount", "AP Invoice(s) exist for this subaccount"},
    {"ARInvPmt", "WriteOffSubAccount", "AR Payment(s) exist for this subaccount"},
    {"Item", "InventorySubAccount", "Item(s) exist for this subaccount"},
    {"Item", "COGSSubAccount", "Item(s) exist for this subaccount"},
    {"Item", "SalesSubAccount", "Item(s) exist for this subaccount"},
};

// True when a row of `table` holds `id` in `field`.
bool Refers(TMOVARIQuery& query, const std::string& table, const std::string& field, int id) {
  // The callers reuse one query for all their checks, so it is closed before its text is replaced.
  query.Close();
  // Table and field cannot be parameters in SQL and are joined into the text; they come from the
  // constant arrays above. The identifier is bound as :ID.
  query.SQL().SetText("SELECT COUNT(*) FROM " + table + "\nWHERE " + field + " = :ID\n");
  query.ParamByName("ID")->SetAsInteger(id);
  query.Open();
  // COUNT(*) without grouping returns exactly one row, even for an empty table, so the first field
  // can be read without testing for end of data.
  const bool found = query.Fields().Fields(0)->AsInteger() > 0;
  query.Close();
  return found;
}

}  // namespace

// Joins up to two conditions. Type item 1 with No gives "(AccountType = 2) AND (Suspended <>
// true)"; no type with All gives an empty text.
std::string GLAccountsFilterText(int type_item, TSuspendedChoice suspended) {
  std::string text;
  // List places start at 0 and stored account types at 1. A place outside 0 to 4, such as -1 for
  // no choice, adds no type condition.
  if (type_item >= 0 && type_item < 5)
    text = "(AccountType = " + std::to_string(type_item + 1) + ")";
  if (suspended != TSuspendedChoice::All) {
    if (!text.empty()) text += " AND ";
    text += suspended == TSuspendedChoice::Yes ? "(Suspended = true)" : "(Suspended <> true)";
  }
  return text;
}

std::string AccountInUseReason(int account_id, const std::string& session_name,
                               const std::string& database_name) {
  // Owns the query and frees it on every way out: the early return, the normal end or an exception
  // from a check.
  TComponent owner;
  auto* query = new TMOVARIQuery(&owner);
  query->SetSessionName(session_name);
  query->SetDatabaseName(database_name);
  for (const TUseCheck& check : kAccountChecks)
    if (Refers(*query, check.table, check.field, account_id)) return check.reason;
  return {};
}

std::string SubAccountInUseReason(int list, int subaccount_id, const std::string& session_name,
                                  const std::string& database_name) {
  TComponent owner;
  auto* query = new TMOVARIQuery(&owner);
  query->SetSessionName(session_name);
  query->SetDatabaseName(database_name);
  // For list 3 the suffix is "3ID", which turns "COGSSubAccount" into "COGSSubAccount3ID". The
  // list number is used as given, so it must be one that the tables have fields for.
  const std::string suffix = std::to_string(list) + "ID";
  for (const TUseCheck& check : kSubAccountChecks)
    if (Refers(*query, check.table, check.field + suffix, subaccount_id)) return check.reason;
  return {};
}

}  // namespace kt7
