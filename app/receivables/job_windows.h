// Registers the time billing windows with the window registry, so that the
// main window's commands and other modules find them by component name:
// "frmEmployees", "frmTaskTypes", "frmJobs" and "frmJobsFilter".
//
// Threads: the main thread only.
#pragma once

namespace kt7 {

void RegisterJobWindows();

}  // namespace kt7
