// A stored document opened in its editor on the sample company, a line other
// than the first picked with the arrow keys or a click and changed through
// the X server at 11 ms a key: by typing into its first cell (for a cheque
// or payment, its amount paid), by a number typed into its look-up cell or
// picked from the invoice cell's list, by Delete in that cell, by Ctrl+Del
// and by Delete chosen from the pop-up menu a right-click opens. The change
// lands on the line picked: the editor stands on it, and what is saved or
// deleted in the table is that line's, the first line as it was; posted,
// the ledger and the invoices paid show what was stored.
#include <QApplication>
#include <QPointer>
#include <QTableView>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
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
#include "app/payables/ap_cheque_posting.h"
#include "app/payables/ap_cheque_run.h"
#include "app/payables/ap_cheque_window.h"
#include "app/payables/ap_invoice_window.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/receivables/ar_payment_lines.h"
#include "app/receivables/ar_payment_posting.h"
#include "app/receivables/ar_payment_window.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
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

// The editor `e` shown, its grid focused on the line a user reaches from
// the first with `down` presses of Down.
TForm* ShowOnLine(TForm* e, int down) {
  e->Show();
  EXPECT_TRUE(xtest::FocusWindow(e));
  TDBGrid* grid = GridOf(e);
  e->FocusControl(grid);
  grid->SetSelectedIndex(0);
  xtest::Run(50);
  std::string keys;
  for (int i = 0; i < down; ++i) keys += " Down";
  if (!keys.empty()) xtest::Keys(keys);
  return e;
}

TForm* OpenOnLine(const TDocumentKind& kind, int32_t id, int down) {
  return ShowOnLine(kind.open(id), down);
}

// The middle of the grid's cell at view row `row`, column `column` (the
// current cell when `row` is negative), in the coordinates of the view's
// viewport.
QPoint CellCentre(TDBGrid* grid, int row = -1, int column = 0) {
  QTableView* view = grid->View();
  const QModelIndex at = row < 0 ? view->currentIndex() : view->model()->index(row, column);
  EXPECT_TRUE(at.isValid()) << "no such cell";
  return view->visualRect(at).center();
}

