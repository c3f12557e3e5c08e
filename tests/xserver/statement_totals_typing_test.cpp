// Total headings typed through a real X server at 11 ms a key into the list
// of the financial statement editor's totals grid, the one grid besides the
// job's task lines whose cell takes a name from a list: headings of one to
// three words, each the start of another, typed whole (in any case) and
// ended with Tab or Return, are the total stored for the line.
#include <QApplication>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../app/ledger/ledger_reports_fixture.h"
#include "app/ledger/fstmt_editor.h"
#include "platform/data/field.h"
#include "platform/ui/db_grid.h"
#include "x_typing.h"

namespace kt7 {
namespace {

class XStatementTotalsTyping : public OnX<ledgertest::LedgerReportsTest> {
 protected:
  void TearDown() override {
    if (!IsSkipped()) {
      for (int i = Application->FormCount() - 1; i >= 0; --i)
        if (dynamic_cast<TfrmFinancialStmt*>(Application->Forms(i))) delete Application->Forms(i);
      delete Application->FindForm("frmGLAccountSearch");
    }
    OnX::TearDown();
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }
};

TEST_F(XStatementTotalsTyping, EveryHeadingTypedIsTheTotalStored) {
  // An income statement made by the editor, its total lines then renamed
  // so that each heading starts another.
  int32_t id = 0;
  {
    Application->ProcessMessages();
    auto* e = CreateForm<TfrmFinancialStmt>(Application);
    e->NewStatement();
    e->OnChooseLayout = [](const std::string&) { return TFStmtKind::IncomeStatement; };
    e->btnAutoCreateClick(nullptr);
    id = e->tblFStmt->FieldByName("StmtID")->AsInteger();
    e->btnOKClick(nullptr);
  }
  const char* headings[] = {"Net", "Net Income", "Net Income Total"};
  std::map<std::string, int> seq_of;
  int detail = 0;
  {
    TMOVARITable* lines = Table("FStmtLin");
    lines->Open();
    size_t renamed = 0;
    for (lines->First(); !lines->Eof(); lines->Next()) {
      if (lines->FieldByName("StmtID")->AsInteger() != id) continue;
      const std::string type = lines->FieldByName("LineType")->AsString();
      if (type.rfind("Total", 0) == 0 && renamed < std::size(headings)) {
        lines->Edit();
        lines->FieldByName("LineHeading")->SetAsString(headings[renamed]);
        lines->Post();
        seq_of[headings[renamed++]] = lines->FieldByName("Seq")->AsInteger();
      } else if (type.rfind("Detail", 0) == 0 && detail == 0) {
        detail = lines->FieldByName("Seq")->AsInteger();
      }
    }
    lines->Close();
    ASSERT_EQ(renamed, std::size(headings)) << "total lines in the statement made";
    ASSERT_NE(detail, 0);
  }
  const struct {
    const char* typed;
    const char* end;
    const char* heading;  // the total it names
  } cases[] = {{"Net Income", "Tab", "Net Income"},
               {"Net", "Return", "Net"},
               {"Net Income Total", "Tab", "Net Income Total"},
               {"net income", "Return", "Net Income"}};
  // The line's links, as stored.
  auto stored_links = [&] {
    std::vector<int> stored;
    TMOVARITable* links = Table("FStmtLTo");
    links->Open();
    for (links->First(); !links->Eof(); links->Next())
      if (links->FieldByName("StmtID")->AsInteger() == id &&
          links->FieldByName("Seq")->AsInteger() == detail)
        stored.push_back(links->FieldByName("TotalLineSeq")->AsInteger());
    links->Close();
    return stored;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " " + c.end);
    // The line linked to one total, another than the one typed.
    {
      TMOVARITable* links = Table("FStmtLTo");
      links->Open();
      for (links->First(); !links->Eof();) {
        if (links->FieldByName("StmtID")->AsInteger() == id &&
            links->FieldByName("Seq")->AsInteger() == detail)
          links->Delete();
        else
          links->Next();
      }
      const int other =
          seq_of[c.heading] == seq_of["Net"] ? seq_of["Net Income Total"] : seq_of["Net"];
      links->Append();
      links->FieldByName("StmtID")->SetAsInteger(id);
      links->FieldByName("Seq")->SetAsInteger(detail);
      links->FieldByName("TotalLineSeq")->SetAsInteger(other);
      links->Post();
      links->Close();
    }
    Application->ProcessMessages();
    auto* e = CreateForm<TfrmFinancialStmt>(Application);
    e->EditStatement(id);
    e->Show();
    ASSERT_TRUE(xtest::FocusWindow(e));
    ASSERT_TRUE(e->tblFStmtLin->Locate("Seq", Variant(detail), {}));
    e->pgcProperties->SetActivePage(e->tabTotals);
    e->FocusControl(e->grdTotals);
    xtest::Run(50);
    // Typed over the line's link.
    // The cell holds a line's number shown as its heading: a heading is
    // chosen from the list Alt+Down drops, by typing it there.
    xtest::Keys("alt+Down");
    xtest::Type(c.typed, c.end);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QWidget* list = e->grdTotals->PickListWidget();
    EXPECT_TRUE(list == nullptr || !list->isVisible()) << "the list left open";
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    e->btnOKClick(nullptr);
    xtest::Run(50);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    dialogs_.ClearLog();
    EXPECT_EQ(stored_links(), std::vector<int>{seq_of[c.heading]});
    if (TForm* left = Application->FindForm(e->Name()); left == e) delete e;
    xtest::Run(20);
  }
}

}  // namespace
}  // namespace kt7
