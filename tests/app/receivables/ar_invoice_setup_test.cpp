/*
 * Drives the invoice print setup window and checks what it leaves in the Company and Logo tables.
 * Loading and clearing change only the picture in the window, and OK writes it to the table, so
 * the test reopens the window after each close to see what was kept.
 */
#include "app/receivables/ar_invoice_setup.h"

#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <sstream>

#include "ar_invoice_fixture.h"

namespace kt7::artest {
namespace {

class ARInvoiceSetupTest : public ARInvoiceTest {
 protected:
  // Binary mode keeps line-end translation out of the comparison with the stored logo.
  std::string Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // A missing row and an empty logo both come back as an empty string.
  std::string Logo() {
    auto rows = Rows("Logo");
    return rows.empty() ? std::string() : rows[0]["Logo"];
  }
};

TEST_F(ARInvoiceSetupTest, SettingsGoToTheCompanyRowAndTheLogoReadsBackAsLoaded) {
  const std::string bmp = Folder("logo.bmp");
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(0x336699);
  ASSERT_TRUE(image.save(QString::fromStdString(bmp), "BMP"));
  // A text file with a bitmap's extension: loading has to judge the content and not the name.
  const std::string text = Folder("notes.bmp");
  std::ofstream(text) << "not a picture";

  auto* setup = CreateForm<TfrmARInvoiceSetup>(Application);
  EXPECT_EQ(setup->Caption(), "Invoice Print Setup");
  setup->rgStyle->SetItemIndex(1);
  setup->editCopies->SetText("3");
  setup->editMessage->SetText("Thank you for your business");
  dialogs_.AnswerFile(true, text);
  try {
    setup->btnLoadClick(setup);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "'" + text + "' is not a valid bitmap");
  }
  // The refused file must leave no picture behind.
  EXPECT_TRUE(setup->imgLogo->Empty());
  dialogs_.AnswerFile(true, bmp);
  setup->btnLoadClick(setup);
  EXPECT_EQ(setup->imgLogo->PictureWidth(), 6);
  setup->btnOKClick(setup);
  EXPECT_EQ(setup->ModalResult(), mrOk);
  delete setup;
  auto company = Rows("Company")[0];
  EXPECT_EQ(company["ARInvoiceStyle"], "1");
  EXPECT_EQ(company["ARInvoiceCopies"], "3");
  EXPECT_EQ(company["ARInvoiceMessage"], "Thank you for your business");
  // The stored logo equals the file byte for byte, so it is kept as loaded and not encoded again.
  EXPECT_EQ(Logo(), Bytes(bmp));

  // The kept logo shows when the window opens; Cancel keeps it; Clear with
  // OK empties it.
  setup = CreateForm<TfrmARInvoiceSetup>(Application);
  EXPECT_EQ(setup->imgLogo->PictureHeight(), 4);
  EXPECT_TRUE(setup->imgLogo->Stretch());
  setup->btnClearClick(setup);
  EXPECT_TRUE(setup->imgLogo->Empty());
  // The picture is already cleared in the window, but without OK the stored logo must stay.
  setup->btnCancelClick(setup);
  delete setup;
  EXPECT_EQ(Logo(), Bytes(bmp));
  setup = CreateForm<TfrmARInvoiceSetup>(Application);
  EXPECT_EQ(setup->rgStyle->ItemIndex(), 1);
  EXPECT_EQ(setup->editCopies->Text(), "3");
  setup->btnClearClick(setup);
  setup->btnOKClick(setup);
  delete setup;
  EXPECT_EQ(Logo(), "");
}

}  // namespace
}  // namespace kt7::artest