// Delete chosen from the grid's pop-up menu, opened by a right-click over
// the current line and clicked, as a hand does.
bool PopUpDelete(TDBGrid* grid) {
  return xtest::ChooseFromPopUp(grid->View()->viewport(), CellCentre(grid), "Delete");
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
        xtest::ClickAt(ok->Widget()->mapToGlobal(ok->Widget()->rect().center()));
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
        dialogs_.AnswerMessage(mrOk);
        EXPECT_TRUE(PopUpDelete(GridOf(e))) << "no pop-up with Delete";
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

// A kind of payment: a header paying invoices of one vendor or customer,
// a line per invoice paid, the lines keyed by the invoice and kept in Seq
// order.
struct TPaymentKind {
  const char* name;
  const char* header;       // "APCheq"
  const char* key;          // "ChequeID"
  const char* lines;        // "APInvChq"
  const char* by_seq;       // the lines' index by payment and Seq
  const char* invoices;     // "APInv"
  const char* invoice_key;  // "APInvoiceID"
  const char* party;        // "VendorID"
  const char* parties;      // "Vendor"
  const char* date;         // the header's date field
  int payment_column;       // the grid's column of the amount paid
  int bank_sign;            // the bank's side of the posted voucher
  std::function<int32_t()> take_id;
  std::function<void(TDataSet& header, int32_t id)> make_own;
  std::function<TForm*(int32_t id)> open;
  // What a user does before OK once the lines changed (the payment's
  // amount is typed to match them).
  std::function<void(TForm* e)> before_ok;
  std::function<void()> post;
};

std::unique_ptr<TMOVARITable> PaymentLines(const TPaymentKind& kind) {
  std::unique_ptr<TMOVARITable> lines(CompanyRows(kind.lines));
  lines->SetIndexName(kind.by_seq);
  lines->Open();
  return lines;
}

// A stored line: the invoice it pays and the amount.
struct TPaidLine {
  int32_t invoice;
  int64_t amount;
  bool operator==(const TPaidLine&) const = default;
};

std::map<int, TPaidLine> StoredPayment(const TPaymentKind& kind, int32_t id) {
  std::unique_ptr<TMOVARITable> lines = PaymentLines(kind);
  lines->SetRange({id}, {id});
  std::map<int, TPaidLine> stored;
  for (lines->First(); !lines->Eof(); lines->Next())
    stored[lines->FieldByName("Seq")->AsInteger()] = {
        lines->FieldByName(kind.invoice_key)->AsInteger(),
        lines->FieldByName("PaymentAmount")->IsNull()
            ? 0
            : lines->FieldByName("PaymentAmount")->AsCurrency().value};
  return stored;
}

std::ostream& operator<<(std::ostream& out, const TPaidLine& line) {
  return out << "invoice " << line.invoice << " paid " << line.amount;
}

bool Digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// An unposted payment of three lines of 10.00, 20.00 and 30.00 paying
// three posted invoices of one vendor or customer, stored as its editor
// stores one, and a fourth invoice of theirs still owing, numbered in
// digits, for a line to be changed to. Invoices of the sample are copied
// (posted, owing in full) when the party has fewer than four.
struct TStoredPayment {
  bool stored = false;
  int32_t id = 0;  // the first payment of a company is 0
  int32_t spare = 0;
  std::string spare_no;
};

TStoredPayment StorePayment(const TPaymentKind& kind) {
  std::unique_ptr<TMOVARITable> invoices(CompanyRows(kind.invoices));
  std::unique_ptr<TMOVARITable> parties(CompanyRows(kind.parties));
  std::unique_ptr<TMOVARITable> banks(CompanyRows("Bank"));
  for (TMOVARITable* t : {invoices.get(), parties.get(), banks.get()}) t->Open();
  const Currency floor = Currency::FromInt(100);
  auto open = [&](TDataSet& d) {
    const TField* owing = d.FieldByName("Owing");
    return d.FieldByName("Posted")->AsBoolean() && !owing->IsNull() && owing->AsCurrency() > floor;
  };
  auto bank_of = [&](const Variant& party) -> Variant {
    const Variant currency = parties->Lookup(kind.party, party, "CurrencyID");
    return currency.IsClear() ? Variant() : banks->Lookup("CurrencyID", currency, "BankID");
  };
  std::map<int32_t, int> count;
  int32_t highest = 0;
  for (invoices->First(); !invoices->Eof(); invoices->Next()) {
    highest = std::max(highest, invoices->FieldByName(kind.invoice_key)->AsInteger());
    if (open(*invoices)) ++count[invoices->FieldByName(kind.party)->AsInteger()];
  }
  int32_t party = 0;
  for (const auto& [p, n] : count)
    if ((party == 0 || n > count[party]) && !bank_of(Variant(p)).IsClear()) party = p;
  EXPECT_NE(party, 0) << "no " << kind.name << " party with an open invoice";
  std::vector<std::pair<int32_t, std::string>> owed;  // key, number
  auto read_owed = [&] {
    owed.clear();
    for (invoices->First(); !invoices->Eof(); invoices->Next())
      if (invoices->FieldByName(kind.party)->AsInteger() == party && open(*invoices))
        owed.emplace_back(invoices->FieldByName(kind.invoice_key)->AsInteger(),
                          invoices->FieldByName("InvoiceNo")->AsString());
  };
  read_owed();
  if (owed.empty()) return {};
  while (owed.size() < 4 || std::none_of(owed.begin() + 3, owed.end(),
                                         [](const auto& o) { return Digits(o.second); })) {
    EXPECT_TRUE(invoices->Locate(kind.invoice_key, Variant(owed.front().first), {}));
    std::map<std::string, Variant> values;
    for (TField* f : invoices->Fields().List())
      if (f->FieldKind() == TFieldKind::fkData) values[f->FieldName()] = f->Value();
    invoices->Append();
    for (const auto& [name, value] : values) invoices->FieldByName(name)->SetValue(value);
    const int32_t copy = ++highest;
    invoices->FieldByName(kind.invoice_key)->SetAsInteger(copy);
    invoices->FieldByName("InvoiceNo")->SetAsString(std::to_string(70000 + copy));
    invoices->FieldByName("Owing")->SetValue(values.at("InvoiceAmount"));
    for (const char* paid : {"PaidAmount", "DiscountAmount", "DiscTakenAmount", "WriteOffAmount"})
      if (TField* f = invoices->FindField(paid)) f->Clear();
    invoices->Post();
    read_owed();
  }
  // The spare is the first owed after the three paid whose number is typed.
  TStoredPayment stored;
  for (size_t i = 3; i < owed.size() && stored.spare == 0; ++i)
    if (Digits(owed[i].second)) std::tie(stored.spare, stored.spare_no) = owed[i];

  std::unique_ptr<TMOVARITable> company(CompanyRows("Company"));
  company->Open();
  company->First();
  const int pp = company->FieldByName("DefaultPeriodPP")->AsInteger();
  const int yyyy = company->FieldByName("DefaultPeriodYYYY")->AsInteger();
  int year = 0, month = 0, day = 0;
  DecodeDate(ClockToday(), year, month, day);
  stored.id = kind.take_id();
  std::unique_ptr<TMOVARITable> header(CompanyRows(kind.header));
  header->Open();
  header->Append();
  header->FieldByName(kind.key)->SetAsInteger(stored.id);
  header->FieldByName(kind.party)->SetAsInteger(party);
  header->FieldByName("BankID")->SetValue(bank_of(Variant(party)));
  header->FieldByName("GLPeriod")->SetAsInteger(pp >= 1 ? pp : month);
  header->FieldByName("GLYear")->SetAsInteger(yyyy >= 1 ? yyyy : year);
  header->FieldByName(kind.date)->SetAsDateTime(ClockToday());
  header->FieldByName("ChequeAmount")->SetAsCurrency(Currency::FromInt(60));
  header->FieldByName("Posted")->SetAsBoolean(false);
  header->FieldByName("Reconciled")->SetAsBoolean(false);
  kind.make_own(*header, stored.id);
  header->Post();
  std::unique_ptr<TMOVARITable> lines = PaymentLines(kind);
  for (int seq = 1; seq <= 3; ++seq) {
    lines->Append();
    lines->FieldByName(kind.key)->SetAsInteger(stored.id);
    lines->FieldByName(kind.invoice_key)->SetAsInteger(owed[seq - 1].first);
    lines->FieldByName("Seq")->SetAsInteger(seq);
    lines->FieldByName("PaymentAmount")->SetAsCurrency(Currency::FromInt(10 * seq));
    lines->Post();
  }
  stored.stored = true;
  return stored;
}

// Removes a payment left unposted, so that a later posting run carries
// only the payment it checks.
void DropPayment(const TPaymentKind& kind, int32_t id) {
  std::unique_ptr<TMOVARITable> lines = PaymentLines(kind);
  lines->SetRange({id}, {id});
  while (!lines->IsEmpty()) {
    lines->First();
    lines->Delete();
  }
  std::unique_ptr<TMOVARITable> header(CompanyRows(kind.header));
  header->Open();
  if (header->Locate(kind.key, Variant(id), {})) header->Delete();
}

// What each invoice of the payment's party owes, by invoice.
std::map<int32_t, int64_t> Owed(const TPaymentKind& kind, int32_t id) {
  std::unique_ptr<TMOVARITable> header(CompanyRows(kind.header));
  std::unique_ptr<TMOVARITable> invoices(CompanyRows(kind.invoices));
  header->Open();
  invoices->Open();
  EXPECT_TRUE(header->Locate(kind.key, Variant(id), {}));
  const int32_t party = header->FieldByName(kind.party)->AsInteger();
  std::map<int32_t, int64_t> owed;
  for (invoices->First(); !invoices->Eof(); invoices->Next())
    if (invoices->FieldByName(kind.party)->AsInteger() == party)
      owed[invoices->FieldByName(kind.invoice_key)->AsInteger()] =
          invoices->FieldByName("Owing")->AsCurrency().value;
  return owed;
}

// The payment posted as stored: each invoice of its lines owes the line's
// amount less and no other invoice changes; its voucher, posted, moves the
// lines' total through the bank and back out of the party's control
// account.
void ExpectPaymentPosted(const TPaymentKind& kind, int32_t id) {
  const std::map<int, TPaidLine> lines = StoredPayment(kind, id);
  std::map<int32_t, int64_t> expected = Owed(kind, id);
  int64_t total = 0;
  for (const auto& [seq, line] : lines) {
    expected[line.invoice] -= line.amount;
    total += line.amount;
  }
  kind.post();
  EXPECT_EQ(Owed(kind, id), expected) << "owing by invoice once posted";
  std::unique_ptr<TMOVARITable> jv(CompanyRows("JV"));
  jv->Open();
  ASSERT_TRUE(jv->Locate(kind.key, Variant(id), {})) << "no voucher for the payment";
  const int32_t jvid = jv->FieldByName("JVID")->AsInteger();
  TJVPostingRun run;
  run.LockTables([](const std::string&) { return false; });
  run.Post();
  std::unique_ptr<TMOVARITable> header(CompanyRows(kind.header));
  std::unique_ptr<TMOVARITable> banks(CompanyRows("Bank"));
  header->Open();
  banks->Open();
  ASSERT_TRUE(header->Locate(kind.key, Variant(id), {}));
  const int32_t bank_account =
      banks->Lookup("BankID", header->FieldByName("BankID")->Value(), "BankGLAccountID")
          .AsInteger();
  std::map<int32_t, int64_t> posted;
  std::unique_ptr<TMOVARITable> hist(CompanyRows("GLHist"));
  hist->Open();
  for (hist->First(); !hist->Eof(); hist->Next())
    if (hist->FieldByName("JVID")->AsInteger() == jvid)
      posted[hist->FieldByName("GLAccountID")->AsInteger()] +=
          hist->FieldByName("Amount")->AsCurrency().value;
  EXPECT_EQ(posted.size(), 2u) << "the bank and the control account";
  EXPECT_EQ(posted[bank_account], kind.bank_sign * total) << "the bank";
  int64_t sum = 0;
  for (const auto& [account, amount] : posted) sum += amount;
  EXPECT_EQ(sum, 0) << "the voucher balances";
}

// Types `amount` (whole cents) as a user does, with its decimal point.
void TypeMoney(Currency amount, const std::string& end) {
  const int64_t cents = amount.value / (Currency::kScale / 100);
  const std::string text = std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) +
                           std::to_string(cents % 10);
  std::string script = "xdotool key --delay 11";
  for (const char c : text) script += c == '.' ? std::string(" period") : std::string(" ") + c;
  xtest::RunXdoScript(script + " " + end);
}

