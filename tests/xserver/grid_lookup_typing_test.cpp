// Names typed through a real X server at 11 ms a key into the drop-down
// look-up cells of the job's task grid (Task Type, Employee), on a stored
// job's lines picked with the arrow keys, each ended with Tab: the name
// typed whole is the row stored, among names that share a prefix, whichever
// comes first in the list; Tab closes the list and moves on to the next
// cell, so the keys after it reach the grid.
#include <QApplication>
#include <algorithm>

#include "../app/shell/setup_support.h"
#include "app/receivables/job_editor.h"
#include "app/receivables/job_windows.h"
#include "app/receivables/jobs.h"
#include "app/receivables/jobs_filter.h"
#include "app/shell/lookups.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "platform/ui/db_grid.h"
#include "x_typing.h"

namespace kt7 {
namespace {

constexpr int kTypeColumn = 1, kNotesColumn = 2, kEmployeeColumn = 5, kHoursColumn = 6;

class XTaskGridTyping : public OnX<shelltest::SetupListTest> {
 protected:
  bool WithMainWindow() const override { return true; }
  void SetUp() override {
    OnX::SetUp();
    if (IsSkipped()) return;
    TMOVARITable* t = Table("JobCtl");
    t->Open();
    AppendRow(t, {{"NextJobID", 10}, {"NextTaskID", 10}});
    t->Close();  // a new job takes its numbers from it
    t = Table("Customer");
    t->Open();
    AppendRow(t,
              {{"CustomerID", 10}, {"CustomerNo", "1001"}, {"CustomerName", "Northwind Bakery"}});
    // The shorter name first, as the list shows them: a search on the first
    // key alone takes it for every name that extends it.
    t = Table("Employee");
    t->Open();
    AppendRow(t, {{"EmployeeID", 1}, {"EmployeeName", "Mara Lind"}});
    AppendRow(t, {{"EmployeeID", 2}, {"EmployeeName", "Mara Lindqvist"}});
    AppendRow(t, {{"EmployeeID", 3}, {"EmployeeName", "Mara Linden"}});
    t = Table("TaskType");
    t->Open();
    AppendRow(t, {{"TaskTypeID", 1}, {"TypeName", "Design"}});
    AppendRow(t, {{"TaskTypeID", 2}, {"TypeName", "Designs"}});
    AppendRow(t, {{"TaskTypeID", 3}, {"TypeName", "Development"}});
    t = Table("Job");
    t->Open();
    AppendRow(t, {{"JobID", 1},
                  {"JobName", "Website"},
                  {"CustomerID", 10},
                  {"Authorized", true},
                  {"Completed", false}});
    t = Table("Task");
    t->Open();
    for (int line = 1; line <= 3; ++line)
      AppendRow(t, {{"TaskID", line},
                    {"JobID", 1},
                    {"LineNo", line},
                    {"TaskName", "Task " + std::to_string(line)},
                    {"TaskTypeID", 1},
                    {"EmployeeID", 1}});
    RegisterJobWindows();
  }
  void TearDown() override {
    if (!IsSkipped())
      for (const char* name : {kJobsWindow, kJobsFilterWindow, kJobEditorWindow})
        UnregisterWindowClass(name);
    OnX::TearDown();
  }
  FixedClock clock_{46091.4};
};

TEST_F(XTaskGridTyping, EveryNameTypedIsTheRowStored) {
  // Line by line: the type and the employee typed on it.
  const struct {
    const char *type, *employee;
    int type_id, employee_id;
  } cases[] = {{"designs", "mara lindqvist", 2, 2},
               {"development", "mara linden", 3, 3},
               {"design", "mara lind", 1, 1}};
  TfrmJob* e = OpenJobEditor(1);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(xtest::FocusWindow(e));
  TDataSet* tasks = e->DBGrid1->DataSource()->DataSet();
  QWidget* list = e->DBGrid1->PickListWidget();
  int down = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.employee);
    e->FocusControl(e->DBGrid1);
    e->DBGrid1->SetSelectedIndex(kTypeColumn);
    xtest::Run(50);
    if (down++ > 0) xtest::Keys("Down");
    const int line = tasks->FieldByName("LineNo")->AsInteger();
    EXPECT_EQ(line, down) << "the line picked";
    xtest::Type(c.type, "Tab");
    list = e->DBGrid1->PickListWidget();
    EXPECT_TRUE(list == nullptr || !list->isVisible()) << "the list left open";
    EXPECT_EQ(e->DBGrid1->SelectedIndex(), kNotesColumn);
    EXPECT_EQ(tasks->FieldByName("LineNo")->AsInteger(), line);
    EXPECT_EQ(tasks->FieldByName("TaskTypeID")->AsInteger(), c.type_id);
    e->DBGrid1->SetSelectedIndex(kEmployeeColumn);
    xtest::Run(50);
    xtest::Type(c.employee, "Tab");
    list = e->DBGrid1->PickListWidget();
    EXPECT_TRUE(list == nullptr || !list->isVisible()) << "the list left open";
    EXPECT_EQ(e->DBGrid1->SelectedIndex(), kHoursColumn);
    EXPECT_EQ(tasks->FieldByName("LineNo")->AsInteger(), line);
    EXPECT_EQ(tasks->FieldByName("EmployeeID")->AsInteger(), c.employee_id);
  }
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  e->btnOKClick(e);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  TMOVARITable* stored = Table("Task");
  stored->Open();
  for (int line = 1; line <= 3; ++line) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(stored->FindKey({line}));
    EXPECT_EQ(stored->FieldByName("LineNo")->AsInteger(), line);
    EXPECT_EQ(stored->FieldByName("TaskTypeID")->AsInteger(), cases[line - 1].type_id);
    EXPECT_EQ(stored->FieldByName("EmployeeID")->AsInteger(), cases[line - 1].employee_id);
  }
  stored->Close();
}

