// Fixture of the ledger tests: a fresh company folder with the ledger's
// tables, the engine component, a session and a database, and helpers to
// write accounts and vouchers and read the history and period amounts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/common/company_schema.h"
#include "app/common/company_tables.h"
#include "app/common/ledger_rows.h"
#include "app/shell/company_create.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "platform/core/dialogs.h"
#include "platform/data/field.h"

namespace kt7::ledgertest {

// Amounts are written as doubles in the tests and become Currency here, so sums and comparisons
// are not made in floating point.
inline Currency Money(double amount) {
  return Currency::FromDouble(amount);
}

// One voucher line as AddVoucher takes it. A positive Amount is a debit, a negative one a credit;
// nothing here checks that the lines of a voucher balance.
struct TLineSpec {
  int Account;
  int Sub1;  // 0: empty
  double Amount;
};

// A posting key with a year, the unit of GLActual; 0 stands for empty.
using TKeyYear = std::tuple<int, int, int, int, int>;

// Every test works in its own folder. owner_ holds the session, the database and the tables made
// by Table(), so their lifetime ends together in CloseEngine. A derived fixture calls this SetUp
// before its own work and this TearDown after it.
class LedgerTest : public ::testing::Test {
 protected:
  // SetUp dereferences the result of FindCompanyTable, so each name has to exist in the company
  // schema. A derived fixture that needs further tables creates them after this SetUp.
  static constexpr const char* kTables[] = {"JV",       "JVDet",   "JVCtl",    "GLHist",
                                            "GLActual", "GLAccnt", "GLAcSub1", "GLAcSub2",
                                            "GLAcSub3", "Company", "Vendor",   "Customer"};

  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so the pattern must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/kt7-ledger-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // CreateCompanyTable receives the table definition alone, with no folder or session, so the
    // database has to be set up first.
    OpenEngine();
    for (const char* name : kTables) CreateCompanyTable(*FindCompanyTable(name));
  }
  void TearDown() override {
    // The engine lets go of its files before the folder is deleted.
    CloseEngine();
    std::filesystem::remove_all(folder_);
  }

  void OpenEngine() {
    GetEngineComponent();
    owner_ = std::make_unique<TComponent>();
    session_ = new TMOVARISession(owner_.get());
    // Session and database are tied together by name, and Table() uses the same two names to reach
    // this folder.
    session_->SetSessionName(kCompanySessionName);
    database_ = new TMOVARIDatabase(owner_.get());
    database_->SetSessionName(kCompanySessionName);
    database_->SetDatabaseName(kCompanyDatabaseName);
    database_->SetDirectory(folder_);
  }
  void CloseEngine() {
    // Session, database and tables are destroyed while the engine component still exists; the two
    // calls must keep this order.
    owner_.reset();
    FreeEngineComponent();
  }

  // The table belongs to owner_: callers open and close it but do not delete it. Each call makes a
  // new object, which lives until CloseEngine.
  TMOVARITable* Table(const std::string& name) {
    return NewCompanyTable(owner_.get(), name, kCompanySessionName, kCompanyDatabaseName);
  }

  // Writes an unposted voucher with its lines; returns its JVID.
  int AddVoucher(int jvid, int number, int year, int period, std::vector<TLineSpec> lines,
                 bool auto_reverse = false, const std::string& source = "GL", bool posted = false) {
    // The header and lines are written straight to JV and JVDet. Passing posted = true therefore
    // sets the flag alone and brings no rows into GLHist or GLActual; those need a posting run.
    TMOVARITable* jv = Table("JV");
    jv->Open();
    jv->Append();
    jv->FieldByName("JVID")->SetAsInteger(jvid);
    jv->FieldByName("JVNumber")->SetAsInteger(number);
    jv->FieldByName("GLYear")->SetAsInteger(year);
    jv->FieldByName("GLPeriod")->SetAsInteger(period);
    jv->FieldByName("Source")->SetAsString(source);
    jv->FieldByName("TransType")->SetAsString(source == "GL" ? "JV" : "Inv");
    // The date is the same whatever the period, so a voucher of 5/2026 also carries this one.
    jv->FieldByName("TransDate")->SetAsDateTime(46091);  // 10 Mar 2026
    jv->FieldByName("TransDescription")->SetAsString("Voucher " + std::to_string(number));
    // Only AP vouchers get link fields, vendor 7 and invoice 70; an AR voucher is written without
    // any.
    if (source == "AP") {
      jv->FieldByName("VendorID")->SetAsInteger(7);
      jv->FieldByName("APInvoiceID")->SetAsInteger(70);
    }
    // JVAmount is the debit side alone: lines of 900 and -900 give 900.00, not 0.
    Currency debits;
    for (const TLineSpec& l : lines)
      if (l.Amount > 0) debits += Money(l.Amount);
    jv->FieldByName("JVAmount")->SetAsCurrency(debits);
    jv->FieldByName("Posted")->SetAsBoolean(posted);
    jv->FieldByName("AutoReverse")->SetAsBoolean(auto_reverse);
    jv->Post();
    jv->Close();
    TMOVARITable* det = Table("JVDet");
    det->Open();
    int seq = 0;
    for (const TLineSpec& l : lines) {
      det->Append();
      det->FieldByName("JVID")->SetAsInteger(jvid);
      det->FieldByName("Seq")->SetAsInteger(++seq);
      det->FieldByName("GLAccountID")->SetAsInteger(l.Account);
      // A zero subaccount is left null instead of stored as 0, and KeyOf turns that null back into
      // 0.
      if (l.Sub1) det->FieldByName("SubAccount1ID")->SetAsInteger(l.Sub1);
      det->FieldByName("GLAmount")->SetAsCurrency(Money(l.Amount));
      det->Post();
    }
    det->Close();
    return jvid;
  }

