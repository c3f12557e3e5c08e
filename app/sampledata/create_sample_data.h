// The sample company's driver: dates the sample from today, picks the
// variant from the user's locale and runs one fill per table, in the fixed
// order of the table names (alphabetical, ignoring case).
//
// Preconditions: the company's 60 tables were just created, empty, by this
// creation of the sample (the creation refuses a folder that holds any of
// them), and the company is open. A failed fill must not leave a half-made
// sample behind, which would never be filled again: the driver closes the
// company, deletes the company's tables (all made by this creation, so no
// books of the user's) and passes the error on for the caller to show; the
// next attempt starts clean.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/sampledata/sample_fill.h"
#include "platform/data/dataset.h"

namespace kt7 {

// One step of the driver: the table and its rows function.
struct TSampleFill {
  const char* Table;
  std::vector<TSampleRow> (*Rows)(const TSampleContext&);
};

// The 45 fills in calling order.
std::span<const TSampleFill> SampleFills();

// The context of a sample made now: the periods of ClockToday() and the
// variant of UserLocaleCountry().
TSampleContext CurrentSampleContext();

// Runs every fill in order; the first failure stops the run and passes on,
// the tables filled before it keep their rows.
void RunSampleFills(const TSampleContext& context,
                    const std::string& session_name = kCompanySessionName,
                    const std::string& database_name = kCompanyDatabaseName);

// Deletes each company table that exists in the database; a table that
// cannot be deleted is skipped. Requires: no component of this process has
// one of them open.
void DeleteCompanyTables(const std::string& session_name = kCompanySessionName,
                         const std::string& database_name = kCompanyDatabaseName);

// What the driver needs of the main window.
struct TSampleDataLinks {
  // The main window's company table "tblCompany", open on the new company;
  // refreshed after the fills so that it shows the new company row.
  TDataSet* CompanyTable = nullptr;
  // Closes the open company (releasing the company table) when the fills
  // fail; empty: the company table alone is closed.
  std::function<void()> CloseCompany;
  std::string SessionName = kCompanySessionName;
  std::string DatabaseName = kCompanyDatabaseName;
};

// Fills the open, new and empty company under the hourglass. On failure the
// company is closed, its tables are deleted and the error passes on; a
// company that already had its settings row when the run began is not new,
// and its tables stay whatever happens.
void CreateSampleData(const TSampleDataLinks& links);

}  // namespace kt7
