/*
 * Drives the task type list and its editor as a user would, checks the messages, captions and
 * table rows that result, and reads the printed report back from its page model. The fixture seeds
 * the accounts and tax codes before each test. A test adds its default account or its task types
 * before it opens the list, and refreshes types_ before it counts what the list changed. Messages
 * are logged in order, so a test compares either the whole log or its last entry.
 */
#include "app/receivables/task_types.h"

#include <QAbstractItemModel>
#include <QTableView>
#include <algorithm>
#include <vector>

#include "../shell/setup_support.h"
#include "platform/core/exceptions.h"
#include "platform/report/page_model.h"

namespace kt7 {
namespace {

class TaskTypesTest : public shelltest::SetupListTest {
 protected:
  // Account 34 shows in the editor as number 4000. The tax codes P and G are one letter each, so
  // "PG" names both and "X" names neither.
  void SetUp() override {
    SetupListTest::SetUp();
    TMOVARITable* accounts = Table("GLAccnt");
    accounts->Open();
    AppendRow(accounts, {{"GLAccountID", 34}, {"GLAccount", "4000"}, {"AccountName", "Sales"}});
    AppendRow(accounts, {{"GLAccountID", 35}, {"GLAccount", "4100"}, {"AccountName", "Fees"}});
    TMOVARITable* taxes = Table("Tax");
    taxes->Open();
    AppendRow(taxes, {{"TaxID", 1}, {"TaxCode", "P"}});
    AppendRow(taxes, {{"TaxID", 2}, {"TaxCode", "G"}});
    types_ = Table("TaskType");
    types_->Open();
  }
  // Call this before the new type is made; without it a new type starts with a null account.
  void SetDefaultSalesAccount(int id) {
    TMOVARITable* company = Table("Company");
    company->Open();
    AppendRow(company, {{"DfltSalesGLAccountID", id}});
  }
  // The list is owned by Application, so the tests never delete it. It is activated because the
  // focus checks and key presses need an active window.
  TfrmTaskTypes* OpenList() {
    auto* list = CreateForm<TfrmTaskTypes>(Application);
    list->Show();
    uitest::Activate(list);
    return list;
  }
  // Returns null when no editor came up.
  TfrmTaskType* NewType(TfrmTaskTypes* list) {
    list->mnuNewClick(list);
    return OpenEditor<TfrmTaskType>();
  }

  // The test's own table object on the task types, apart from the list's.
  TMOVARITable* types_ = nullptr;
};

TEST_F(TaskTypesTest, NewTypeTakesTheDefaultAccountAndChecksItsTaxCodes) {
  SetDefaultSalesAccount(34);
  TfrmTaskTypes* list = OpenList();
  TfrmTaskType* type = NewType(list);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Caption(), "New Task Type");
  EXPECT_EQ(type->tblTaskType->FieldByName("SalesGLAccountID")->AsInteger(), 34);
  EXPECT_EQ(type->editSalesGLAccount->Text(), "4000");
  Enter(type->editTypeName, "Consulting");
  // The caption follows the name once the box is left.
  EXPECT_EQ(type->Caption(), "Consulting");
  Enter(type->editRate, "95");
  // Typed in lower case, reported in upper case.
  Enter(type->editTaxCodes, "x");
  uitest::Click(type->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Tax Code 'X' does not exist on any taxes"});
  EXPECT_TRUE(type->editTaxCodes->Focused());
  // Set on the field itself, so the next OK checks the stored value.
  type->tblTaskType->FieldByName("TaxCodes")->SetAsString("PG");
  uitest::Click(type->btnOK);
  EXPECT_EQ(OpenEditor<TfrmTaskType>(), nullptr);
  EXPECT_EQ(list->tblTaskType->FieldByName("TaskTypeID")->AsInteger(), 1);
  EXPECT_EQ(list->tblTaskType->FieldByName("TaxCodes")->AsString(), "PG");

  // A second type with the name in other letters clashes.
  type = NewType(list);
  Enter(type->editTypeName, "CONSULTING");
  // The tax code message is still in the log, hence back() below.
  uitest::Click(type->btnOK);
  EXPECT_EQ(MessageTexts().back(), "Type Name must be unique");
}

// The list shows a rate as the editor does: a figure without a currency
// sign.
TEST_F(TaskTypesTest, ListShowsRatesAsFigures) {
  AppendRow(types_, {{"TaskTypeID", 1}, {"TypeName", "Consulting"}, {"Rate", 95.0}});
  AppendRow(types_, {{"TaskTypeID", 2}, {"TypeName", "Design"}, {"Rate", 1250.5}});
  TfrmTaskTypes* list = OpenList();
  QAbstractItemModel* model = list->DBGrid1->View()->model();
  std::vector<std::string> rates;
  // The grid's Qt model gives the text as displayed; column 1 is the rate, so 1250.5 must come
  // back as "1,250.50".
  for (int r = 0; r < model->rowCount(); ++r)
    rates.push_back(model->data(model->index(r, 1)).toString().toStdString());
  EXPECT_EQ(rates, (std::vector<std::string>{"95.00", "1,250.50"}));
}

TEST_F(TaskTypesTest, AccountIsRequiredAndNoneWithoutADefault) {
  TfrmTaskTypes* list = OpenList();
  TfrmTaskType* type = NewType(list);
  EXPECT_TRUE(type->tblTaskType->FieldByName("SalesGLAccountID")->IsNull());
  // Each OK stops at the first missing field: this one reports only the name, the next, with a
  // name typed, only the account.
  uitest::Click(type->btnOK);
  Enter(type->editTypeName, "Design");
  uitest::Click(type->btnOK);
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"Field 'Type Name' must have a value",
                                      "Field 'Sales GL Account' must have a value"}));
  EXPECT_TRUE(type->editSalesGLAccount->Focused());
  Enter(type->editSalesGLAccount, "9999");
  EXPECT_EQ(MessageTexts().back(),
            "GL Account '9999' not found...\rEnter a different account number or press Esc to "
            "undo");
  // Esc brings back the text from before the typing, here empty.
  uitest::PressKey(Qt::Key_Escape);
  EXPECT_EQ(type->editSalesGLAccount->Text(), "");
}

