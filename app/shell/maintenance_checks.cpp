// The checks before backup, pack and import. Relies on the form registry of
// the application and the company table component; nothing here reads or
// writes a row.
#include "app/shell/maintenance_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "engine/components/movari_database.h"
#include "engine/support/os_layer.h"
#include "platform/ui/application.h"

namespace kt7 {

std::string NoOneElseMessage() {
  return "No one else can be using " + ApplicationTitle();
}

void OpenCompanyExclusively(TMOVARITable* company) {
  try {
    company->Close();
    company->SetExclusive(true);
    company->Open();
  } catch (...) {
    try {
      company->Close();
      company->SetExclusive(false);
      company->Open();
    } catch (...) {
      // The refusal below says what matters; a table that cannot even be
      // reopened shared shows its own error at the next use.
    }
    throw Exception(NoOneElseMessage());
  }
}

void TestCompanyExclusive(TMOVARITable* company) {
  OpenCompanyExclusively(company);
  company->Close();
  company->SetExclusive(false);
}

void TestCompanyAlone(TMOVARITable* company, const TForm* self) {
  try {
    TestCompanyExclusive(company);
  } catch (const Exception&) {
    if (Application != nullptr)
      for (int i = 0; i < Application->FormCount(); ++i) {
        const TForm* form = Application->Forms(i);
        if (form != self && form->Name() != "frmKT7" && form->Visible())
          throw Exception(kFormsMustBeClosed);
      }
    throw;
  }
}

void ReopenCompanyShared(TMOVARITable* company) {
  company->Close();
  company->SetExclusive(false);
  company->Open();
}

void ReleaseOtherForms(const TForm* self, std::initializer_list<const char*> kept,
                       bool refuse_visible) {
  if (Application == nullptr) return;
  // A snapshot: a released window leaves the registry once events run.
  std::vector<TForm*> forms;
  for (int i = Application->FormCount() - 1; i >= 0; --i) forms.push_back(Application->Forms(i));
  for (TForm* form : forms) {
    if (form == self || form->Name() == "frmKT7") continue;
    if (refuse_visible && form->Visible()) throw Exception(kFormsMustBeClosed);
    const bool keep = std::any_of(kept.begin(), kept.end(),
                                  [form](const char* name) { return form->Name() == name; });
    if (!keep) form->Release();
  }
}

void CloseDatabaseDatasets(TMOVARISession* session, const TDataSet* keep) {
  if (session->DatabaseCount() == 0) return;
  TMOVARIDatabase* database = session->Databases(0);
  // Closing one may free others (a query's detail): count again each time.
  for (int i = database->DataSetCount() - 1; i >= 0; --i) {
    if (i >= database->DataSetCount()) continue;
    TDataSet* dataset = database->DataSets(i);
    if (dataset != keep) dataset->Close();
  }
}

bool SameDirectory(std::string_view a, std::string_view b) {
  struct stat sa, sb;
  const std::string na = NativePath(a), nb = NativePath(b);
  if (na.empty() || nb.empty()) return false;
  if (::stat(na.c_str(), &sa) != 0 || ::stat(nb.c_str(), &sb) != 0) return false;
  return S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace kt7
