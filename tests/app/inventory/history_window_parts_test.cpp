// The parts the inventory and sales history windows share, on a plain form:
// the menus and Exit, Enter and double-click in the grid, and the export's
// file question.
#include "app/inventory/history_window_parts.h"

#include "app/common_ui/ledger_totals_controls.h"
#include "inventory_fixture.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

class HistoryWindowPartsTest : public inventorytest::InventoryTest {};

TEST_F(HistoryWindowPartsTest, MenusGridAndExportQuestion) {
  auto* form = new TForm(Application);
  TMainMenu* main = nullptr;
  TMenuItem *print = nullptr, *export_list = nullptr, *filter = nullptr, *source = nullptr,
            *refresh = nullptr;
  AddHistoryMenus(form, "mnuSource", "&Source", "Some &Help", 750,
                  {main, print, export_list, filter, source, refresh});
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(source->Name(), "mnuSource");
  EXPECT_EQ(source->Caption(), "&Source");
  EXPECT_EQ(refresh->ShortCut(), ShortCut(VK_F5, {}));
  EXPECT_EQ(export_list->Caption(), "&Export...");
  EXPECT_EQ(filter->Parent(), source->Parent());
  TMenuItem* exit = print->Parent()->Find("E&xit");
  ASSERT_NE(exit, nullptr);
  form->Show();
  exit->Click();
  EXPECT_FALSE(form->Visible());

  // Enter opens the source and is used up; other keys pass.
  auto* grid = AddBrowseGrid(form, nullptr);
  int opened = 0;
  OpenSourceFromGrid(grid, [&](TObject*) { ++opened; });
  char key = '\r';
  grid->OnKeyPress(grid, key);
  EXPECT_EQ(key, 0);
  key = 'a';
  grid->OnKeyPress(grid, key);
  EXPECT_EQ(key, 'a');
  grid->OnDblClick(grid);
  EXPECT_EQ(opened, 2);

  // The question offers the name; the export's extension is added when
  // none is given; Cancel gives nothing.
  dialogs_.AnswerFile(false);
  EXPECT_EQ(AskExportFile("SalesHistory"), "");
  dialogs_.AnswerFile(true, "/tmp/out");
  EXPECT_EQ(AskExportFile("SalesHistory"), "/tmp/out.xls");
  dialogs_.AnswerFile(true, "/tmp/out.csv");
  EXPECT_EQ(AskExportFile("SalesHistory"), "/tmp/out.csv");
  delete form;
}

}  // namespace
}  // namespace kt7