TEST_F(TaskTypesTest, TypeInUseCannotBeDeleted) {
  AppendRow(types_, {{"TaskTypeID", 1}, {"TypeName", "Consulting"}, {"SalesGLAccountID", 34}});
  AppendRow(types_, {{"TaskTypeID", 2}, {"TypeName", "Design"}, {"SalesGLAccountID", 34}});
  TMOVARITable* tasks = Table("Task");
  tasks->Open();
  // The one task uses type 1, so Consulting is held and Design is free.
  AppendRow(tasks, {{"TaskID", 1}, {"TaskTypeID", 1}});
  TfrmTaskTypes* list = OpenList();
  list->tblTaskType->First();
  // The answer is queued first because the delete asks before it returns.
  dialogs_.AnswerMessage(mrOk);
  try {
    list->mnuDeleteClick(list);
    ADD_FAILURE() << "deleted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to delete 'Consulting'...\rTask(s) exist for this task type");
  }
  list->tblTaskType->Last();
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  // The row went through the list's table, so types_ must read again to count one.
  types_->Refresh();
  EXPECT_EQ(types_->RecordCount(), 1);

  TrptTaskTypes report(nullptr);
  const TPageModel model = report.Prepare();
  for (const char* t : {"Task Types", "Name", "Rate", "Tax", "Consulting"})
    EXPECT_NE(model.Page(1).FindText(t), nullptr) << t;
}

// The report lists the types in the list's order: by name, whatever the
// letter case.
TEST_F(TaskTypesTest, ReportSortsByNameIgnoringCase) {
  int id = 0;
  // Entered in an order that is neither the byte order (Bookkeeping, Consulting, audit, design)
  // nor the expected one, so neither entry order nor a case-sensitive sort would pass.
  for (const char* name : {"design", "Consulting", "audit", "Bookkeeping"})
    AppendRow(types_, {{"TaskTypeID", ++id}, {"TypeName", name}, {"SalesGLAccountID", 34}});
  TrptTaskTypes report(nullptr);
  const TPageModel model = report.Prepare();
  std::vector<double> tops;
  for (const char* name : {"audit", "Bookkeeping", "Consulting", "design"}) {
    const PageText* text = model.Page(1).FindText(name);
    ASSERT_NE(text, nullptr) << name;
    tops.push_back(text->y);
  }
  // Heights down the page, taken in the expected order, must not decrease.
  EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
}

}  // namespace
}  // namespace kt7
