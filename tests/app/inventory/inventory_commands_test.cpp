/*
 * Checks how the inventory lists are reached from the main window and how their printouts choose
 * paper and printer. A list's command works only once its window class is registered and the
 * modules are enabled again after that. Registration, the help hook and the printer settings are
 * shared by the whole program, so what a test sets there lasts until it is undone.
 */
#include "app/inventory/inventory_commands.h"

#include <cstdio>

#include "app/inventory/inventory_reports.h"
#include "app/inventory/item_types.h"
#include "app/inventory/warehouses.h"
#include "app/shell/window_registry.h"
#include "inventory_fixture.h"
#include "pdf_text.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"

namespace kt7 {
namespace {

class InventoryCommandsTest : public inventorytest::InventoryTest {
 protected:
  // The tests use main_, so the fixture has to create the main window.
  bool WithMainWindow() const override { return true; }
  void TearDown() override {
    UnregisterWindowClass(kItemTypesWindow);
    UnregisterWindowClass(kWarehousesWindow);
    // The hook set in the first test refers to a vector local to that test, so it must not stay in
    // place.
    Application->OnHelp = nullptr;
    InventoryTest::TearDown();
  }
};

TEST_F(InventoryCommandsTest, MainCommandsOpenTheRegisteredListsWithTheirHelp) {
  main_->EnableModules(true);
  // Enabling the modules does nothing for a command whose window class is not registered. The
  // commands are looked at again only on the next EnableModules call.
  EXPECT_FALSE(main_->mnuItemTypes->Enabled());
  RegisterInventoryWindows();
  main_->EnableModules(true);
  ASSERT_TRUE(main_->mnuItemTypes->Enabled());
  ASSERT_TRUE(main_->mnuWarehouses->Enabled());

  std::vector<int> contexts;
  Application->OnHelp = [&](int context) { contexts.push_back(context); };
  main_->mnuItemTypes->Click();
  auto* types = dynamic_cast<TfrmItemTypes*>(Application->FindForm("frmItemTypes"));
  ASSERT_NE(types, nullptr);
  EXPECT_TRUE(types->Visible());
  types->mnuListHelp->Click();
  main_->mnuWarehouses->Click();
  auto* warehouses = dynamic_cast<TfrmWarehouses*>(Application->FindForm("frmWarehouses"));
  ASSERT_NE(warehouses, nullptr);
  warehouses->mnuListHelp->Click();
  // Each list passes its own help number, in the order the two help items were clicked.
  EXPECT_EQ(contexts, (std::vector<int>{760, 770}));

  // Closed lists are hidden and found again.
  types->Close();
  main_->mnuItemTypes->Click();
  // The same pointer shows that closing only hid the window and that the command showed it again
  // without creating a second one.
  EXPECT_EQ(Application->FindForm("frmItemTypes"), types);
  EXPECT_TRUE(types->Visible());
}

TEST_F(InventoryCommandsTest, PrintoutsTakeA4WhenTheStartUpPrinterUsedIt) {
  main_->UseA4Paper = true;
  // The paper size is settled when the report is created, so the flag has to be set before that.
  EXPECT_EQ(TrptItemTypes(nullptr).Page.PaperSize, TPaperSize::A4);
  EXPECT_EQ(TrptWarehouses(nullptr).Page.PaperSize, TPaperSize::A4);
  main_->UseA4Paper = false;
  EXPECT_EQ(TrptItemTypes(nullptr).Page.PaperSize, TPaperSize::Letter);
}

TEST_F(InventoryCommandsTest, WithoutASystemPrinterTheListPrintsToThePdfPrinter) {
  // An empty list stands for a system without printers, which makes the report go to the PDF
  // printer and its folder.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  Printers().SetPdfFolder(Folder("pdf"));
  TMOVARITable* types = Open("ItemType");
  AppendRow(types, {{"ItemTypeID", 1}, {"TypeName", "Parts"}});
  TrptItemTypes report(nullptr);
  report.Print();
  // Read the job before the folder is reset below.
  const std::string text = testsupport::PdfText(Printers().LastPdfJob());
  Printers().SetPdfFolder({});
  // Looks for pieces of the text and not the whole, since the printing time changes with each run.
  for (const char* part : {"Item Types", "Name", "Parts", "Page 1", "Printed at"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

}  // namespace
}  // namespace kt7
