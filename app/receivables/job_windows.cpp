// Registration of the employee, task type and job windows.
#include "app/receivables/job_windows.h"

#include "app/receivables/employees.h"
#include "app/receivables/jobs.h"
#include "app/receivables/jobs_filter.h"
#include "app/receivables/task_types.h"
#include "app/shell/window_registry.h"

namespace kt7 {
namespace {

template <class T>
TWindowFactory Factory() {
  return [](TComponent* owner) -> TForm* { return CreateForm<T>(owner); };
}

}  // namespace

void RegisterJobWindows() {
  RegisterWindowClass("frmEmployees", Factory<TfrmEmployees>());
  RegisterWindowClass("frmTaskTypes", Factory<TfrmTaskTypes>());
  RegisterWindowClass(kJobsWindow, Factory<TfrmJobs>());
  RegisterWindowClass(kJobsFilterWindow, Factory<TfrmJobsFilter>());
}

}  // namespace kt7
