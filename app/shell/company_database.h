// TfrmCompanyDatabase, "frmCompanyDatabase": adds a company shortcut, edits
// one, or creates the sample company. Its caption is its mode, set by the
// caller before it shows: "Add New Company" (the default), "Edit Company" or
// "Create Sample Data"; every decision compares the caption with these.
//
// OK checks the fields, writes the shortcut into section "Companies" and,
// for a new company or the sample company without a database, creates the
// tables (and the sample data) and opens the company. The window returns OK
// when it wrote the shortcut; once it starts creating tables its OK and
// Cancel buttons stay disabled until it closes.
//
// A modal dialog, freed by its caller. Threads: the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmKT7;

inline constexpr char kAddNewCompany[] = "Add New Company";
inline constexpr char kEditCompany[] = "Edit Company";
inline constexpr char kCreateSampleData[] = "Create Sample Data";

class TfrmCompanyDatabase : public TForm {
 public:
  // `main_window` holds the session, the database and the module switch
  // (nullptr only in tests that stop before a company is opened).
  TfrmCompanyDatabase(TComponent* owner, TfrmKT7* main_window);
  std::string ClassName() const override { return "TfrmCompanyDatabase"; }

  TLabel* lblCompanyName;
  TEdit* editCompanyName;
  TLabel* lblDatabase;
  TEdit* editDatabase;
  TButton* btnBrowse;
  TButton* btnOK;
  TButton* btnCancel;

  // Sample mode: caption "Create Sample Data", the name "Sample Data" fixed
  // and the program's "Data" folder.
  void SetSampleMode();
  // The company name as the sample mode shows it: read-only, skipped by
  // Tab, in the colour of inactive borders.
  void FixCompanyName();

  // Whether the server lists the database (compared ignoring case). Closes
  // the open company first; the session's port, user, password and
  // encryption are restored also when it fails.
  bool RemoteDatabaseExists(const std::string& name);
  // The server's administration port that RemoteDatabaseExists asks
  // (0: "RemoteAdminPort" of KT7.ini).
  void SetAdminPort(int32_t port) { admin_port_ = port; }

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void btnBrowseClick(TObject* Sender);
  void btnOKClick(TObject* Sender);

 private:
  bool Remote() const;
  // Raises `message` with the focus on `field`.
  [[noreturn]] void Refuse(TEdit* field, const std::string& message);
  // Closes the open company when a session is active.
  void CloseCompanyIfActive();
  bool RemoteCompanyTableExists();
  // Creates the company's tables unless it exists, then opens it.
  void CreateCompany(const std::string& name, const std::string& database);
  void CreateSampleCompany(const std::string& database);

  TfrmKT7* main_window_;
  int32_t admin_port_ = 0;
};

// Shows the company database window in a mode ("Add New Company" or
// "Create Sample Data", which is the sample mode) and returns its result.
int ShowCompanyDatabase(TfrmKT7* main_window, const std::string& mode);

}  // namespace kt7
