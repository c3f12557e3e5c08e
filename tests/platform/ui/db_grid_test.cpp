#include "platform/ui/db_grid.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>

#include "platform/core/dialogs.h"
#include "platform/data/fields.h"
#include "platform/data/memory_dataset.h"
#include "platform/ui/application.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

using uitest::PressKey;
using uitest::ProcessEvents;

// A list window's grid over 30 salesmen.
class DBGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    form_.reset(CreateForm<TForm>(nullptr));
    form_->SetClientSize(420, 300);
    table_ = new TMemoryDataSet(form_.get());
    table_->FieldDefs().Add("SalesmanID", ftInteger);
    table_->FieldDefs().Add("LastName", ftString, 20);
    table_->FieldDefs().Add("FirstName", ftString, 15);
    table_->FieldDefs().Add("Commission", ftCurrency);
    table_->Open();
    for (int i = 1; i <= 30; ++i) {
      table_->AppendRecord({i, "Last" + std::to_string(i), "First" + std::to_string(i), i * 1.5});
    }
    table_->First();
    ds_ = new TDataSource(form_.get());
    ds_->SetDataSet(table_);
    grid_ = new TDBGrid(form_.get());
    grid_->SetParent(form_.get());
    grid_->SetAlign(TAlign::alClient);
    grid_->SetOptions(grid_->Options() + TDBGridOptions{dgRowSelect});
    grid_->SetDataSource(ds_);
    form_->Show();
    uitest::Activate(form_.get());
    grid_->SetFocus();
    ProcessEvents();
  }
  int Id() { return table_->FieldByName("SalesmanID")->AsInteger(); }
  QTableView* View() { return grid_->View(); }
  QString Cell(int row, int column) {
    return View()->model()->index(row, column).data().toString();
  }

  ScriptedDialogs dialogs_;
  std::unique_ptr<TForm> form_;
  TMemoryDataSet* table_;
  TDataSource* ds_;
  TDBGrid* grid_;
};

TEST_F(DBGridTest, ColumnsTitlesWidthsAlignmentAndVisibility) {
  // Without columns of its own the grid shows every visible field.
  EXPECT_EQ(View()->model()->columnCount(), 4);
  table_->FieldByName("SalesmanID")->Visible = false;
  grid_->ClearColumns();  // rebuilds the default columns
  EXPECT_EQ(View()->model()->columnCount(), 3);

  TColumn* last = grid_->AddColumn();
  last->SetFieldName("LastName");
  last->SetTitleCaption("Last Name");
  last->SetWidth(90);
  TColumn* commission = grid_->AddColumn();
  commission->SetFieldName("Commission");
  commission->SetAlignment(TAlignment::taRightJustify);
  TColumn* first = grid_->AddColumn();
  first->SetFieldName("FirstName");
  first->SetVisible(false);
  QAbstractItemModel* m = View()->model();
  ASSERT_EQ(m->columnCount(), 2);
  EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "Last Name");
  EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Commission");  // the field's label
  EXPECT_EQ(View()->horizontalHeader()->sectionSize(0), 90);
  EXPECT_EQ(Cell(0, 0), "Last1");
  EXPECT_EQ(m->index(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
            Qt::AlignRight);
  EXPECT_EQ(grid_->SelectedField(), table_->FieldByName("LastName"));
}