// A new job's task lines typed as a bookkeeper types them, capitals and all,
// at 11 ms a key: names of two words, sharing their first word or their
// start with another, are each the row stored, and no line is saved without
// the type or the employee typed into it.
class XNewJobTyping : public XTaskGridTyping {
 protected:
  void SetUp() override {
    XTaskGridTyping::SetUp();
    if (IsSkipped()) return;
    TMOVARITable* t = Table("Employee");
    t->Open();
    AppendRow(t, {{"EmployeeID", 4}, {"EmployeeName", "Olu Ade"}});
    t = Table("TaskType");
    t->Open();
    AppendRow(t, {{"TaskTypeID", 4}, {"TypeName", "Design Review"}});
    for (TMOVARITable* lookup : {dmLookUps->tblEmployee, dmLookUps->tblTaskType})
      if (lookup->Active()) lookup->Refresh();
  }
};

TEST_F(XNewJobTyping, TwoWordNamesTypedWithCapitalsAreTheRowsStored) {
  const struct {
    const char *task, *type, *employee, *hours;
    int type_id, employee_id;
  } lines[] = {{"Mockups", "Design", "Mara Lindqvist", "10", 1, 2},
               {"Review", "Design Review", "Mara Lind", "4", 4, 1},
               {"Build", "Designs", "Olu Ade", "6", 2, 4},
               {"Check", "Design Review", "Mara Linden", "2", 4, 3}};
  auto* list = dynamic_cast<TfrmJobs*>(FindOrCreateWindow(kJobsWindow));
  ASSERT_NE(list, nullptr);
  list->Show();
  JobsNewClick(list);
  TfrmJob* e = LastJobEditor();
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(xtest::FocusWindow(e));
  e->tblJob->FieldByName("CustomerID")->SetAsInteger(10);
  const int job = e->tblJob->FieldByName("JobID")->AsInteger();
  e->FocusControl(e->editJobName);
  xtest::Run(50);
  xtest::Type("Website", "Next");  // Page Down: into the grid's first line
  ASSERT_EQ(e->ActiveControl(), e->DBGrid1);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.task);
    if (&line != lines) xtest::Keys("Next");  // a new line below
    xtest::Type(line.task, "Tab");
    xtest::Type(line.type, "Tab Tab Tab Tab");
    xtest::Type(line.employee, "Tab");
    xtest::Type(line.hours, "Tab");
    TDataSet* tasks = e->tblTask;
    EXPECT_EQ(tasks->FieldByName("TaskName")->AsString(), line.task);
    EXPECT_EQ(tasks->FieldByName("TaskTypeID")->AsInteger(), line.type_id);
    EXPECT_EQ(tasks->FieldByName("EmployeeID")->AsInteger(), line.employee_id);
  }
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  e->btnOKClick(e);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  TMOVARITable* stored = Table("Task");
  stored->Open();
  std::vector<std::string> got, expected;
  for (stored->First(); !stored->Eof(); stored->Next())
    if (stored->FieldByName("JobID")->AsInteger() == job)
      got.push_back(stored->FieldByName("TaskName")->AsString() + " " +
                    stored->FieldByName("TaskTypeID")->AsString() + " " +
                    stored->FieldByName("EmployeeID")->AsString() + " " +
                    stored->FieldByName("EstimatedHours")->AsString());
  for (const auto& line : lines)
    expected.push_back(std::string(line.task) + " " + std::to_string(line.type_id) + " " +
                       std::to_string(line.employee_id) + " " + line.hours);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  stored->Close();
}

}  // namespace
}  // namespace kt7
