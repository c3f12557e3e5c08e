// The rules of jobs and their task lines that hold without a window: ids
// from JobCtl, line numbers, the task-line snapshot that Cancel writes back,
// moving a line through the number 0, DueDateEntered, the priority spin,
// and the filter and printed-list texts of the job list.
//
// Plain C++ (no Qt). Threads: the caller's; no state.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/receivables/customer_rules.h"
#include "platform/core/variant.h"

namespace kt7 {

class TDataSet;

// ---- Numbering ----------------------------------------------------------------------------

// Takes the next id from the JobCtl counter `field` ("NextJobID" or
// "NextTaskID"): `ctl` (a closed table on JobCtl) is opened exclusively with
// one attempt (a refusal is raised), a counter of 0 counts as 1, the counter
// is advanced and posted, flushed and closed whatever happens. Ids are never
// given back.
int TakeJobCtlNumber(TDataSet* ctl, const char* field);

// ---- Jobs ---------------------------------------------------------------------------------

// "A" with a due date, "B" without: the due-date indexes list dated jobs first.
const char* DueDateEntered(const Variant& due_date);

// The priority after one step of the spin or "+"/"-": 1..99, no wrap; text
// that is no number starts from 9 going up and 11 going down (both give 10).
int PrioritySpin(std::string_view text, bool up);

// The priority limit a typed text stands for: its whole number, else 9999.
int PriorityLimit(std::string_view text);

// "Customer '<no>: <name>' has been suspended".
std::string SuspendedCustomerMessage(const std::string& number, const std::string& name);

// ---- Task lines ---------------------------------------------------------------------------

// One saved task line, in the order the lines are written back.
struct TTaskRecord {
  int JobID = 0;
  int TaskID = 0;  // 0: an empty entry
  int LineNo = 0;
  std::string TaskName;
  std::string Notes;
  bool Completed = false;
  Variant DueDate;
  Variant TaskTypeID;
  Variant EmployeeID;
  Variant EstimatedHours;
  Variant RateOverride;
};

// Reads every line `tasks` shows (one job's lines), from the first, and
// returns to the line that was current (a failure to return is ignored).
std::vector<TTaskRecord> SnapshotTaskLines(TDataSet* tasks);

// Deletes every line `tasks` shows and appends the saved ones (entries with
// a TaskID) with their TaskID and LineNo, with the table's insert, edit,
// delete, post and new-record events off (on again whatever happens), and
// flushes when the table can.
void RestoreTaskLines(TDataSet* tasks, const std::vector<TTaskRecord>& saved);

// Moves the current line of `tasks` (one job's lines in LineNo order) up or
// down by swapping its LineNo with its neighbour's through the number 0, so
// the unique order never holds two lines with one number. The first line
// up, or the last down, changes nothing. The moved line stays current.
// Returns whether it moved. Requires: the line has a LineNo and is posted.
bool MoveTaskLine(TDataSet* tasks, int job_id, bool up);

// ---- Job list filter and printed list -----------------------------------------------------

// The choices of the job filter dialog.
struct TJobFilterChoices {
  int CustomerID = 0;       // 0: none
  int ProjectLeaderID = 0;  // 0: none
  bool AllPriorities = true;
  std::string PriorityText = "<All>";
  TYesNoAll OkToProceed = TYesNoAll::kAll;

  bool HasCriteria() const;
};

// The list's filter for `choices` while Outstanding is `outstanding`.
TListFilter JobListFilter(const TJobFilterChoices& choices, bool outstanding);

// The printed job list's query: the join, the WHERE line and the ORDER BY.
struct TJobListQuery {
  std::string Select;
  std::string Where;
  std::string OrderBy;
};
TJobListQuery JobListQuery(const TJobFilterChoices* filter, bool outstanding, bool by_priority);

// The two selection labels of the printed list's title band.
std::pair<std::string, std::string> JobListLabels(const TJobFilterChoices& filter,
                                                  const std::string& leader_name,
                                                  const std::string& customer_name);

// "Jobs (Outstanding)" or "Jobs".
std::string JobListTitle(bool outstanding);

// The job list's caption from its two marks.
std::string JobListCaption(bool outstanding, bool filtered);

}  // namespace kt7
