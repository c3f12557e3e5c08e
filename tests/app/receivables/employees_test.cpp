/*
 * Drives the employee list, its editor window and the printed report through their controls, and
 * checks the Employee data behind them. New records travel from the list's New command to the
 * editor and back through its OK button, and the tests then read the list's current record,
 * expecting it to be the one just added. Message boxes take replies queued beforehand on dialogs_,
 * and MessageTexts() returns what was shown.
 */
#include "app/receivables/employees.h"

#include "../shell/setup_support.h"
#include "platform/report/page_model.h"

namespace kt7 {
namespace {

class EmployeesTest : public shelltest::SetupListTest {
 protected:
  TfrmEmployees* OpenList() {
    auto* list = CreateForm<TfrmEmployees>(Application);
    list->Show();
    uitest::Activate(list);
    return list;
  }
  TfrmEmployee* AddEmployee(TfrmEmployees* list, const QString& name) {
    list->mnuNewClick(list);
    auto* editor = OpenEditor<TfrmEmployee>();
    Enter(editor->editEmployeeName, name);
    uitest::Click(editor->btnOK);
    return editor;
  }
};

TEST_F(EmployeesTest, NewEmployeesAreNumberedPastIdsThatTimeStillNames) {
  TfrmEmployees* list = OpenList();
  EXPECT_EQ(list->Caption(), "Employees");
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmEmployee>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Caption(), "New Employee");
  EXPECT_FALSE(editor->btnBusinessPhone->Enabled());
  Enter(editor->editEmployeeName, "Smith");
  EXPECT_EQ(editor->Caption(), "Smith");
  uitest::Click(editor->btnOK);
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(list->tblEmployee->FieldByName("EmployeeID")->AsInteger(), 1);
  EXPECT_FALSE(list->popPhone->Enabled());
  AddEmployee(list, "Jones");
  AddEmployee(list, "Young");
  EXPECT_EQ(list->tblEmployee->FieldByName("EmployeeID")->AsInteger(), 3);

  // Delete 3 while a time entry names it: the next employee gets 4.
  TMOVARITable* time = Table("TimeSht");
  time->Open();
  AppendRow(time, {{"EmployeeID", 3}});
  // The reply has to be queued before the delete, because the question is raised inside
  // mnuDeleteClick.
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete 'Young'?"});
  AddEmployee(list, "Adams");
  EXPECT_EQ(list->tblEmployee->FieldByName("EmployeeName")->AsString(), "Adams");
  EXPECT_EQ(list->tblEmployee->FieldByName("EmployeeID")->AsInteger(), 4);

  // With nothing naming the largest id any more, it is taken again.
  time->First();
  time->Delete();
  // The current record is Adams, number 4. Deleting it leaves 1 and 2, and the time row naming 3
  // is gone too, so Baker gets 3.
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  AddEmployee(list, "Baker");
  EXPECT_EQ(list->tblEmployee->FieldByName("EmployeeID")->AsInteger(), 3);
}

TEST_F(EmployeesTest, NameIsRequiredAndUniqueWithoutRegardToCase) {
  TfrmEmployees* list = OpenList();
  AddEmployee(list, "Smith");
  list->mnuNewClick(list);
  auto* editor = OpenEditor<TfrmEmployee>();
  // With a job title but no name, the first OK is refused for the missing value. The second is
  // refused because "smith" matches the stored "Smith".
  TypeInto(editor->editJobTitle, "Clerk");
  uitest::Click(editor->btnOK);
  Enter(editor->editEmployeeName, "smith");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Field 'Employee Name' must have a value",
                                                      "Employee Name must be unique"}));
  // A refused OK leaves the same editor open, with the focus on the field at fault.
  EXPECT_EQ(OpenEditor<TfrmEmployee>(), editor);
  EXPECT_TRUE(editor->editEmployeeName->Focused());
}

TEST_F(EmployeesTest, ReportListsEmployeesByName) {
  TMOVARITable* rows = Table("Employee");
  rows->Open();
  // The ids run opposite to the names, so Adams can only print above Young if the report sorts by
  // name.
  AppendRow(rows, {{"EmployeeID", 1}, {"EmployeeName", "Young"}, {"BusinessPhone", "555"}});
  AppendRow(rows, {{"EmployeeID", 2}, {"EmployeeName", "Adams"}, {"JobTitle", "Clerk"}});
  TrptEmployees report(nullptr);
  const TPageModel model = report.Prepare();
  const TReportPage& page = model.Page(1);
  for (const char* t : {"Employees", "Name", "Job Title", "Ext.", "Clerk", "555", "Page 1"})
    EXPECT_NE(page.FindText(t), nullptr) << t;
  const PageText* adams = page.FindText("Adams");
  const PageText* young = page.FindText("Young");
  // These asserts end the test before a missing name leads to a null pointer being read below.
  ASSERT_NE(adams, nullptr);
  ASSERT_NE(young, nullptr);
  EXPECT_LT(adams->y, young->y);
}

}  // namespace
}  // namespace kt7
