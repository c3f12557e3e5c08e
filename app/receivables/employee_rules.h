// The employee rules that hold without a window.
//
// Plain C++ (no Qt). Threads: the caller's.
#pragma once

namespace kt7 {

// The id a new employee takes: 1 + the largest id that any employee, time
// entry, task line or job (as its project leader) holds, so that a deleted
// employee's id is not given to a new one while its time, tasks or jobs
// still name it. 1 for a company without any. Runs max() queries on the
// company database.
int NextEmployeeID();

}  // namespace kt7