const TPaymentKind kPaymentKinds[] = {
    {"cheque", "APCheq", "ChequeID", "APInvChq", "ChequeIDSeq", "APInv", "APInvoiceID", "VendorID",
     "Vendor", "ChequeDate", 6, -1, [] { return TakeAPChequeID(); },
     [](TDataSet& d, int32_t id) {
       d.FieldByName("ChequeNo")->SetAsInteger(5000 + id);
       d.FieldByName("Void")->SetAsBoolean(false);
     },
     [](int32_t id) -> TForm* {
       auto* e = CreateForm<TfrmAPCheque>(Application);
       EXPECT_TRUE(e->OpenCheque(id));
       return e;
     },
     [](TForm*) {},
     [] {
       TAPChequePostingRun run;
       run.Begin([](const std::string&) { return false; });
       const TAPChequePostResult result = run.Post();
       EXPECT_EQ(result.Posted, 1);
       EXPECT_EQ(result.Refusals, std::vector<std::string>{});
     }},
    {"payment", "ARPmt", "PaymentID", "ARInvPmt", "PaymentIDSeq", "ARInv", "ARInvoiceID",
     "CustomerID", "Customer", "PaymentDate", kColPayment, 1, [] { return TakeNextPaymentID(); },
     [](TDataSet& d, int32_t id) {
       d.FieldByName("ChequeNo")->SetAsString(std::to_string(6000 + id));
     },
     [](int32_t id) -> TForm* {
       TfrmARPayment* e = NewARPaymentEditor();
       EXPECT_TRUE(e->OpenPayment(id));
       return e;
     },
     [](TForm* form) {
       // Leaving the grid stores the line; the amount is then typed to the
       // lines' total.
       QWidget* amount = dynamic_cast<TfrmARPayment*>(form)->editChequeAmount->Widget();
       xtest::ClickAt(amount->mapToGlobal(amount->rect().center()));
       xtest::Keys("ctrl+a");
       TypeMoney(dynamic_cast<TfrmARPayment*>(form)->LinesTotal(), "Tab");
     },
     [] {
       TARPaymentPostingRun run;
       run.LockTables([](const std::string&) { return false; });
       const TPaymentPostResult result = run.Post();
       EXPECT_EQ(result.Posted, 1);
       EXPECT_EQ(result.Refusals, std::vector<std::string>{});
     }},
};

