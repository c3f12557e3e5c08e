// Posted receivable invoices written as the posting leaves them, for the
// sales analysis, register and history tests.
#pragma once

#include <string>
#include <vector>

#include "app/inventory/sales_rules.h"
#include "inventory_report_fixture.h"

namespace kt7::inventorytest {

class SalesTest : public InventoryReportTest {
 protected:
  void SetUp() override {
    InventoryReportTest::SetUp();
    invoices_ = Open("ARInv");
    lines_ = Open("ARInvDet");
    customers_ = Open("Customer");
    salesmen_ = Open("Salesman");
    cus_types_ = Open("CusType");
  }

  void AddSalesman(int id, const char* first, const char* last) {
    AppendRow(salesmen_, {{"SalesmanID", id}, {"FirstName", first}, {"LastName", last}});
  }
  void AddCustomer(int id, const char* no, const char* name, int salesman, int type,
                   const char* phone = "") {
    AppendRow(customers_, {{"CustomerID", id},
                           {"CustomerNo", no},
                           {"CustomerName", name},
                           {"SalesmanID", salesman},
                           {"CustomerTypeID", type},
                           {"Phone", phone}});
  }
  void AddInvoice(int id, const char* no, int customer, int year, int period, bool posted,
                  double rate = 0, double amount = 0) {
    AppendRow(invoices_, {{"ARInvoiceID", id},
                          {"InvoiceNo", no},
                          {"CustomerID", customer},
                          {"GLYear", year},
                          {"GLPeriod", period},
                          {"Posted", posted},
                          {"ExchangeRate", rate},
                          {"InvoiceAmount", amount},
                          {"InvoiceDate", EncodeDate(year, period, 10)}});
  }
  // An item line (job 0) or a time line (item 0).
  void AddLine(int invoice, int seq, int item, double quantity, double price, double cost = 0,
               int job = 0, int task = 0) {
    AppendRow(lines_, {{"ARInvoiceID", invoice},
                       {"Seq", seq},
                       {"ItemID", item},
                       {"Quantity", quantity},
                       {"UnitPrice", price},
                       {"UnitCost", cost},
                       {"JobID", job},
                       {"TaskID", task}});
  }

  // Items A (Parts) and B (Std); Acme (Ann Lee, phone 555) and Bolt Co
  // (Bo, first name only). 2008: invoice 1 Acme period 3: 3 A @ 19.995,
  // 2 B @ 10; invoice 2 Bolt period 1 at rate 1.25: 2 A @ 10; invoice 6
  // Acme period 3: a time line 1 @ 50 and a return of 1 B @ 50. Never
  // counted: period 4, unposted, another year.
  void AddSales() {
    AddItem(1, "A", "Alpha", 1, 0, 1);
    AddItem(2, "B", "Beta", 2, 0, 1);
    AddSalesman(2, "Ann", "Lee");
    AddSalesman(3, "Bo", "");
    AppendRow(cus_types_, {{"CustomerTypeID", 1}, {"TypeName", "Retail"}});
    AddCustomer(7, "C7", "Acme Ltd", 2, 1, "555");
    AddCustomer(8, "C8", "Bolt Co", 3, 1);
    AddInvoice(1, "10001", 7, 2008, 3, true);
    AddLine(1, 1, 1, 3, 19.995);
    AddLine(1, 2, 2, 2, 10);
    AddInvoice(2, "10002", 8, 2008, 1, true, 1.25);
    AddLine(2, 1, 1, 2, 10);
    AddInvoice(3, "10003", 7, 2008, 4, true);
    AddLine(3, 1, 1, 1, 100);
    AddInvoice(4, "10004", 7, 2008, 3, false);
    AddLine(4, 1, 1, 1, 100);
    AddInvoice(5, "10005", 8, 2007, 3, true);
    AddLine(5, 1, 1, 1, 100);
    AddInvoice(6, "10006", 7, 2008, 3, true);
    AddLine(6, 1, 0, 1, 50, 0, 5, 1);
    AddLine(6, 2, 2, -1, 50);
  }

  TMOVARIQuery* Query(const std::vector<std::string>& lines) {
    auto* query = new TMOVARIQuery(owner_.get());
    query->SetSessionName(kCompanySessionName);
    query->SetDatabaseName(kCompanyDatabaseName);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    query->SQL().SetText(text);
    query->Open();
    return query;
  }
  // A sales report's statement for `period`/`year` with the choices, opened.
  TMOVARIQuery* SalesStatement(TSalesReport report, int year, int period,
                               const TSalesChoice& salesman = {},
                               const TSalesChoice& customer = {}) {
    const TSalesSelection s = SalesSelection(report, year, period, salesman, customer, {}, {});
    return Query(SalesReportSQL(report, s.Line));
  }

  TMOVARITable* invoices_ = nullptr;
  TMOVARITable* lines_ = nullptr;
  TMOVARITable* customers_ = nullptr;
  TMOVARITable* salesmen_ = nullptr;
  TMOVARITable* cus_types_ = nullptr;
};

}  // namespace kt7::inventorytest
