// A stored document opened in its editor on the sample company, a line other
// than the first picked with the arrow keys and changed through the X
// server at 11 ms a key: by typing into its first cell, by a number typed
// into its look-up cell and taken with Return, by Delete in that cell and
// by Ctrl+Del. The change lands on the line picked: the editor stands on
// it, and what is saved or deleted in the table is that line's, the first
// line as it was.
#include <QApplication>
#include <QPointer>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../app/sampledata/every_window.h"
#include "../app/sampledata/sample_start_support.h"
#include "../app/shell/shell_window_support.h"
#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common/jv_posting.h"
#include "app/inventory/receipt_editor.h"
#include "app/ledger/jv_window.h"
#include "app/payables/ap_invoice_window.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "engine/access/components/movari_engine.h"
#include "engine/access/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"
#include "x_program.h"
#include "x_typing.h"

namespace kt7 {
namespace {

// A kind of document with lines keyed by the document and "Seq", and how
// its editor is opened on one.
struct TDocumentKind {
  const char* name;
  const char* header;  // table of the documents
  const char* key;     // their identifier, the lines' first key field
  const char* lines;   // table of the lines
  // Fields of the copy made from a sample document: a number of its own,
  // not posted, on its own identifier.
  std::function<void(TDataSet& copy, int32_t id)> make_own;
  // Whether a sample document may be copied (a voucher typed in the ledger).
  std::function<bool(TDataSet& header)> copyable;
  std::function<TForm*(int32_t id)> open;
  const char* picked_field;  // the line's field chosen by number in column 1
  const char* pick_table;    // the rows chosen from, their key and number
  const char* pick_key;
  const char* pick_number;
  const char* first_field;  // the number typed into column 0
};

TMOVARITable* CompanyRows(const std::string& name) {
  return NewCompanyTable(nullptr, name, kCompanySessionName, kCompanyDatabaseName);
}

// A stored copy of a sample document of `kind` with at least three lines,
// not posted, under an identifier of its own; 0 when the sample has none.
int32_t StoredDocument(const TDocumentKind& kind) {
  std::unique_ptr<TMOVARITable> header(CompanyRows(kind.header));
  std::unique_ptr<TMOVARITable> lines(CompanyRows(kind.lines));
  header->Open();
  lines->Open();
  int32_t source = 0, highest = 0;
  for (header->First(); !header->Eof(); header->Next()) {
    const int32_t id = header->FieldByName(kind.key)->AsInteger();
    highest = std::max(highest, id);
    if (source != 0 || (kind.copyable && !kind.copyable(*header))) continue;
    lines->SetRange({id}, {id});
    if (lines->RecordCount() >= 3) source = id;
    lines->CancelRange();
  }
  if (source == 0) return 0;
  const int32_t id = highest + 1;
  EXPECT_TRUE(header->Locate(kind.key, Variant(source), {}));
  std::map<std::string, Variant> values;
  for (TField* f : header->Fields().List())
    if (f->FieldKind() == TFieldKind::fkData) values[f->FieldName()] = f->Value();
  header->Append();
  for (const auto& [name, value] : values) header->FieldByName(name)->SetValue(value);
  header->FieldByName(kind.key)->SetAsInteger(id);
  if (TField* posted = header->FindField("Posted")) posted->SetAsBoolean(false);
  kind.make_own(*header, id);
  header->Post();
  std::vector<std::map<std::string, Variant>> copied;
  lines->SetRange({source}, {source});
  for (lines->First(); !lines->Eof(); lines->Next()) {
    auto& line = copied.emplace_back();
    for (TField* f : lines->Fields().List())
      if (f->FieldKind() == TFieldKind::fkData) line[f->FieldName()] = f->Value();
  }
  lines->CancelRange();
  for (const auto& line : copied) {
    lines->Append();
    for (const auto& [name, value] : line) lines->FieldByName(name)->SetValue(value);
    lines->FieldByName(kind.key)->SetAsInteger(id);
    lines->Post();
  }
  return id;
}

// The stored lines of document `id`: each line's `field` by its Seq.
std::map<int, Variant> StoredLines(const TDocumentKind& kind, int32_t id, const char* field) {
  std::unique_ptr<TMOVARITable> lines(CompanyRows(kind.lines));
  lines->Open();
  lines->SetRange({id}, {id});
  std::map<int, Variant> stored;
  for (lines->First(); !lines->Eof(); lines->Next())
    stored[lines->FieldByName("Seq")->AsInteger()] = lines->FieldByName(field)->Value();
  return stored;
}

// A row of the pick table that no line of document `id` names but some
// line of another does (so the editor takes it): its key and number.
std::pair<int32_t, std::string> OtherPick(const TDocumentKind& kind, int32_t id) {
  std::set<int32_t> used;
  for (const auto& [seq, value] : StoredLines(kind, id, kind.picked_field))
    if (!value.IsNull()) used.insert(value.AsInteger());
  std::unique_ptr<TMOVARITable> lines(CompanyRows(kind.lines));
  std::unique_ptr<TMOVARITable> rows(CompanyRows(kind.pick_table));
  lines->Open();
  rows->Open();
  for (lines->First(); !lines->Eof(); lines->Next()) {
    const TField* f = lines->FieldByName(kind.picked_field);
    if (f->IsNull() || used.count(f->AsInteger())) continue;
    if (!rows->Locate(kind.pick_key, f->Value(), {})) continue;
    const std::string number = rows->FieldByName(kind.pick_number)->AsString();
    // Only digits are typed; a number another extends is fine.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    return {f->AsInteger(), number};
  }
  for (rows->First(); !rows->Eof(); rows->Next()) {
    const int32_t key = rows->FieldByName(kind.pick_key)->AsInteger();
    const std::string number = rows->FieldByName(kind.pick_number)->AsString();
    if (used.count(key) || number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos)
      continue;
    return {key, number};
  }
  return {0, ""};
}

// The voucher posted: the ledger holds each stored line's amount on the
// line's account, the picked account the changed line's amount.
void ExpectVoucherPosted(const TDocumentKind& kind, int32_t id, int changed_seq, int32_t pick) {
  TJVPostingRun run;
  run.LockTables([](const std::string&) { return false; });
  run.Post();
  std::map<int32_t, int64_t> lines, posted;
  const std::map<int, Variant> accounts = StoredLines(kind, id, "GLAccountID");
  const std::map<int, Variant> amounts = StoredLines(kind, id, "GLAmount");
  for (const auto& [seq, account] : accounts)
    lines[account.AsInteger()] += amounts.at(seq).AsCurrency().value;
  std::unique_ptr<TMOVARITable> hist(CompanyRows("GLHist"));
  hist->Open();
  for (hist->First(); !hist->Eof(); hist->Next())
    if (hist->FieldByName("JVID")->AsInteger() == id)
      posted[hist->FieldByName("GLAccountID")->AsInteger()] +=
          hist->FieldByName("Amount")->AsCurrency().value;
  EXPECT_EQ(posted, lines) << "posted by account";
  EXPECT_EQ(posted[pick], amounts.at(changed_seq).AsCurrency().value) << "the picked account";
}

class XLineChanges : public OnX<shelltest::ShellWindowTest> {
 protected:
  void TearDown() override {
    if (!IsSkipped()) FreeEngineComponent();
    OnX::TearDown();
  }

