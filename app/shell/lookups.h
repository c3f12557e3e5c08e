// TdmLookUps ("dmLookUps"): the lookup tables that many windows read names
// and pick lists through, instead of opening tables of their own: taxes,
// salesmen, customer types, currencies, items, customers, accounts and the
// three subaccount lists, vendors, vendor types, banks, employees, task
// types, jobs, time sheets, tasks, item types, warehouses and the logo.
//
// Each table component names "mySession" and "myDatabase", reads its table
// in a fixed index, holds persistent fields for the columns the windows use
// (types and sizes from the company schema) and is read-only, except
// tblLogo. The module opens nothing itself: a user opens a table it finds
// closed, refreshes it after changing the underlying table, and closing a
// company closes them all with the database.
//
// Calculated fields: Salesman FullName, Customer Address and ShipToAddress,
// Vendor Address and Terms. Customer and vendor compute them only when
// records are read, not while a field is edited.
//
// Made once at start-up, owned by the application, kept across changes of
// company and freed at exit. Threads: the main thread only.
#pragma once

#include <string>
#include <string_view>

#include "engine/components/movari_table.h"
#include "platform/core/component.h"
#include "platform/data/data_source.h"

namespace kt7 {

class TdmLookUps : public TComponent {
 public:
  explicit TdmLookUps(TComponent* owner);
  ~TdmLookUps() override;
  std::string ClassName() const override { return "TdmLookUps"; }

  // ---- Components
  TMOVARITable* tblTax;
  TDataSource* dsTax;
  TMOVARITable* tblSalesman;
  TDataSource* dsSalesman;
  TMOVARITable* tblCusType;
  TDataSource* dsCusType;
  TMOVARITable* tblCurrency;
  TDataSource* dsCurrency;
  TMOVARITable* tblItem;
  TDataSource* dsItem;
  TMOVARITable* tblCustomer;
  TDataSource* dsCustomer;
  TMOVARITable* tblGLAccnt;
  TDataSource* dsGLAccnt;
  TMOVARITable* tblGLAcSub1;
  TDataSource* dsGLAcSub1;
  TMOVARITable* tblGLAcSub2;
  TDataSource* dsGLAcSub2;
  TMOVARITable* tblGLAcSub3;
  TDataSource* dsGLAcSub3;
  TMOVARITable* tblVendor;
  TDataSource* dsVendor;
  TMOVARITable* tblVendType;
  TDataSource* dsVendType;
  TMOVARITable* tblBank;
  TDataSource* dsBank;
  TMOVARITable* tblEmployee;
  TDataSource* dsEmployee;
  TMOVARITable* tblTaskType;
  TMOVARITable* tblJob;
  TDataSource* dsJob;
  TMOVARITable* tblTimeSht;
  TMOVARITable* tblTask;
  TDataSource* dsTask;
  TMOVARITable* tblItemType;
  TDataSource* dsItemType;
  TMOVARITable* tblWarehse;
  TDataSource* dsWarehse;
  TMOVARITable* tblLogo;
  TDataSource* dsLogo;

  // ---- Handlers
  void tblSalesmanCalcFields(TDataSet* DataSet);
  void tblCustomerCalcFields(TDataSet* DataSet);
  void tblVendorCalcFields(TDataSet* DataSet);

 private:
  TMOVARITable* AddTable(const char* name, const char* table_name, const char* index_name,
                         const char* fields, const char* source_name, TDataSource** source);
};

// The module while it exists.
extern TdmLookUps* dmLookUps;

// ---- The calculated texts, as plain functions.

// "First Last" when both are present; otherwise the two joined without a
// space (whichever is present, or empty): the rule of ContactFullName.
std::string SalesmanFullName(std::string_view first_name, std::string_view last_name);

// Address line 1, then ", " and each later part that is not empty. An empty
// first line leaves the text starting with ", " when a later part is
// present.
std::string JoinAddress(std::string_view line1, std::string_view line2, std::string_view city,
                        std::string_view state_prov, std::string_view zip_code,
                        std::string_view country);

// "Terms: ", then (with a discount above 0) the discount in the general
// number format, "% ", the discount days and three spaces, then "Net " and
// the net days. Empty day counts are given as empty texts and read "0".
std::string DiscountNetTerms(double disc_pc, std::string_view disc_days, std::string_view net_days);

// DiscountNetTerms, then "   Delay " and the delay days. Empty day counts are
// given as empty texts and read "0".
std::string VendorTerms(double disc_pc, std::string_view disc_days, std::string_view net_days,
                        std::string_view delay_days);

}  // namespace kt7