// OK clicked: the editor stores the payment without a word and closes.
void ClickOK(TForm* e, const std::function<std::vector<std::string>()>& messages) {
  TButton* ok = ButtonOf(e, "OK");
  ASSERT_NE(ok, nullptr);
  // Each editor opens where the last one was: the pointer may be on OK.
  xtest::ClickAt(ok->Widget()->mapToGlobal(ok->Widget()->rect().center()));
  EXPECT_EQ(messages(), std::vector<std::string>{});
  EXPECT_EQ(Application->FindForm(e->Name()), nullptr) << "the editor closed";
}

TEST_F(XLineChanges, EveryPaymentLineChangeLandsOnTheLinePicked) {
  OnSample([&](TfrmKT7*) {
    const auto messages = [this] { return MessageTexts(); };
    for (const TPaymentKind& kind : kPaymentKinds) {
      SCOPED_TRACE(kind.name);
      // The amount paid typed on the second line, then OK: the second line
      // stored with it and posted so, the others as they were.
      {
        const TStoredPayment p = StorePayment(kind);
        ASSERT_TRUE(p.stored);
        std::map<int, TPaidLine> expected = StoredPayment(kind, p.id);
        TForm* e = ShowOnLine(kind.open(p.id), 1);
        TDataSet* lines = GridOf(e)->DataSource()->DataSet();
        GridOf(e)->SetSelectedIndex(kind.payment_column);
        xtest::Run(50);
        dialogs_.ClearLog();
        xtest::Type("45", "");
        EXPECT_EQ(lines->FieldByName("Seq")->AsInteger(), 2) << "typed";
        xtest::Keys("Return");
        kind.before_ok(e);
        ClickOK(e, messages);
        expected[2].amount = Currency::FromInt(45).value;
        EXPECT_EQ(StoredPayment(kind, p.id), expected) << "typed, then OK";
        ExpectPaymentPosted(kind, p.id);
        dialogs_.ClearLog();
      }
      // Another invoice picked from the invoice cell's list on the third
      // line: the third line pays it, and it is the invoice posted paid.
      {
        const TStoredPayment p = StorePayment(kind);
        ASSERT_TRUE(p.stored);
        ASSERT_NE(p.spare, 0);
        SCOPED_TRACE("picked " + p.spare_no);
        const std::map<int, TPaidLine> before = StoredPayment(kind, p.id);
        TForm* e = ShowOnLine(kind.open(p.id), 2);
        TDataSet* lines = GridOf(e)->DataSource()->DataSet();
        dialogs_.ClearLog();
        xtest::Keys("alt+Down");
        xtest::Type(p.spare_no, "Return");
        xtest::Keys("Return");
        EXPECT_EQ(lines->FieldByName("Seq")->AsInteger(), 3) << "picked";
        EXPECT_EQ(lines->FieldByName(kind.invoice_key)->AsInteger(), p.spare) << "picked";
        kind.before_ok(e);
        ClickOK(e, messages);
        const std::map<int, TPaidLine> after = StoredPayment(kind, p.id);
        EXPECT_EQ(after.at(1), before.at(1)) << "picked: the first line";
        EXPECT_EQ(after.at(2), before.at(2)) << "picked: the second line";
        EXPECT_EQ(after.at(3).invoice, p.spare) << "picked: the third line";
        ExpectPaymentPosted(kind, p.id);
        dialogs_.ClearLog();
      }
      // Delete in the invoice cell of the second line empties that line's,
      // then Cancel.
      {
        const TStoredPayment p = StorePayment(kind);
        const std::map<int, TPaidLine> before = StoredPayment(kind, p.id);
        TForm* e = ShowOnLine(kind.open(p.id), 1);
        TDataSet* lines = GridOf(e)->DataSource()->DataSet();
        xtest::Keys("Delete");
        EXPECT_EQ(lines->FieldByName("Seq")->AsInteger(), 2) << "Delete";
        dialogs_.ClearLog();
        CloseEditor(e);
        EXPECT_EQ(StoredPayment(kind, p.id), before) << "Delete, then cancelled";
        DropPayment(kind, p.id);
      }
      // Ctrl+Del on the third line, answered OK: the third line goes, the
      // first stays; Cancel puts it back.
      {
        const TStoredPayment p = StorePayment(kind);
        std::map<int, TPaidLine> before = StoredPayment(kind, p.id);
        TForm* e = ShowOnLine(kind.open(p.id), 2);
        dialogs_.AnswerMessage(mrOk);
        xtest::Keys("ctrl+Delete");
        std::map<int, TPaidLine> expected = before;
        expected.erase(3);
        EXPECT_EQ(StoredPayment(kind, p.id), expected) << "Ctrl+Del";
        dialogs_.ClearLog();
        CloseEditor(e);
        EXPECT_EQ(StoredPayment(kind, p.id), before) << "Ctrl+Del, then cancelled";
        dialogs_.ClearLog();
        DropPayment(kind, p.id);
      }
      // The second line picked by a click, Delete chosen from the pop-up
      // opened over it by a right-click, answered OK, then OK: the second
      // line's invoice is the one left owing once posted.
      {
        const TStoredPayment p = StorePayment(kind);
        std::map<int, TPaidLine> expected = StoredPayment(kind, p.id);
        TForm* e = ShowOnLine(kind.open(p.id), 0);
        TDBGrid* grid = GridOf(e);
        TDataSet* lines = grid->DataSource()->DataSet();
        xtest::ClickAt(grid->View()->viewport()->mapToGlobal(CellCentre(grid, 1, 0)));
        EXPECT_EQ(lines->FieldByName("Seq")->AsInteger(), 2) << "clicked";
        dialogs_.ClearLog();
        dialogs_.AnswerMessage(mrOk);
        EXPECT_TRUE(PopUpDelete(grid)) << "no pop-up with Delete";
        expected.erase(2);
        EXPECT_EQ(StoredPayment(kind, p.id), expected) << "pop-up";
        dialogs_.ClearLog();
        kind.before_ok(e);
        ClickOK(e, messages);
        EXPECT_EQ(StoredPayment(kind, p.id), expected) << "pop-up, then OK";
        ExpectPaymentPosted(kind, p.id);
        dialogs_.ClearLog();
      }
    }
  });
}