  void OnSample(const std::function<void(TfrmKT7*)>& body) {
    FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
    FixedSampleCountry country("United States");
    testsupport::RegisterEveryWindow();
    InstallSampleDataHook();
    testsupport::MakeSampleAtWelcome();
    xtest::RunOnMainWindow(200, body);
    shelltest::RestartMessageLoop();
  }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }
};

const TDocumentKind kKinds[] = {
    {"journal voucher", "JV", "JVID", "JVDet",
     [](TDataSet& d, int32_t id) {
       d.FieldByName("JVNumber")->SetAsInteger(9000 + id);
       d.FieldByName("AutoReverse")->SetAsBoolean(false);
     },
     [](TDataSet& d) { return d.FieldByName("Source")->AsString() == "GL"; },
     [](int32_t id) -> TForm* {
       auto* e = CreateForm<TfrmJV>(Application);
       EXPECT_TRUE(e->OpenVoucher(id));
       return e;
     },
     "GLAccountID", "GLAccnt", "GLAccountID", "GLAccount", "GLAmount"},
    {"payable invoice",
     "APInv",
     "APInvoiceID",
     "APInvDet",
     [](TDataSet& d, int32_t id) {
       d.FieldByName("InvoiceNo")->SetAsString("X" + std::to_string(id));
     },
     {},
     [](int32_t id) -> TForm* {
       auto* e = CreateForm<TfrmAPInvoice>(Application);
       EXPECT_TRUE(e->OpenInvoice(id));
       return e;
     },
     "GLAccountID",
     "GLAccnt",
     "GLAccountID",
     "GLAccount",
     "GLAmount"},
    {"receivable invoice",
     "ARInv",
     "ARInvoiceID",
     "ARInvDet",
     [](TDataSet& d, int32_t id) {
       d.FieldByName("InvoiceNo")->SetAsString("X" + std::to_string(id));
       if (TField* printed = d.FindField("Printed")) printed->SetAsBoolean(false);
     },
     {},
     [](int32_t id) -> TForm* {
       auto* e = CreateForm<TfrmARInvoice>(Application);
       EXPECT_TRUE(e->OpenInvoice(id));
       return e;
     },
     "ItemID",
     "Item",
     "ItemID",
     "ItemNo",
     "Quantity"},
    {"stock receipt",
     "IReceipt",
     "ReceiptID",
     "IRecDet",
     [](TDataSet& d, int32_t id) {
       d.FieldByName("ReceiptNo")->SetAsString("X" + std::to_string(id));
     },
     {},
     [](int32_t id) -> TForm* {
       auto* e = CreateForm<TfrmInvReceipt>(Application);
       EXPECT_TRUE(e->OpenReceipt(id));
       return e;
     },
     "ItemID",
     "Item",
     "ItemID",
     "ItemNo",
     "QtyReceived"},
    {"stock adjustment",
     "IAdjust",
     "AdjustmentID",
     "IAdjDet",
     [](TDataSet&, int32_t) {},
     {},
     [](int32_t id) -> TForm* {
       auto* e = CreateForm<TfrmInvAdjustment>(Application);
       EXPECT_TRUE(e->OpenDocument(id));
       return e;
     },
     "ItemID",
     "Item",
     "ItemID",
     "ItemNo",
     nullptr},
};

// The editor's button captioned `caption` ("OK", "Cancel").
TButton* ButtonOf(TForm* e, const std::string& caption) {
  for (int i = 0; i < e->ComponentCount(); ++i) {
    auto* button = dynamic_cast<TButton*>(e->Components(i));
    if (button == nullptr) continue;
    std::string text = button->Caption();
    std::erase(text, '&');
    if (text == caption) return button;
  }
  return nullptr;
}

// The editor's grid of lines (its one data grid).
TDBGrid* GridOf(TForm* e) {
  for (int i = 0; i < e->ComponentCount(); ++i)
    if (auto* grid = dynamic_cast<TDBGrid*>(e->Components(i))) return grid;
  return nullptr;
}

// The editor on document `id`, its grid focused on the line `seq` as a
// user reaches it: the first line, then Down until it.
TForm* OpenOnLine(const TDocumentKind& kind, int32_t id, int down) {
  TForm* e = kind.open(id);
  e->Show();
  EXPECT_TRUE(xtest::FocusWindow(e));
  TDBGrid* grid = GridOf(e);
  e->FocusControl(grid);
  grid->SetSelectedIndex(0);
  xtest::Run(50);
  std::string keys;
  for (int i = 0; i < down; ++i) keys += " Down";
  xtest::Keys(keys);
  return e;
}

void CloseEditor(TForm* e) {
  QPointer<QWidget> w = e->Widget();
  if (TButton* cancel = ButtonOf(e, "Cancel")) cancel->Click();
  xtest::Run(50);
  if (w != nullptr && Application->FindForm(e->Name()) == e) delete e;
  xtest::Run(20);
}

TEST_F(XLineChanges, EveryChangeLandsOnTheLinePicked) {
  OnSample([&](TfrmKT7*) {
    for (const TDocumentKind& kind : kKinds) {
      SCOPED_TRACE(kind.name);
      // A number typed into the look-up cell of the third line and taken
      // with Return, then OK: the third line stored with it.
      {
        const int32_t id = StoredDocument(kind);
        ASSERT_NE(id, 0) << "the sample has no " << kind.name << " with three lines";
        const std::map<int, Variant> before = StoredLines(kind, id, kind.picked_field);
        const int first = before.begin()->first, third = std::next(before.begin(), 2)->first;
        const auto [pick, number] = OtherPick(kind, id);
        ASSERT_NE(pick, 0);
        SCOPED_TRACE("look-up " + number);
        TForm* e = OpenOnLine(kind, id, 2);
        TDataSet* lines = GridOf(e)->DataSource()->DataSet();
        EXPECT_EQ(lines->FieldByName("Seq")->AsInteger(), third) << "the line picked";
        GridOf(e)->SetSelectedIndex(1);
        xtest::Run(50);
        xtest::Type(number, "Return");
        EXPECT_EQ(lines->FieldByName("Seq")->AsInteger(), third) << "the line changed";
        EXPECT_EQ(lines->FieldByName(kind.picked_field)->AsInteger(), pick);
        dialogs_.ClearLog();  // an invoice in another currency asks about the price
        TButton* ok = ButtonOf(e, "OK");
        ASSERT_NE(ok, nullptr);
        xtest::ClickOn(ok->Widget());
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
        const std::map<int, Variant> after = StoredLines(kind, id, kind.picked_field);
        EXPECT_EQ(after.at(first), before.at(first)) << "the first line";
        EXPECT_EQ(after.at(third), Variant(pick)) << "the third line";
        if (std::string(kind.header) == "JV") ExpectVoucherPosted(kind, id, third, pick);
        dialogs_.ClearLog();
        if (Application->FindForm(e->Name()) == e) CloseEditor(e);
      }
      // A digit typed into the first cell of the second line: the editor
      // stands on the second line with it.
      if (kind.first_field != nullptr) {
        const int32_t id = StoredDocument(kind);
        const std::map<int, Variant> before = StoredLines(kind, id, kind.first_field);
        const int second = std::next(before.begin())->first;
        TForm* e = OpenOnLine(kind, id, 1);
        TDataSet* lines = GridOf(e)->DataSource()->DataSet();
        xtest::Type("7", "Tab");
        EXPECT_EQ(lines->FieldByName("Seq")->AsInteger(), second) << "typed";
        EXPECT_EQ(lines->FieldByName(kind.first_field)->AsFloat(), 7.0) << "typed";
        dialogs_.ClearLog();
        xtest::Keys("Escape");
        CloseEditor(e);
        EXPECT_EQ(StoredLines(kind, id, kind.first_field), before) << "typed, then cancelled";
      }
      // Delete in the look-up cell of the second line clears that line's.
      {
        const int32_t id = StoredDocument(kind);
        const std::map<int, Variant> before = StoredLines(kind, id, kind.picked_field);
        const int second = std::next(before.begin())->first;
        TForm* e = OpenOnLine(kind, id, 1);
        TDataSet* lines = GridOf(e)->DataSource()->DataSet();
        GridOf(e)->SetSelectedIndex(1);
        xtest::Run(50);
        xtest::Keys("Delete");
        EXPECT_EQ(lines->FieldByName("Seq")->AsInteger(), second) << "Delete";
        dialogs_.ClearLog();
        CloseEditor(e);
        EXPECT_EQ(StoredLines(kind, id, kind.picked_field), before) << "Delete, then cancelled";
      }
      // Ctrl+Del on the third line, answered OK: the third line goes, the
      // first stays.
      {
        const int32_t id = StoredDocument(kind);
        const std::map<int, Variant> before = StoredLines(kind, id, kind.picked_field);
        const int first = before.begin()->first, third = std::next(before.begin(), 2)->first;
        TForm* e = OpenOnLine(kind, id, 2);
        dialogs_.AnswerMessage(mrOk);
        xtest::Keys("ctrl+Delete");
        const std::map<int, Variant> after = StoredLines(kind, id, kind.picked_field);
        EXPECT_EQ(after.count(third), 0u) << "Ctrl+Del: the third line";
        EXPECT_EQ(after.count(first), 1u) << "Ctrl+Del: the first line";
        dialogs_.ClearLog();
        CloseEditor(e);
        EXPECT_EQ(StoredLines(kind, id, kind.picked_field), before) << "Ctrl+Del, then cancelled";
        dialogs_.ClearLog();
      }
      // The grid's pop-up Delete on the second line, answered OK.
      {
        const int32_t id = StoredDocument(kind);
        const std::map<int, Variant> before = StoredLines(kind, id, kind.picked_field);
        const int first = before.begin()->first, second = std::next(before.begin())->first;
        TForm* e = OpenOnLine(kind, id, 1);
        TPopupMenu* popup = GridOf(e)->PopupMenu();
        ASSERT_NE(popup, nullptr);
        TMenuItem* remove = nullptr;
        for (int i = 0; i < popup->Items()->Count(); ++i)
          if (popup->Items()->Items(i)->Caption() == "Delete") remove = popup->Items()->Items(i);
        ASSERT_NE(remove, nullptr);
        dialogs_.AnswerMessage(mrOk);
        remove->Click();
        xtest::Run(50);
        const std::map<int, Variant> after = StoredLines(kind, id, kind.picked_field);
        EXPECT_EQ(after.count(second), 0u) << "pop-up: the second line";
        EXPECT_EQ(after.count(first), 1u) << "pop-up: the first line";
        dialogs_.ClearLog();
        CloseEditor(e);
        EXPECT_EQ(StoredLines(kind, id, kind.picked_field), before) << "pop-up, then cancelled";
        dialogs_.ClearLog();
      }
    }
  });
}

}  // namespace
}  // namespace kt7
