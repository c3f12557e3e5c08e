// The voucher editor on a company opened by the main window: it reads the
// main window's company row, so the maintenance runs that need the company
// to themselves see an open voucher as a window to close.
#include <memory>

#include "../shell/open_company_support.h"
#include "app/ledger/jv_window.h"
#include "app/shell/pack.h"

namespace kt7 {
namespace {

class JVEditorOnOpenCompanyTest : public shelltest::OpenCompanyTest {
 protected:
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }
};

TEST_F(JVEditorOnOpenCompanyTest, PackAsksForTheOpenVoucherToBeClosed) {
  auto* e = CreateForm<TfrmJV>(Application);
  e->NewVoucher();
  e->Show();
  EXPECT_EQ(e->tblCompany, main_->tblCompany) << "the main window's company row";
  std::unique_ptr<TfrmPack> pack(CreateForm<TfrmPack>(nullptr, main_.get()));
  dialogs_.ClearLog();
  uitest::RunModal(pack.get(), [&] { uitest::Click(pack->btnOK); });
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"All forms must be closed before running this option"});
  EXPECT_TRUE(main_->tblCompany->Active());
  pack.reset();
  // Closed, the voucher editor leaves the company to the pack.
  const std::string name = e->Name();
  e->btnCancelClick(nullptr);
  Application->ProcessMessages();
  if (Application->FindForm(name) == e) e->Release();
  Application->ProcessMessages();
  dialogs_.ClearLog();
  pack.reset(CreateForm<TfrmPack>(nullptr, main_.get()));
  uitest::RunModal(pack.get(), [&] { uitest::Click(pack->btnOK); });
  for (const std::string& text : MessageTexts()) {
    EXPECT_NE(text, "All forms must be closed before running this option");
    EXPECT_NE(text, "No one else can be using KT7");
  }
}

}  // namespace
}  // namespace kt7