// Sets `field` of every line of document `id` to `value`, so that a cell
// reached from another line shows the very text it left.
void SetEveryLine(const TDocumentKind& kind, int32_t id, const char* field, int value) {
  std::unique_ptr<TMOVARITable> lines(CompanyRows(kind.lines));
  lines->Open();
  lines->SetRange({id}, {id});
  for (lines->First(); !lines->Eof(); lines->Next()) {
    lines->Edit();
    lines->FieldByName(field)->SetAsInteger(value);
    lines->Post();
  }
}

const TDocumentKind& KindNamed(const std::string& name) {
  for (const TDocumentKind& kind : kKinds)
    if (kind.name == name) return kind;
  throw std::logic_error("no kind " + name);
}

// Every line's quantity or amount the same, that cell of the first line
// clicked, another line reached by the arrow keys, a number typed and
// Return: the line reached holds the number typed, not the old text with the
// number after it. Saved with OK, it is stored so and the other lines stay
// as they were. A voucher and a payable invoice, which a changed amount
// puts out of balance, are checked on the line they hold and cancelled.
TEST_F(XLineChanges, ANumberTypedIntoACellReachedByArrowKeysReplacesIt) {
  struct TCase {
    const char* kind;
    const char* field;  // the quantity or amount
    int column;         // its column in the grid
    const char* keys;   // pressed after the click on the first line
    int line;           // the line they reach, counted from 0
    bool saved;         // whether OK saves the document as changed
  };
  const TCase cases[] = {
      {"receivable invoice", "Quantity", 0, "Down Down", 2, true},
      {"receivable invoice", "Quantity", 0, "Down Down Up", 1, true},
      {"receivable invoice", "UnitPrice", 3, "Down Down", 2, true},
      {"stock receipt", "QtyReceived", 0, "Down Down", 2, true},
      {"stock receipt", "UnitCost", 3, "Down", 1, true},
      {"stock adjustment", "Quantity", 0, "Down", 1, true},
      {"payable invoice", "GLAmount", 0, "Down Down", 2, false},
      {"journal voucher", "GLAmount", 0, "Down Down", 2, false},
  };
  OnSample([&](TfrmKT7*) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + ", " + c.field + ", " + c.keys);
      const TDocumentKind& kind = KindNamed(c.kind);
      const int32_t id = StoredDocument(kind);
      ASSERT_NE(id, 0);
      SetEveryLine(kind, id, c.field, 250);
      std::map<int, Variant> expected = StoredLines(kind, id, c.field);
      const int reached = std::next(expected.begin(), c.line)->first;
      TForm* e = ShowOnLine(kind.open(id), 0);
      TDBGrid* grid = GridOf(e);
      xtest::ClickAt(grid->View()->viewport()->mapToGlobal(CellCentre(grid, 0, c.column)));
      xtest::Keys(c.keys);
      xtest::Type("100", "Return");
      dialogs_.ClearLog();  // an invoice in another currency asks about the price
      if (!c.saved) {
        // Return in the first column moves on along the same line.
        TDataSet* lines = grid->DataSource()->DataSet();
        EXPECT_EQ(lines->FieldByName("Seq")->AsInteger(), reached);
        EXPECT_EQ(lines->FieldByName(c.field)->AsFloat(), 100.0);
        CloseEditor(e);
        dialogs_.ClearLog();
        continue;
      }
      TButton* ok = ButtonOf(e, "OK");
      ASSERT_NE(ok, nullptr);
      xtest::ClickAt(ok->Widget()->mapToGlobal(ok->Widget()->rect().center()));
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
      expected[reached] = Variant(100);
      const std::map<int, Variant> stored = StoredLines(kind, id, c.field);
      ASSERT_EQ(stored.size(), expected.size());
      for (const auto& [seq, value] : expected)
        EXPECT_EQ(stored.at(seq).AsDouble(), value.AsDouble()) << "line " << seq;
      dialogs_.ClearLog();
      if (Application->FindForm(e->Name()) == e) CloseEditor(e);
    }
  });
}

