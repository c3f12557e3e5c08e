// The time-billing side of the sample: ten jobs of five customers, fifteen
// task lines and twelve unbilled time entries. The time falls on days 1 to
// 4 of the current month even when that is later than today, so that a new
// sample always has time to bill.
#include <string>
#include <string_view>

#include "app/sampledata/sample_rows.h"

namespace kt7 {
namespace {

std::string FirstName(std::string_view person) {
  return std::string(person.substr(0, person.find(' ')));
}

}  // namespace

std::vector<TSampleRow> JobRows(const TSampleContext& c) {
  const TSamplePeriods& p = c.Periods;
  auto last = [&](int day) { return DateValue(p.LastMonthDay(day)); };
  auto current = [&](int day) { return DateValue(p.CurrentMonthDay(day)); };
  const std::string job4_note = FirstName(kSampleContact10004) +
                                " says the old widgets are of no use at all and he wants them "
                                "replaced at once.";
  const std::string job117_note =
      "Most slipping occurs when the widgets are wet. Remember to test under wet conditions. "
      "Send the test results to Harriet, Owen and Felix.";
  const std::string job119_name =
      "Manufacturing changes requested by " + FirstName(kSampleContact10001);
  // "A" sorts jobs with a due date before those without ("B").
  const Variant A = "A";
  const Variant B = "B";
  // JobID, JobName, Notes, CustomerID, RequestedBy, RequestedOn, DueDate,
  // DueDateEntered, Priority, Authorized, Completed, ProjectLeaderID,
  // EstimatedPrice, MaximumPrice, FixedPrice.
  return {
      {4, "Develop new widget", job4_note, 10004, kSampleContact10004, last(1), current(15), A,
       int16_t{5}, true, false, 8, Currency::FromInt(3000), Currency::FromInt(4000), kNull},
      {115, "Modify widget no. 905 to include new gearbox", "", 10000, kSampleContact10000, last(3),
       current(20), A, int16_t{10}, true, false, kNull, kNull, kNull, kNull},
      {116, "Next generation virtual stealth widget", "", 10002, kSampleContact10002, last(3),
       kNull, B, int16_t{4}, true, false, kNull, kNull, kNull, kNull},
      {117, "Widgets slipping problem", job117_note, 10004, kSampleContact10004, last(15),
       current(26), A, int16_t{1}, true, false, 7, kNull, kNull, kNull},
      {118, "Custom metallic blue widget", "", 10003, kSampleContact10003, last(21), kNull, B,
       int16_t{5}, true, false, kNull, kNull, kNull, kNull},
      {119, job119_name, "", 10001, kSampleContact10001, last(25), current(25), A, int16_t{10},
       true, false, kNull, kNull, kNull, kNull},
      {120, "Collectors Edition widget", "", 10001, kSampleContact10001, last(25), current(25), A,
       int16_t{5}, true, false, kNull, kNull, kNull, kNull},
      {121, "Vintage clockwork widgets", "", 10001, kSampleContact10001, last(25), kNull, B,
       int16_t{7}, true, false, kNull, kNull, kNull, kNull},
      {122, "Custom metallic green widget", "", 10003, kSampleContact10003, current(1), current(15),
       A, int16_t{10}, true, false, kNull, kNull, kNull, kNull},
      {123, "Reconfigure machine for Centenial Series", "", 10000, kSampleContact10000, current(2),
       kNull, B, int16_t{10}, true, false, kNull, kNull, kNull, kNull},
  };
}

std::vector<TSampleRow> TaskRows(const TSampleContext& c) {
  const TSamplePeriods& p = c.Periods;
  auto task = [](int32_t id, int32_t job, int32_t line, const char* name, int32_t type,
                 Variant due) -> TSampleRow {
    // TaskID, JobID, LineNo, TaskName, TaskTypeID, Notes, DueDate,
    // Completed, EmployeeID, EstimatedHours, RateOverride.
    return {
        id,      job,   line,  name, type, id == 1 ? "Suspected rust problem." : "", std::move(due),
        id == 1, kNull, kNull, kNull};
  };
  // Job 4 has no line 2: it was deleted.
  return {
      task(1, 4, 1, "Find out what is wrong with the existing widgets", 1,
           DateValue(p.LastMonthDay(15))),
      task(2, 4, 3, "Create specifications", 4, DateValue(p.LastMonthDay(28))),
      task(3, 4, 4, "Test new widgets under normal load conditions", 3,
           DateValue(p.CurrentMonthDay(15))),
      task(250, 117, 1, "Find cause of problem", 1, kNull),
      task(251, 117, 2, "Design slip-proof widget", 4, kNull),
      task(252, 116, 1, "Research and design", 1, kNull),
      task(253, 116, 2, "Build", 5, kNull),
      task(254, 116, 3, "Test the new widget", 3, kNull),
      task(255, 120, 1, "Assemble and paint", 5, kNull),
      task(256, 118, 1, "Make 5000 widgets", 5, kNull),
      task(257, 121, 1, "Assemble and package widgets", 5, kNull),
      task(258, 122, 1, "Make 1000 custom widgets", 5, kNull),
      task(259, 115, 1, "Modify widget", 5, kNull),
      task(260, 119, 1, "Review notes", 1, kNull),
      task(261, 123, 1, "Changes as per design document", 5, kNull),
  };
}

std::vector<TSampleRow> TimeShtRows(const TSampleContext& c) {
  const TSamplePeriods& p = c.Periods;
  // The table numbers the entries (TimeSheetID null); no invoice number, so
  // all of the time is unbilled. Hours are halves, exact in binary.
  auto entry = [&](int32_t customer, int32_t job, int32_t task, int32_t employee, int day,
                   double hours) -> TSampleRow {
    return {kNull, customer, job,  task, employee, DateValue(p.CurrentMonthDay(day)),
            hours, "",       kNull};
  };
  return {
      entry(10004, 4, 1, 8, 1, 5),     entry(10004, 117, 251, 7, 1, 7.5),
      entry(10000, 115, 259, 5, 1, 8), entry(10002, 116, 252, 6, 1, 6),
      entry(10003, 118, 256, 4, 2, 6), entry(10002, 116, 254, 6, 2, 4),
      entry(10000, 123, 261, 5, 2, 9), entry(10000, 115, 259, 5, 3, 7.5),
      entry(10004, 4, 2, 8, 3, 5),     entry(10004, 4, 3, 8, 4, 7),
      entry(10004, 117, 251, 7, 4, 8), entry(10000, 115, 259, 4, 4, 2),
  };
}

}  // namespace kt7
