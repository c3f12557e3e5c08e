// The fixture of the receivable invoice tests: a company with every table
// (the set-up list fixture: lookups module, scripted dialogs) holding one
// customer "1001" Acme charged GST (G, 5%) and PST (P, 7%) on 2%/10 net 30,
// the task type Consulting (100.00 an hour, letters "GP", sales 4100), job 1
// with task 1 and task 2 (rate override 80.00), and four time entries of
// March 2024: 2.50 h (4th) and 1.50 h (5th) on task 1, 3.00 h (6th) on
// task 2, and 1.00 h (20th) on task 1. Fiscal year 2024, default period
// 2024/03; the home currency (rate 0, receivables 1200, discount 4900) and a
// foreign one (rate 1.5, receivables 1210, exchange 7900). Account
// identifiers equal their numbers.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../shell/setup_support.h"
#include "app/receivables/ar_money.h"
#include "platform/core/datetime.h"

namespace kt7::artest {

inline Currency Money(double amount) {
  return Currency::FromDouble(amount);
}

class ARInvoiceTest : public shelltest::SetupListTest {
 protected:
  static constexpr int kAcme = 10000;
  static constexpr int kHome = 1, kForeign = 2;

  void SetUp() override {
    SetupListTest::SetUp();
    AddRows("Company", {{{"FiscalYear", 2024},
                         {"DefaultPeriodYYYY", 2024},
                         {"DefaultPeriodPP", 3},
                         {"CompanyName", "Books Ltd"}}});
    AddRows("Currency", {{{"CurrencyID", kHome},
                          {"CurrencyName", "Dollar"},
                          {"ExchangeRate", 0.0},
                          {"ARGLAccountID", 1200},
                          {"ARDiscGLAccountID", 4900},
                          {"APGLAccountID", 2100},
                          {"APDiscGLAccountID", 5900}},
                         {{"CurrencyID", kForeign},
                          {"CurrencyName", "Euro"},
                          {"ExchangeRate", 1.5},
                          {"ARGLAccountID", 1210},
                          {"ARDiscGLAccountID", 4910},
                          {"APGLAccountID", 2110},
                          {"APDiscGLAccountID", 5910},
                          {"GainLossExchangeGLAccntID", 7900}}});
    AddRows("Tax", {{{"TaxID", 1},
                     {"TaxName", "GST"},
                     {"TaxDescription", "GST"},
                     {"TaxCode", "G"},
                     {"Rate", 5.0},
                     {"TaxGLAccountID", 2310}},
                    {{"TaxID", 2},
                     {"TaxName", "PST"},
                     {"TaxDescription", "PST"},
                     {"TaxCode", "P"},
                     {"Rate", 7.0},
                     {"TaxGLAccountID", 2320}}});
    AddCustomer(kAcme, "1001", "Acme", kHome);
    AddRows("TaskType", {{{"TaskTypeID", 1},
                          {"TypeName", "Consulting"},
                          {"Rate", Money(100)},
                          {"TaxCodes", "GP"},
                          {"SalesGLAccountID", 4100}}});
    AddRows("Job", {{{"JobID", 1}, {"JobName", "Website"}, {"CustomerID", kAcme}}});
    AddRows("Task", {{{"TaskID", 1}, {"JobID", 1}, {"LineNo", 1}, {"TaskTypeID", 1}},
                     {{"TaskID", 2},
                      {"JobID", 1},
                      {"LineNo", 2},
                      {"TaskTypeID", 1},
                      {"RateOverride", Money(80)}}});
    AddTime(1, kAcme, 1, 1, 4, 2.5);
    AddTime(2, kAcme, 1, 1, 5, 1.5);
    AddTime(3, kAcme, 1, 2, 6, 3.0);
    AddTime(4, kAcme, 1, 1, 20, 1.0);
  }

  using TRow = std::vector<std::pair<const char*, Variant>>;
  void AddRows(const std::string& table, const std::vector<TRow>& rows) {
    TMOVARITable* t = Table(table);
    t->Open();
    for (const TRow& row : rows) {
      t->Append();
      for (const auto& [name, value] : row) t->FieldByName(name)->SetValue(value);
      t->Post();
    }
    t->Close();
  }
  void AddCustomer(int id, const std::string& no, const std::string& name, int currency,
                   const TRow& more = {}) {
    TRow row = {{"CustomerID", id},      {"CustomerNo", no}, {"CustomerName", name},
                {"Tax1ID", 1},           {"Tax2ID", 2},      {"DiscPC", 2.0},
                {"DiscDays", 10},        {"NetDays", 30},    {"COD", false},
                {"CurrencyID", currency}};
    row.insert(row.end(), more.begin(), more.end());
    AddRows("Customer", {row});
  }
  void AddTime(int id, int customer, int job, int task, int day, double hours) {
    AddRows("TimeSht", {{{"TimeSheetID", id},
                         {"CustomerID", customer},
                         {"JobID", job},
                         {"TaskID", task},
                         {"EmployeeID", 1},
                         {"WorkDate", March(day)},
                         {"Hours", hours}}});
  }
  static TDateTime March(int day) { return EncodeDate(2024, 3, day); }

  // A line of a waiting invoice: a stocked line names its item, a time
  // line its task.
  struct TWaitingLine {
    double Quantity;
    double Price;
    int ItemID = 0;
    int TaskID = 0;
    std::string Codes = "G";
  };
  struct TWaitingInvoice {
    int ID = 0;
    std::string No;
    int Customer = kAcme;
    int Currency = kHome;
    int Warehouse = 0;      // 0: none given
    bool SecondTax = true;  // P (7%) besides G (5%)
    bool Printed = true;
    std::vector<TWaitingLine> Lines = {};
  };