// A digit typed into the amount cell of a posted voucher, reached by a
// click or by the arrow keys, is refused with the word the other cells
// give, and the stored line keeps its amount.
TEST_F(XLineChanges, APostedVouchersAmountSaysWhyItRefuses) {
  OnSample([&](TfrmKT7*) {
    const TDocumentKind& kind = KindNamed("journal voucher");
    // A copy of a sample voucher, marked posted.
    const int32_t id = StoredDocument(kind);
    ASSERT_NE(id, 0);
    {
      std::unique_ptr<TMOVARITable> header(CompanyRows("JV"));
      header->Open();
      ASSERT_TRUE(header->Locate("JVID", Variant(id), {}));
      header->Edit();
      header->FieldByName("Posted")->SetAsBoolean(true);
      header->Post();
    }
    const std::map<int, Variant> before = StoredLines(kind, id, "GLAmount");
    for (const bool by_click : {true, false}) {
      SCOPED_TRACE(by_click ? "clicked" : "arrow keys");
      TForm* e = ShowOnLine(kind.open(id), by_click ? 0 : 1);
      TDBGrid* grid = GridOf(e);
      grid->SetSelectedIndex(0);
      xtest::Run(50);
      if (by_click) xtest::ClickAt(grid->View()->viewport()->mapToGlobal(CellCentre(grid, 1, 0)));
      dialogs_.ClearLog();
      xtest::Type("7", "");
      const std::vector<std::string> shown = MessageTexts();
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].substr(0, 31), "Posted JVs cannot be changed...");
      dialogs_.ClearLog();
      CloseEditor(e);
      dialogs_.ClearLog();
      EXPECT_EQ(StoredLines(kind, id, "GLAmount"), before);
    }
  });
}

}  // namespace
}  // namespace kt7
