// Registers the time billing windows with the window registry, so that the
// main window's commands and other modules find them by component name:
// "frmEmployees", "frmTaskTypes", "frmJobs", "frmJobsFilter" and the job
// editor "frmJob" (the time sheet list's Job drill).
//
// The job list's commands that open other windows live here, over the job
// editor: New, Edit (also a double click and Enter in the grid), Copy,
// Customer, Time Sheet(s), Phone and E-Mail, with the list's tool bar and
// grid pop-up menu.
//
// Threads: the main thread only.
#pragma once

namespace kt7 {

class TfrmJobs;

void RegisterJobWindows();

// Adds the commands above to a job list (the registry's factory does).
void AddJobListCommands(TfrmJobs* list);

// The commands, on the list's current job.
void JobsNewClick(TfrmJobs* list);
void JobsEditClick(TfrmJobs* list);
void JobsCopyClick(TfrmJobs* list);
// The customer editor on the job's customer (access "Customers").
void JobsCustomerClick(TfrmJobs* list);
// The time sheet list filtered to the job (access "TimeSheets").
void JobsTimeSheetsClick(TfrmJobs* list);
void JobsPhoneClick(TfrmJobs* list);
void JobsEMailClick(TfrmJobs* list);

}  // namespace kt7