  // Writes an unposted invoice as the editor leaves it (lines, taxable
  // buckets, taxes, total) and returns its total.
  Currency AddWaitingInvoice(const TWaitingInvoice& invoice) {
    TInvoiceTaxes taxes;
    taxes.Tax1Code = "G";
    taxes.Tax1Rate = 5;
    if (invoice.SecondTax) {
      taxes.Tax2Code = "P";
      taxes.Tax2Rate = 7;
    }
    Currency total;
    int seq = 0;
    TMOVARITable* det = Table("ARInvDet");
    det->Open();
    for (const TWaitingLine& l : invoice.Lines) {
      const Currency ext = ExtendedAmount(l.Quantity, Money(l.Price));
      total += ext;
      AddToTaxableBuckets(taxes.Buckets, l.Codes, ext);
      det->Append();
      det->FieldByName("ARInvoiceID")->SetAsInteger(invoice.ID);
      det->FieldByName("Seq")->SetAsInteger(++seq);
      det->FieldByName("Quantity")->SetAsFloat(l.Quantity);
      det->FieldByName("UnitPrice")->SetAsCurrency(Money(l.Price));
      det->FieldByName("TaxCodes")->SetAsString(l.Codes);
      if (l.ItemID) det->FieldByName("ItemID")->SetAsInteger(l.ItemID);
      if (l.TaskID) det->FieldByName("TaskID")->SetAsInteger(l.TaskID);
      det->Post();
    }
    det->Close();
    total += taxes.Tax1() + taxes.Tax2();
    TMOVARITable* inv = Table("ARInv");
    inv->Open();
    inv->Append();
    inv->FieldByName("ARInvoiceID")->SetAsInteger(invoice.ID);
    inv->FieldByName("InvoiceNo")->SetAsString(invoice.No);
    inv->FieldByName("CustomerID")->SetAsInteger(invoice.Customer);
    inv->FieldByName("CurrencyID")->SetAsInteger(invoice.Currency);
    if (invoice.Warehouse) inv->FieldByName("WarehouseID")->SetAsInteger(invoice.Warehouse);
    inv->FieldByName("InvoiceDate")->SetAsDateTime(March(12));
    inv->FieldByName("GLYear")->SetAsInteger(2024);
    inv->FieldByName("GLPeriod")->SetAsInteger(3);
    inv->FieldByName("Tax1ID")->SetAsInteger(1);
    inv->FieldByName("Tax1Code")->SetAsString("G");
    inv->FieldByName("Tax1Rate")->SetAsFloat(5);
    if (invoice.SecondTax) {
      inv->FieldByName("Tax2ID")->SetAsInteger(2);
      inv->FieldByName("Tax2Code")->SetAsString("P");
      inv->FieldByName("Tax2Rate")->SetAsFloat(7);
    }
    WriteTaxBuckets(*inv, taxes.Buckets);
    inv->FieldByName("InvoiceAmount")->SetAsCurrency(total);
    inv->FieldByName("Owing")->SetAsCurrency(total);
    inv->FieldByName("Printed")->SetAsBoolean(invoice.Printed);
    inv->FieldByName("Posted")->SetAsBoolean(false);
    inv->Post();
    inv->Close();
    return total;
  }

  // Sets one field of the row whose first key field matches.
  void SetField(const std::string& table, const std::string& key, int id, const char* field,
                const Variant& value) {
    TMOVARITable* t = Table(table);
    t->Open();
    for (t->First(); !t->Eof(); t->Next())
      if (t->FieldByName(key)->AsInteger() == id) {
        t->Edit();
        t->FieldByName(field)->SetValue(value);
        t->Post();
      }
    t->Close();
  }

  // The rows of a table as maps of field name to text, in primary order.
  std::vector<std::map<std::string, std::string>> Rows(const std::string& table) {
    std::vector<std::map<std::string, std::string>> rows;
    TMOVARITable* t = Table(table);
    t->Open();
    for (t->First(); !t->Eof(); t->Next()) {
      auto& row = rows.emplace_back();
      for (TField* f : t->Fields().List()) row[f->FieldName()] = f->IsNull() ? "" : f->AsString();
    }
    t->Close();
    return rows;
  }
  // InvoiceNo of each time entry, in TimeSheetID order.
  std::vector<std::string> Stamps() {
    std::vector<std::string> stamps;
    for (auto& row : Rows("TimeSht")) stamps.push_back(row["InvoiceNo"]);
    return stamps;
  }

  // Closes the engine (before a fork) and opens it again on the same folder.
  void CloseEngine() {
    lookups_ = nullptr;
    owner_.reset();
    FreeEngineComponent();
  }
  void OpenEngine() { OpenCompanyEngine(); }

  // Runs `work` in this process and in a forked one at once, the engine
  // closed around the fork; the child's exit code is returned (0: its work
  // ran without an exception).
  int InTwoProcesses(const std::function<void()>& work) {
    CloseEngine();
    int go[2];
    if (pipe(go) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      int code = 0;
      try {
        char c;
        if (read(go[0], &c, 1) != 1) code = 3;
        OpenEngine();
        work();
        CloseEngine();
      } catch (...) {
        code = 2;
      }
      _exit(code);
    }
    OpenEngine();
    const char c = 'x';
    const bool signalled = write(go[1], &c, 1) == 1;
    work();
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || !signalled) return -1;
    return WEXITSTATUS(status);
  }
};

}  // namespace kt7::artest