  // GLActual as (key, year) -> the 12 amounts (empty = 0); empty
  // amounts are remembered apart so tests can tell them from 0.
  std::map<TKeyYear, std::vector<Currency>> Actuals(std::map<TKeyYear, int>* empty = nullptr) {
    std::map<TKeyYear, std::vector<Currency>> result;
    TMOVARITable* t = Table("GLActual");
    t->Open();
    for (t->First(); !t->Eof(); t->Next()) {
      auto key = KeyOf(*t, t->FieldByName("GLYear")->AsInteger());
      auto& amounts = result[key];
      // Makes twelve zero amounts, so a null field needs no assignment; period p sits at index p -
      // 1.
      amounts.resize(12);
      for (int p = 1; p <= 12; ++p) {
        TField* f = t->FieldByName("Amount" + std::to_string(p));
        if (f->IsNull()) {
          // Counts the null amounts per key. A key without any gets no entry in the map.
          if (empty) ++(*empty)[key];
        } else {
          amounts[p - 1] = f->AsCurrency();
        }
      }
    }
    t->Close();
    return result;
  }

  struct THistRow {
    TKeyYear Key;
    int Period;
    std::string TransType;
    int JVNumber;
    // Tells a null JVID from a stored 0, since JVID is 0 in both cases.
    bool HasJVID;
    int JVID;
    Currency Amount;
    int Links;  // sum of the six link fields
    // True when the row is marked Reconciled or Reconciling.
    bool Marks;
  };
  std::vector<THistRow> History() {
    std::vector<THistRow> rows;
    TMOVARITable* t = Table("GLHist");
    t->Open();
    for (t->First(); !t->Eof(); t->Next()) {
      // Each null link counts as -1000 so that it cannot pass for a 0. With vendor 7 and invoice
      // 70 the sum is 77 if the other four fields hold 0, but -3923 if they are null.
      int links = 0;
      for (const char* n :
           {"VendorID", "APInvoiceID", "ChequeID", "CustomerID", "ARInvoiceID", "PaymentID"})
        links += t->FieldByName(n)->IsNull() ? -1000 : t->FieldByName(n)->AsInteger();
      TField* jvid = t->FieldByName("JVID");
      rows.push_back(
          {KeyOf(*t, t->FieldByName("GLYear")->AsInteger()),
           t->FieldByName("GLPeriod")->AsInteger(), t->FieldByName("TransType")->AsString(),
           t->FieldByName("JVNumber")->AsInteger(), !jvid->IsNull(),
           jvid->IsNull() ? 0 : jvid->AsInteger(), t->FieldByName("Amount")->AsCurrency(), links,
           t->FieldByName("Reconciled")->AsBoolean() ||
               t->FieldByName("Reconciling")->AsBoolean()});
    }
    t->Close();
    return rows;
  }

  struct TAccountSpec {
    int Id;
    const char* Number;
    const char* Name;
    int Type;
  };
  void AddAccounts(std::initializer_list<TAccountSpec> accounts) {
    TMOVARITable* t = Table("GLAccnt");
    t->Open();
    for (const TAccountSpec& a : accounts) {
      t->Append();
      t->FieldByName("GLAccountID")->SetAsInteger(a.Id);
      t->FieldByName("GLAccount")->SetAsString(a.Number);
      t->FieldByName("AccountName")->SetAsString(a.Name);
      t->FieldByName("AccountType")->SetAsInteger(a.Type);
      t->Post();
    }
    t->Close();
  }
  // Subaccount list 1: 01 East, 02 West.
  void AddSubAccounts() {
    TMOVARITable* s = Table("GLAcSub1");
    s->Open();
    for (auto [id, number, name] : {std::tuple{1, "01", "East"}, std::tuple{2, "02", "West"}}) {
      s->Append();
      s->FieldByName("SubAccountID")->SetAsInteger(id);
      s->FieldByName("SubAccount")->SetAsString(number);
      s->FieldByName("SubAccountName")->SetAsString(name);
      s->Post();
    }
    s->Close();
  }

  bool IsPosted(int jvid) {
    TMOVARITable* t = Table("JV");
    t->Open();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns bool.
    EXPECT_TRUE(t->FindKey({jvid}));
    bool posted = t->FieldByName("Posted")->AsBoolean();
    t->Close();
    return posted;
  }

  // Builds the key that GLActual and GLHist rows are compared by, with null read as 0: an amount
  // of account 1 in 2026 without subaccounts has the key {1, 0, 0, 0, 2026}.
  static TKeyYear KeyOf(TDataSet& t, int year) {
    auto id = [&](const char* n) {
      TField* f = t.FieldByName(n);
      return f->IsNull() ? 0 : f->AsInteger();
    };
    return {id("GLAccountID"), id("SubAccount1ID"), id("SubAccount2ID"), id("SubAccount3ID"), year};
  }

  std::string folder_;
  std::unique_ptr<TComponent> owner_;
  TMOVARISession* session_ = nullptr;
  TMOVARIDatabase* database_ = nullptr;
  // Answers message and file dialogs in place of a user: tests queue the answers beforehand and
  // read back what was asked.
  ScriptedDialogs dialogs_;
};

}  // namespace kt7::ledgertest