// A window gives its columns widths before its tables open, when no field
// can be measured; a display format may come only with the open. Once the
// field and its format are known the column shows the widest amount whole,
// a credit's "CR" included; a column already wide enough keeps its width.
TEST_F(DBGridTest, ColumnsWidenToTheWidestAmountOnceTheirFieldIsKnown) {
  table_->Close();
  grid_->ClearColumns();
  TColumn* commission = grid_->AddColumn();
  commission->SetFieldName("Commission");
  commission->SetWidth(30);
  TColumn* last = grid_->AddColumn();
  last->SetFieldName("LastName");
  last->SetWidth(300);
  table_->AfterOpen = [](TDataSet* d) {
    static_cast<TNumericField*>(d->FieldByName("Commission"))->DisplayFormat =
        "#,###,##0.00#;#,###,##0.00#CR";
  };
  EXPECT_EQ(View()->horizontalHeader()->sectionSize(0), 30);
  table_->Open();
  table_->First();
  ProcessEvents();
  const int widest = View()->fontMetrics().horizontalAdvance("999,999,999.99CR");
  EXPECT_GE(View()->horizontalHeader()->sectionSize(0), widest + 4);
  EXPECT_EQ(View()->horizontalHeader()->sectionSize(1), 300);
  // Reopened, the width the user or the window gave since stays.
  commission->SetWidth(widest + 40);
  table_->Close();
  table_->Open();
  table_->First();
  EXPECT_EQ(View()->horizontalHeader()->sectionSize(0), widest + 40);
}

TEST_F(DBGridTest, RowsFollowTheDatasetAndKeysMoveIt) {
  const int visible = grid_->VisibleRowCount();
  ASSERT_GT(visible, 3);
  ASSERT_LT(visible, 30);
  EXPECT_EQ(View()->model()->rowCount(), visible);  // the records that fit
  EXPECT_EQ(grid_->Row(), 1);
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(grid_->Row(), 3);
  EXPECT_EQ(View()->currentIndex().row(), 2);
  PressKey(VK_NEXT);  // a page down
  EXPECT_EQ(Id(), 3 + visible);
  PressKey(VK_END, {ssCtrl});
  EXPECT_EQ(Id(), 30);
  EXPECT_EQ(Cell(View()->currentIndex().row(), 0), "30");
  EXPECT_EQ(grid_->Row(), visible);  // the last record sits in the last row
  PressKey(VK_HOME, {ssCtrl});
  EXPECT_EQ(Id(), 1);
  table_->Locate("SalesmanID", 12, {});
  EXPECT_EQ(Cell(View()->currentIndex().row(), 0), "12");
}

TEST_F(DBGridTest, AClickedRowBecomesCurrentAndDoubleClickAndEnterReachTheHandlers) {
  int double_clicks = 0;
  std::vector<char> pressed;
  grid_->OnDblClick = [&](TObject*) { ++double_clicks; };
  grid_->OnKeyPress = [&](TObject*, char& key) {
    pressed.push_back(key);
    if (key == '\r') key = '\0';
  };
  QRect row3 = View()->visualRect(View()->model()->index(3, 1));
  uitest::ClickAt(View()->viewport(), row3.center());
  EXPECT_EQ(Id(), 4);
  uitest::DoubleClickAt(View()->viewport(), row3.center());
  EXPECT_EQ(double_clicks, 1);
  PressKey(VK_RETURN);
  EXPECT_EQ(pressed, (std::vector<char>{'\r'}));
  EXPECT_EQ(Id(), 4);
}

TEST_F(DBGridTest, TwelveRowsFitAsListWindowsSizeThem) {
  // A list window makes its grid show 12 rows, the title row among them.
  const int rows = 12;
  const int wanted = form_->ClientHeight() + rows * grid_->GridLineWidth() +
                     rows * grid_->DefaultRowHeight() - grid_->ClientHeight();
  form_->SetClientHeight(wanted);
  ProcessEvents();
  EXPECT_EQ(grid_->ClientHeight(), rows * (grid_->DefaultRowHeight() + grid_->GridLineWidth()));
  EXPECT_EQ(grid_->VisibleRowCount(), rows - 1);
  EXPECT_EQ(View()->model()->rowCount(), rows - 1);
}

TEST_F(DBGridTest, AnEmptyOrClosedDatasetShowsNoRows) {
  table_->EmptyDataSet();
  EXPECT_EQ(View()->model()->rowCount(), 0);
  PressKey(VK_DOWN);  // nothing to move to, nothing raised
  table_->Close();
  EXPECT_EQ(View()->model()->rowCount(), 0);
  EXPECT_EQ(View()->model()->columnCount(), 0);
  EXPECT_TRUE(dialogs_.Log().empty());
}

}  // namespace
}  // namespace kt7
