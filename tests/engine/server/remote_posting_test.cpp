// A posting through a served folder: invoices posted the way the ledger
// modules post them (each in a transaction: the invoice marked, a balance
// moved, a counter taken, the lines read and costed, a voucher and its lines
// appended) must leave exactly the rows the same posting leaves locally, in
// few round trips an invoice (the writes nothing reads back go with the next
// request), and a refused write must refuse the invoice, with nothing of it
// kept: at the call that made it where it waited for its reply, at the
// latest at the commit where it rode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/core/data_session.h"
#include "engine/server/remote_database.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

constexpr int kInvoices = 12;
// Round trips an invoice after the first may take through the server.
constexpr double kRequestsPerInvoice = 10.0;

// One side: a session and database component and the posting's tables.
class PostingSide {
 public:
  PostingSide(TComponent* owner, const std::string& name, const std::string& local_path, int port)
      : owner_(owner), name_(name) {
    session_ = new TMOVARISession(owner);
    session_->SetSessionName(name);
    database_ = new TMOVARIDatabase(owner);
    database_->SetSessionName(name);
    database_->SetDatabaseName(name);
    if (port != 0) {
      session_->SetSessionType(stRemote);
      session_->SetRemoteAddress("127.0.0.1");
      session_->SetRemotePort(port);
      session_->SetRemoteUser("Boss");
      session_->SetRemotePassword("pw");
      database_->SetRemoteDatabase("Books");
    } else {
      database_->SetDirectory(local_path);
    }
  }

  TMOVARITable* Table(const std::string& name) {
    auto& slot = tables_[name];
    if (slot == nullptr) {
      slot = new TMOVARITable(owner_);
      slot->SetSessionName(name_);
      slot->SetDatabaseName(name_);
      slot->SetTableName(name + ".DAT");
    }
    return slot;
  }

  void Create() {
    using F = std::vector<std::pair<const char*, TFieldType>>;
    const auto make = [&](const std::string& name, const F& fields, const char* key) {
      TMOVARITable* t = Table(name);
      for (const auto& [field, type] : fields)
        t->FieldDefs().Add(field, type, type == ftString ? 30 : 0, false);
      t->IndexDefs().Add("", key, {TIndexOption::ixPrimary, TIndexOption::ixUnique});
      t->CreateTable();
      t->Open();
    };
    make("Inv",
         {{"InvID", ftInteger},
          {"CustomerID", ftInteger},
          {"Amount", ftInteger},
          {"Posted", ftBoolean},
          {"InvoiceNo", ftString}},
         "InvID");
    make("Det",
         {{"InvID", ftInteger},
          {"Seq", ftInteger},
          {"Qty", ftInteger},
          {"ItemID", ftInteger},
          {"Cost", ftInteger}},
         "InvID;Seq");
    make("Bal", {{"CustomerID", ftInteger}, {"Balance", ftInteger}}, "CustomerID");
    make("Ctl", {{"ID", ftInteger}, {"NextNo", ftInteger}}, "ID");
    make("JV", {{"JVID", ftInteger}, {"InvID", ftInteger}, {"Description", ftString}}, "JVID");
    make("JVDet",
         {{"JVID", ftInteger}, {"Seq", ftInteger}, {"Account", ftInteger}, {"Amount", ftInteger}},
         "JVID;Seq");
    make("Item", {{"ItemID", ftInteger}, {"Cost", ftInteger}}, "ItemID");
    Add("Ctl", {{"ID", Variant(1)}, {"NextNo", Variant(1001)}});
    for (int i = 0; i < 4; ++i) Add("Item", {{"ItemID", Variant(i)}, {"Cost", Variant(3 + i)}});
    for (int v = 1; v <= kInvoices; ++v) {
      Add("Inv", {{"InvID", Variant(v)},
                  {"CustomerID", Variant(v % 3)},
                  {"Amount", Variant(100 + v)},
                  {"Posted", Variant(false)},
                  {"InvoiceNo", Variant("INV" + std::to_string(v))}});
      for (int seq = 1; seq <= 1 + v % 3; ++seq) {
        std::vector<std::pair<const char*, Variant>> line = {
            {"InvID", Variant(v)}, {"Seq", Variant(seq)}, {"Qty", Variant(seq + v)}};
        if (seq % 2 == 0) line.emplace_back("ItemID", Variant(v % 4));
        Add("Det", line);
      }
    }
    // A customer with a balance already: its row is changed, the others' made.
    Add("Bal", {{"CustomerID", Variant(1)}, {"Balance", Variant(5)}});
  }

  void Add(const std::string& table, const std::vector<std::pair<const char*, Variant>>& row) {
    TMOVARITable* t = Table(table);
    t->Append();
    for (const auto& [field, value] : row) t->FieldByName(field)->SetValue(value);
    t->Post();
  }

  // Hist: HistID (an auto-number, primary), Tag (unique), Qty: a stock
  // history's numbered rows.
  void CreateHist() {
    TMOVARITable* t = Table("Hist");
    t->FieldDefs().Add("HistID", ftAutoInc, 0, false);
    t->FieldDefs().Add("Tag", ftString, 10);
    t->FieldDefs().Add("Qty", ftInteger);
    t->IndexDefs().Add("", "HistID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    t->IndexDefs().Add("ByTag", "Tag", {TIndexOption::ixUnique});
    t->CreateTable();
    t->Open();
  }

  // Rows: ID (primary), Name (index ByName, names repeat), Amount.
  void CreateRows(const std::vector<std::pair<std::string, int>>& rows) {
    TMOVARITable* t = Table("Rows");
    t->FieldDefs().Add("ID", ftInteger, 0, true);
    t->FieldDefs().Add("Name", ftString, 10);
    t->FieldDefs().Add("Amount", ftInteger);
    t->IndexDefs().Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    t->IndexDefs().Add("ByName", "Name", {});
    t->CreateTable();
    t->Open();
    int id = 0;
    for (const auto& [name, amount] : rows)
      Add("Rows", {{"ID", Variant(++id)}, {"Name", Variant(name)}, {"Amount", Variant(amount)}});
  }

  // Posts one invoice; false when it was posted already.
  bool Post(int invoice) {
    static const std::vector<std::string> kWritten = {"Inv.DAT", "Det.DAT", "Bal.DAT",
                                                      "Ctl.DAT", "JV.DAT",  "JVDet.DAT"};
    TMOVARITable* inv = Table("Inv");
    TMOVARITable* det = Table("Det");
    TMOVARITable* bal = Table("Bal");
    TMOVARITable* ctl = Table("Ctl");
    TMOVARITable* jv = Table("JV");
    TMOVARITable* jvdet = Table("JVDet");
    TMOVARITable* item = Table("Item");
    database_->StartTransaction(&kWritten);
    try {
      if (!inv->FindKeyAndEdit({Variant(invoice)})) {
        database_->Rollback();
        return false;
      }
      if (inv->FieldByName("Posted")->AsBoolean()) {
        inv->Cancel();
        database_->Rollback();
        return false;
      }
      inv->FieldByName("Posted")->SetAsBoolean(true);
      PostRow(inv);
      const int customer = inv->FieldByName("CustomerID")->AsInteger();
      const int amount = inv->FieldByName("Amount")->AsInteger();
      const std::string number = inv->FieldByName("InvoiceNo")->AsString();

      if (bal->FindKeyAndEdit({Variant(customer)})) {
        bal->FieldByName("Balance")->SetAsInteger(bal->FieldByName("Balance")->AsInteger() +
                                                  amount);
      } else {
        bal->Append();
        bal->FieldByName("CustomerID")->SetAsInteger(customer);
        bal->FieldByName("Balance")->SetAsInteger(amount);
      }
      PostRow(bal);

      // The counter's one row, as the ledger's counter takes it: found once,
      // then edited where it stands (Edit reads it again).
      if (!std::exchange(ctl_on_row_, false)) ctl->First();
      ctl->Edit();
      const int jv_id = ctl->FieldByName("NextNo")->AsInteger();
      ctl->FieldByName("NextNo")->SetAsInteger(jv_id + 1);
      PostRow(ctl);
      ctl_on_row_ = true;

      std::vector<std::pair<int, int>> lines;  // account, amount
      det->FindNearest({Variant(invoice)});
      for (; !det->Eof() && det->FieldByName("InvID")->AsInteger() == invoice; det->Next()) {
        const int qty = det->FieldByName("Qty")->AsInteger();
        lines.emplace_back(4000, -qty * 10);
        const TField* item_id = det->FieldByName("ItemID");
        if (item_id->IsNull() || !item->FindKey({Variant(item_id->AsInteger())})) continue;
        const int cost = item->FieldByName("Cost")->AsInteger();
        lines.emplace_back(5000, qty * cost);
        lines.emplace_back(1300, -qty * cost);
        det->Edit();
        det->FieldByName("Cost")->SetAsInteger(cost);
        det->Post();
      }
      lines.emplace_back(1200, amount);

      jv->Append();
      jv->FieldByName("JVID")->SetAsInteger(jv_id);
      jv->FieldByName("InvID")->SetAsInteger(invoice);
      jv->FieldByName("Description")->SetAsString("AR Invoice " + number);
      PostRow(jv);
      int seq = 0;
      for (const auto& [account, value] : lines) {
        jvdet->Append();
        jvdet->FieldByName("JVID")->SetAsInteger(jv_id);
        jvdet->FieldByName("Seq")->SetAsInteger(++seq);
        jvdet->FieldByName("Account")->SetAsInteger(account);
        jvdet->FieldByName("Amount")->SetAsInteger(value);
        PostRow(jvdet);
      }
      database_->Commit();
      return true;
    } catch (...) {
      for (TMOVARITable* t : {inv, det, bal, ctl, jv, jvdet})
        if (t->State() != dsBrowse) t->Cancel();
      if (database_->InTransaction()) database_->Rollback();
      for (TMOVARITable* t : {inv, det, bal, ctl, jv, jvdet}) t->Refresh();
      throw;
    }
  }

  // Every row of every table, field by field, in key order.
  std::string Rows() {
    std::string text;
    for (const char* name : {"Inv", "Det", "Bal", "Ctl", "JV", "JVDet", "Rows", "Hist"}) {
      TMOVARITable* t = Table(name);
      if (!t->Active()) continue;
      text += std::string(name) + ":";
      for (t->First(); !t->Eof(); t->Next()) {
        for (TField* f : t->Fields().List())
          text += " " + (f->IsNull() ? std::string("-") : f->AsString());
        text += ";";
      }
      text += "\n";
    }
    return text;
  }

  TMOVARIDatabase* Database() { return database_; }
  TMOVARISession* Session() { return session_; }
  // The posting's writes that nothing reads back wait for no reply of their
  // own, as the ledger's posting writes them; off: each waits.
  bool WritesRide = true;
  void PostRow(TMOVARITable* t) {
    if (WritesRide)
      t->PostWithoutWaiting();
    else
      t->Post();
  }

  // Counts the requests that wait for a reply from here on: one that rides
  // ahead of the next is no round trip.
  void CountRoundTrips() {
    TDataSession* core = session_->Core();
    core->RemoteTrace = true;
    // The session outlives this object (its owner frees its cursors later,
    // and they are traced): the count is shared, not reached through this.
    core->OnRemoteTrace = [count = round_trips_](TDataSession&, TTraceRecord record) {
      if (record.Kind == 3 && !record.Rides) ++*count;
    };
  }
  uint64_t RoundTrips() const { return *round_trips_; }

  uint64_t Requests() const {
    const TDataSession* core = session_->Core();
    return core != nullptr ? core->RequestCount() : 0;
  }

 private:
  TComponent* owner_;
  std::string name_;
  TMOVARISession* session_ = nullptr;
  TMOVARIDatabase* database_ = nullptr;
  std::map<std::string, TMOVARITable*> tables_;
  bool ctl_on_row_ = false;
  std::shared_ptr<uint64_t> round_trips_ = std::make_shared<uint64_t>(0);
};

// KT7_SEED repeats a run that failed.
uint32_t Seed() {
  const char* given = std::getenv("KT7_SEED");
  return given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
}

std::string NameOf(uint32_t n) {
  return "N" + std::to_string(n % 12);
}

// What the dataset shows: the current row (if any), its state and ends.
std::string Shown(TMOVARITable* t) {
  std::string text = t->Bof() ? "BOF " : "";
  text += t->Eof() ? "EOF " : "";
  if (t->IsEmpty()) return text + "empty";
  return text + t->FieldByName("ID")->AsString() + ":" + t->FieldByName("Name")->AsString() + ":" +
         t->FieldByName("Amount")->AsString();
}

class RemotePostingTest : public test::ComponentFolderTest {
 protected:
  void SetUp() override {
    GetEngineComponent();
    MakeFolder("kt7posting");
    local_folder_ = folder_ / "local";
    served_folder_ = folder_ / "served";
    std::filesystem::create_directories(local_folder_);
    std::filesystem::create_directories(served_folder_);
    remote_.Serve(served_folder_);
    ASSERT_FALSE(HasFatalFailure());
    owner_ = std::make_unique<TComponent>();
    std::string local_path = local_folder_.string();
    std::replace(local_path.begin(), local_path.end(), '/', '\\');
    local_ = std::make_unique<PostingSide>(owner_.get(), "Local", local_path, 0);
    served_ = std::make_unique<PostingSide>(owner_.get(), "Served", "", remote_.MainPort());
    local_->Create();
    served_->Create();
  }
  void TearDown() override {
    local_.reset();
    served_.reset();
    owner_.reset();
    FreeEngineComponent();
    ComponentFolderTest::TearDown();
  }

  std::filesystem::path local_folder_;
  std::filesystem::path served_folder_;
  test::RemoteDatabase remote_;
  std::unique_ptr<TComponent> owner_;
  std::unique_ptr<PostingSide> local_;
  std::unique_ptr<PostingSide> served_;
};

TEST_F(RemotePostingTest, InvoicesPostedThroughTheServerLeaveTheLocalRowsInFewRoundTrips) {
  served_->CountRoundTrips();
  uint64_t after_first = 0;
  for (int v = 1; v <= kInvoices; ++v) {
    EXPECT_TRUE(local_->Post(v)) << v;
    EXPECT_TRUE(served_->Post(v)) << v;
    if (v == 1) after_first = served_->RoundTrips();
  }
  const double per_invoice =
      static_cast<double>(served_->RoundTrips() - after_first) / (kInvoices - 1);
  EXPECT_LE(per_invoice, kRequestsPerInvoice);
  std::printf("requests an invoice after the first: %.2f\n", per_invoice);
  // Posted once only, on both sides.
  EXPECT_FALSE(local_->Post(3));
  EXPECT_FALSE(served_->Post(3));
  EXPECT_EQ(served_->Rows(), local_->Rows());
}

TEST_F(RemotePostingTest, ARefusedWriteRefusesAtItsCallAndKeepsNothingOfTheInvoice) {
  local_->WritesRide = served_->WritesRide = false;
  for (int v = 1; v <= 2; ++v) {
    local_->Post(v);
    served_->Post(v);
  }
  // The next voucher number is taken already: the voucher's append refuses.
  for (PostingSide* side : {local_.get(), served_.get()})
    side->Add("JV", {{"JVID", Variant(1003)}, {"InvID", Variant(0)}});
  const std::string before = served_->Rows();
  for (PostingSide* side : {local_.get(), served_.get()}) {
    const bool served = side == served_.get();
    EXPECT_EQ(test::CodeOf([&] { side->Post(3); }), 9729u) << (served ? "served" : "local");
  }
  EXPECT_EQ(served_->Rows(), before);
  EXPECT_EQ(served_->Rows(), local_->Rows());
  // With the number free again the invoice posts whole.
  for (PostingSide* side : {local_.get(), served_.get()}) {
    TMOVARITable* jv = side->Table("JV");
    ASSERT_TRUE(jv->FindKey({Variant(1003)}));
    jv->Delete();
    EXPECT_TRUE(side->Post(3));
  }
  EXPECT_EQ(served_->Rows(), local_->Rows());
}

// A write that went without waiting and failed at the server: the error
// comes with the next reply, or with the commit when none came between; the
// commit is refused even when the caller swallowed the error, nothing of the
// transaction is kept, and after the rollback the same steps write.
TEST_F(RemotePostingTest, AWriteThatRodeAndFailedRefusesTheCommitAndKeepsNothing) {
  ASSERT_NE(served_->Session()->Core()->ServerFeatures() & kFeatureWritesRide, 0);
  for (int v = 1; v <= 2; ++v) {
    EXPECT_TRUE(local_->Post(v));
    EXPECT_TRUE(served_->Post(v));
  }
  for (PostingSide* side : {local_.get(), served_.get()})
    side->Add("JV", {{"JVID", Variant(1003)}, {"InvID", Variant(0)}});
  const std::string before = served_->Rows();
  // The posting as the ledger runs it: its voucher's append rides, and the
  // lines' appends after it; the failure reaches the commit.
  for (PostingSide* side : {local_.get(), served_.get()})
    EXPECT_EQ(test::CodeOf([&] { side->Post(3); }), 9729u);
  EXPECT_EQ(served_->Rows(), before);
  EXPECT_EQ(served_->Rows(), local_->Rows());

  static const std::vector<std::string> kJV = {"JV.DAT", "Inv.DAT"};
  TMOVARIDatabase* database = served_->Database();
  TMOVARITable* jv = served_->Table("JV");
  TMOVARITable* inv = served_->Table("Inv");
  const auto append_jv = [&](int id) {
    jv->Append();
    jv->FieldByName("JVID")->SetAsInteger(id);
    jv->FieldByName("InvID")->SetAsInteger(7);
    jv->PostWithoutWaiting();
  };
  // Nothing between: the commit sends the write first and raises its error.
  database->StartTransaction(&kJV);
  append_jv(1003);
  EXPECT_EQ(jv->State(), dsBrowse);
  EXPECT_EQ(test::CodeOf([&] { database->Commit(); }), 9729u);
  ASSERT_TRUE(database->InTransaction());
  database->Rollback();
  // A request between hears it; a caller that swallows it cannot commit.
  database->StartTransaction(&kJV);
  append_jv(1003);
  append_jv(2001);  // good, and after the failure: kept neither
  EXPECT_EQ(test::CodeOf([&] { inv->FindKey({Variant(5)}); }), 9729u);
  EXPECT_EQ(test::CodeOf([&] { database->Commit(); }), 9729u);
  database->Rollback();
  jv->Refresh();
  inv->Refresh();
  EXPECT_EQ(served_->Rows(), before);
  // The rollback ended the refusal: a transaction of good writes commits.
  database->StartTransaction(&kJV);
  append_jv(2001);
  append_jv(2002);
  database->Commit();
  jv->Refresh();
  EXPECT_TRUE(jv->FindKey({Variant(2001)}));
  EXPECT_TRUE(jv->FindKey({Variant(2002)}));
}

// Writes waiting for a request when their transaction rolls back never go;
// the dataset that posted one reads its place (bookmark, record number) when
// asked, as a dataset that waited for the reply holds it.
TEST_F(RemotePostingTest, WritesThatWaitGoNowhereOnRollbackAndTheirPlaceIsReadWhenAsked) {
  static const std::vector<std::string> kJV = {"JV.DAT"};
  for (PostingSide* side : {local_.get(), served_.get()}) {
    const bool served = side == served_.get();
    TMOVARIDatabase* database = side->Database();
    TMOVARITable* jv = side->Table("JV");
    for (int id : {10, 20, 30}) side->Add("JV", {{"JVID", Variant(id)}, {"InvID", Variant(1)}});
    const uint64_t requests = side->Requests();
    database->StartTransaction(&kJV);
    jv->Append();
    jv->FieldByName("JVID")->SetAsInteger(15);
    jv->PostWithoutWaiting();
    if (served) {
      EXPECT_TRUE(side->Session()->Core()->HasRidingWrites());
    }
    database->Rollback();
    if (served) {
      EXPECT_FALSE(side->Session()->Core()->HasRidingWrites());
    }
    jv->Refresh();
    EXPECT_FALSE(jv->FindKey({Variant(15)})) << served;
    EXPECT_EQ(jv->RecordCount(), 3) << served;
    if (served) {
      EXPECT_GT(side->Requests(), requests);
    }

    database->StartTransaction(&kJV);
    jv->Append();
    jv->FieldByName("JVID")->SetAsInteger(25);
    jv->PostWithoutWaiting();
    // Asked at once: the write goes and its reply brings the place.
    EXPECT_EQ(jv->FieldByName("JVID")->AsInteger(), 25) << served;
    EXPECT_EQ(jv->RecNo(), 3) << served;
    const TBookmark mark = jv->GetBookmark();
    if (served) {
      EXPECT_FALSE(side->Session()->Core()->HasRidingWrites());
    }
    database->Commit();
    jv->First();
    jv->GotoBookmark(mark);
    EXPECT_EQ(jv->FieldByName("JVID")->AsInteger(), 25) << served;
    jv->Next();
    EXPECT_EQ(jv->FieldByName("JVID")->AsInteger(), 30) << served;

    // A row posted so is edited and deleted where it stands, in and across
    // transactions, as the voucher counter edits its row: the server
    // compares the row the dataset sends with the row it stored.
    ASSERT_TRUE(jv->FindKey({Variant(20)}));
    for (int round = 0; round < 3; ++round) {
      database->StartTransaction(&kJV);
      for (int edit = 0; edit < 2; ++edit) {
        jv->Edit();
        jv->FieldByName("InvID")->SetAsInteger(jv->FieldByName("InvID")->AsInteger() + 1);
        jv->PostWithoutWaiting();
      }
      database->Commit();
    }
    EXPECT_EQ(jv->FieldByName("InvID")->AsInteger(), 7) << served;
    database->StartTransaction(&kJV);
    jv->Edit();
    jv->FieldByName("InvID")->SetAsInteger(70);
    jv->PostWithoutWaiting();
    jv->Delete();
    database->Commit();
    EXPECT_FALSE(jv->FindKey({Variant(20)})) << served;
  }
  EXPECT_EQ(served_->Rows(), local_->Rows());
}

// A start that goes with the next request and fails at the server: that
// request raises the start's error, a write after it is refused as well
// until the rollback, a commit at once raises it too, and nothing is
// written; with the table free the same steps write.
TEST_F(RemotePostingTest, AStartRefusedAtTheServerRefusesItsWritesAndKeepsNothing) {
  ASSERT_NE(served_->Session()->Core()->ServerFeatures() & kFeatureStartRides, 0);
  // The server refuses a start that names a table outside its folder.
  static const std::vector<std::string> kRefused = {"Inv.DAT", "..Inv.DAT"};
  static const std::vector<std::string> kInv = {"Inv.DAT"};
  TMOVARITable* inv = served_->Table("Inv");
  TMOVARIDatabase* database = served_->Database();
  const std::string before = served_->Rows();

  EXPECT_EQ(test::CodeOf([&] { database->StartTransaction(&kRefused); }), 0u) << "it rides";
  const uint16_t refused = test::CodeOf([&] { inv->FindKeyAndEdit({Variant(1)}); });
  EXPECT_NE(refused, 0u);
  EXPECT_EQ(inv->State(), dsBrowse);
  inv->Append();
  inv->FieldByName("InvID")->SetAsInteger(100);
  EXPECT_EQ(test::CodeOf([&] { inv->Post(); }), refused);
  inv->Cancel();
  EXPECT_EQ(test::CodeOf([&] { database->Rollback(); }), 0u);

  database->StartTransaction(&kRefused);
  EXPECT_EQ(test::CodeOf([&] { database->Commit(); }), refused);
  if (database->InTransaction()) database->Rollback();
  inv->Refresh();
  EXPECT_EQ(served_->Rows(), before);

  database->StartTransaction(&kInv);
  ASSERT_TRUE(inv->FindKeyAndEdit({Variant(1)}));
  inv->FieldByName("Amount")->SetAsInteger(55);
  inv->Post();
  database->Commit();
  inv->Refresh();
  ASSERT_TRUE(inv->FindKey({Variant(1)}));
  EXPECT_EQ(inv->FieldByName("Amount")->AsInteger(), 55);
}

// A search made for an edit takes the edit's lock with it: one request
// fewer, the same refusal at the same call, and no lock left behind when the
// edit does not follow at once.
TEST_F(RemotePostingTest, ASearchForAnEditLocksAsTheEditDoesAndLeavesNoLockBehind) {
  PostingSide other(owner_.get(), "Other", "", remote_.MainPort());
  TMOVARITable* mine = served_->Table("Inv");
  TMOVARITable* theirs = other.Table("Inv");
  theirs->Open();
  const auto their_edit = [&](int id) {
    EXPECT_TRUE(theirs->FindKey({Variant(id)}));
    const uint16_t code = test::CodeOf([&] { theirs->Edit(); });
    if (theirs->State() != dsBrowse) theirs->Cancel();
    return code;
  };

  uint64_t before = served_->Requests();
  ASSERT_TRUE(mine->FindKeyAndEdit({Variant(2)}));
  mine->FieldByName("Amount")->SetAsInteger(7);
  mine->Post();
  EXPECT_EQ(served_->Requests() - before, 2u) << "the search and the write";
  EXPECT_FALSE(mine->FindKeyAndEdit({Variant(99)}));
  EXPECT_EQ(mine->State(), dsBrowse);

  // Their edit holds the row: refused as a plain Edit is refused.
  ASSERT_TRUE(theirs->FindKey({Variant(3)}));
  theirs->Edit();
  ASSERT_TRUE(mine->FindKey({Variant(3)}));
  const uint16_t refused = test::CodeOf([&] { mine->Edit(); });
  EXPECT_NE(refused, 0u);
  EXPECT_EQ(test::CodeOf([&] { mine->FindKeyAndEdit({Variant(3)}); }), refused);
  EXPECT_EQ(mine->State(), dsBrowse);
  theirs->Cancel();
  ASSERT_TRUE(mine->FindKeyAndEdit({Variant(3)}));
  EXPECT_EQ(their_edit(3), refused);
  mine->Cancel();
  EXPECT_EQ(their_edit(3), 0u);

  // The edit refused after the search (BeforeEdit raises): lock given back.
  mine->BeforeEdit = [](TDataSet*) { throw std::runtime_error("not now"); };
  EXPECT_THROW(mine->FindKeyAndEdit({Variant(4)}), std::runtime_error);
  mine->BeforeEdit = nullptr;
  EXPECT_EQ(their_edit(4), 0u);

  // Another request between the search and the edit: the edit's own
  // locking read takes the lock again, in and out of a transaction.
  static const std::vector<std::string> kInv = {"Inv.DAT"};
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "alone");
    if (in_transaction) served_->Database()->StartTransaction(&kInv);
    mine->Handle()->LockNextFind(true);
    ASSERT_TRUE(mine->FindKey({Variant(5)}));
    served_->Table("Bal")->FindKey({Variant(1)});
    mine->Edit();
    mine->FieldByName("Amount")->SetAsInteger(in_transaction ? 9 : 8);
    mine->Post();
    if (in_transaction) served_->Database()->Commit();
    EXPECT_EQ(their_edit(5), 0u);
    EXPECT_EQ(mine->FieldByName("Amount")->AsInteger(), in_transaction ? 9 : 8);
  }
}

// Writes that wait for a request belong to the transaction begun before
// them, whatever sends them: a question about the row, a commit or a
// rollback. A rollback takes them away on both sides and leaves the served
// dataset where the local one stands (found by seeded runs of the test
// below: a rolled-back append left the served dataset on its old row).
TEST_F(RemotePostingTest, WritesThatWaitAreTheirTransactionsWhateverSendsThem) {
  static const std::vector<std::string> kRowsTable = {"Rows.DAT"};
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < 30; ++i) rows.emplace_back(NameOf(i * 7), i);
  local_->CreateRows(rows);
  served_->CreateRows(rows);
  const auto append = [](TMOVARITable* t, int id) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(id);
    t->FieldByName("Name")->SetAsString(NameOf(4));
    t->FieldByName("Amount")->SetAsInteger(592);
    t->PostWithoutWaiting();
  };
  struct Case {
    const char* name;
    bool ask_place;  // RecNo sends the waiting writes before the rollback
    bool by_name;
  };
  const Case cases[] = {
      {"its place asked, then rolled back", true, true},
      {"rolled back, by name", false, true},
      {"rolled back, by ID", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown[2];
    for (PostingSide* side : {local_.get(), served_.get()}) {
      TMOVARITable* t = side->Table("Rows");
      t->SetIndexName(c.by_name ? "ByName" : "");
      t->FindKey({c.by_name ? Variant(NameOf(11)) : Variant(9)});
      side->Database()->StartTransaction(&kRowsTable);
      append(t, 31);
      if (c.ask_place) shown[side == served_.get()] = std::to_string(t->RecNo()) + " ";
      side->Database()->Rollback();
      t->Refresh();
      shown[side == served_.get()] += Shown(t);
    }
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_EQ(served_->Rows(), local_->Rows());
  }
}

// The rows a served dataset holds after a search or a write are those the
// same steps show locally, under ranges, filters and either index: rows
// that leave the range or the filter when written included, and rows
// written without waiting for their reply.
TEST_F(RemotePostingTest, RowsFoundAndWrittenShowWhatTheyShowLocally) {
  static const std::vector<std::string> kRowsTable = {"Rows.DAT"};
  const uint32_t seed = Seed();
  SCOPED_TRACE("KT7_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < 30; ++i)
    rows.emplace_back(NameOf(random()), static_cast<int>(random() % 1000));
  local_->CreateRows(rows);
  served_->CreateRows(rows);
  int next_id = 31;
  std::string log;
  for (int step = 0; step < 400; ++step) {
    const uint32_t op = random() % 15;
    const uint32_t a = random() % 40;
    const uint32_t b = random() % 1000;
    const bool flip = random() % 2 == 0;
    log += " " + std::to_string(op) + "/" + std::to_string(a) + "/" + std::to_string(b);
    std::string shown[2];
    // Every third write that cannot fail goes without waiting for its
    // reply, as a posting writes (in a transaction, through the server).
    const auto post = [&](TMOVARITable* t) {
      if (b % 3 == 1)
        t->PostWithoutWaiting();
      else
        t->Post();
    };
    for (PostingSide* side : {local_.get(), served_.get()}) {
      TMOVARITable* t = side->Table("Rows");
      const bool by_name = t->IndexName() == "ByName";
      const Variant key = by_name ? Variant(NameOf(a)) : Variant(static_cast<int>(a));
      uint16_t code = 0;
      try {
        switch (op) {
          case 0:
            t->FindKey({key});
            break;
          case 1:
            t->FindNearest({key});
            break;
          case 2:
            if (t->IsEmpty()) break;
            t->Edit();
            t->FieldByName("Amount")->SetAsInteger(static_cast<int>(b));
            if (flip) t->FieldByName("Name")->SetAsString(NameOf(b));
            post(t);
            break;
          case 3:
            t->Append();
            // Now and then an ID taken: the key violation, in or out of a
            // transaction, raised where the write waits for its reply.
            t->FieldByName("ID")->SetAsInteger(b % 5 == 0 ? static_cast<int>(a % 30) + 1 : next_id);
            t->FieldByName("Name")->SetAsString(NameOf(b));
            t->FieldByName("Amount")->SetAsInteger(static_cast<int>(b));
            if (b % 5 == 0)
              t->Post();
            else
              post(t);
            break;
          case 4:
            if (!t->IsEmpty()) t->Delete();
            break;
          case 5:
            t->Next();
            break;
          case 6:
            t->Prior();
            break;
          case 7:
            if (flip) {
              t->CancelRange();
            } else if (by_name) {
              t->SetRange({Variant(NameOf(a))}, {Variant(NameOf(a + 4))});
            } else {
              t->SetRange({Variant(static_cast<int>(a))}, {Variant(static_cast<int>(a + 15))});
            }
            break;
          case 8:
            t->SetFilterText("Amount > " + std::to_string(b));
            t->SetFiltered(flip);
            break;
          case 9:
            t->SetIndexName(flip ? "ByName" : "");
            break;
          case 10:
            t->First();
            break;
          case 11:
            t->Last();
            break;
          case 12:
            if (!side->Database()->InTransaction()) side->Database()->StartTransaction(&kRowsTable);
            break;
          case 14:
            // A search for an edit: found, written or let go; the lock it
            // took must go with the post or the cancel.
            if (!t->FindKeyAndEdit({key})) break;
            t->FieldByName("Amount")->SetAsInteger(static_cast<int>(b));
            if (flip)
              post(t);
            else
              t->Cancel();
            break;
          case 13:
            if (!side->Database()->InTransaction()) break;
            if (flip) {
              side->Database()->Commit();
            } else {
              // As the posting routines undo: the rows shown are read again.
              side->Database()->Rollback();
              t->Refresh();
            }
            break;
        }
      } catch (const EMOVARIEngineError& e) {
        code = static_cast<uint16_t>(e.ErrorCode);
        if (t->State() != dsBrowse) t->Cancel();
      }
      shown[side == served_.get()] = std::to_string(code) + " " + Shown(t);
    }
    if (op == 3 && b % 5 != 0) ++next_id;
    ASSERT_EQ(shown[1], shown[0]) << "step " << step << ":" << log;
  }
  for (PostingSide* side : {local_.get(), served_.get()})
    if (side->Database()->InTransaction()) side->Database()->Commit();
  EXPECT_EQ(served_->Rows(), local_->Rows());
}

// A counter held exclusively, as the ledger's voucher counter is, taken in
// transactions that commit, roll back or are refused: served, its locked
// read of the row its own last write left goes with the next request, and
// every take gives the number a local one gives. A take that commits with a
// search between costs two round trips, the search's and the commit's; a
// locked read that would ride with the commit is answered before it. Another cursor or a statement of the same
// session trying the table between takes sees what it sees locally.
TEST_F(RemotePostingTest, AnExclusiveCounterTakenInTransactionsGivesTheLocalNumbers) {
  const uint32_t seed = Seed();
  SCOPED_TRACE("KT7_SEED=" + std::to_string(seed));
  static const std::vector<std::string> kWritten = {"Ctl.DAT", "JV.DAT"};
  served_->CountRoundTrips();
  struct Side {
    PostingSide* side;
    TMOVARITable* ctl;
    bool on_row = false;
    std::string log;
  };
  std::vector<Side> sides = {{local_.get(), local_->Table("Ctl"), false, {}},
                             {served_.get(), served_->Table("Ctl"), false, {}}};
  for (Side& s : sides) {
    s.ctl->Close();
    s.ctl->SetExclusive(true);
    s.ctl->Open();
  }
  std::mt19937 random(seed);
  bool last_committed = false;
  int counted = 0;
  for (int step = 0; step < 60; ++step) {
    const int kind = static_cast<int>(random() % 7);
    const int jv_id = 5000 + step;
    for (Side& s : sides) {
      const uint64_t trips = s.side->RoundTrips();
      TMOVARIDatabase* database = s.side->Database();
      TMOVARITable* jv = s.side->Table("JV");
      database->StartTransaction(&kWritten);
      const uint16_t code = test::CodeOf([&] {
        if (!std::exchange(s.on_row, false)) s.ctl->First();
        s.ctl->Edit();
        const int number = s.ctl->FieldByName("NextNo")->AsInteger();
        s.log += std::to_string(number) + " ";
        s.ctl->FieldByName("NextNo")->SetAsInteger(number + 1);
        s.ctl->PostWithoutWaiting();
        s.on_row = true;
        // Kind 4: nothing else written, so the locked read that rides meets
        // the commit; the commit then waits for its answer first.
        if (kind != 4) {
          // A search that waits, as the counter's free-number search does:
          // the locked read goes with it.
          jv->FindKey({Variant(number)});
          jv->Append();
          // Kind 2: a key taken already, refused at the commit.
          jv->FieldByName("JVID")->SetAsInteger(kind == 2 ? 5000 : jv_id);
          jv->FieldByName("InvID")->SetAsInteger(number);
          jv->PostWithoutWaiting();
        }
        if (kind == 3) {
          // Another cursor of the session on the held table.
          s.log += "open:" + std::to_string(test::CodeOf([&] {
                     auto* other = new TMOVARITable(owner_.get());
                     other->SetSessionName(s.side == local_.get() ? "Local" : "Served");
                     other->SetDatabaseName(s.side == local_.get() ? "Local" : "Served");
                     other->SetTableName("Ctl.DAT");
                     other->Open();
                     other->Edit();
                     other->FieldByName("NextNo")->SetAsInteger(
                         other->FieldByName("NextNo")->AsInteger() + 100);
                     other->Post();
                     other->Close();
                   })) +
                   " ";
        }
        if (kind == 1)
          database->Rollback();
        else
          database->Commit();
      });
      s.log += std::to_string(code) + "; ";
      if (database->InTransaction()) {
        if (s.ctl->State() != dsBrowse) s.ctl->Cancel();
        if (jv->State() != dsBrowse) jv->Cancel();
        database->Rollback();
      }
      // A take that commits behind one that committed: only the commit waits.
      if (s.side == served_.get() && code == 0 && kind != 1 && kind != 3 && last_committed) {
        EXPECT_EQ(s.side->RoundTrips() - trips, 2u) << "step " << step;
        ++counted;
      }
    }
    last_committed = sides[1].log.ends_with(" 0; ") && kind != 1;
    ASSERT_EQ(sides[1].log, sides[0].log) << "step " << step;
  }
  for (Side& s : sides) s.side->Table("JV")->Refresh();
  EXPECT_EQ(served_->Rows(), local_->Rows());
  EXPECT_GT(counted, 0);
  std::printf("takes: %s\n", sides[1].log.c_str());
}

// Appends to a table whose rows the server numbers (a stock history) go
// without waiting, as other appends do in a transaction: the number each
// row gets is the one a local append gives and the dataset shows it when
// asked straight after the post or after the row's place, a refused append refuses the commit and keeps
// nothing, and a transaction of appends alone costs the commit's round trip.
TEST_F(RemotePostingTest, AutoNumberedAppendsGoWithoutWaitingAndGetTheLocalNumbers) {
  const uint32_t seed = Seed();
  SCOPED_TRACE("KT7_SEED=" + std::to_string(seed));
  static const std::vector<std::string> kWritten = {"Hist.DAT"};
  local_->CreateHist();
  served_->CreateHist();
  served_->CountRoundTrips();
  std::mt19937 random(seed);
  int counted = 0, refused = 0;
  for (int step = 0; step < 40; ++step) {
    const int rows = 1 + static_cast<int>(random() % 4);
    // Kind 1: one tag taken already (refused); 2: each row's place and
    // number read after its post; 3: rolled back; 4: each row's number read.
    const int kind = static_cast<int>(random() % 5);
    const int clash = static_cast<int>(random() % static_cast<uint32_t>(rows));
    std::string logs[2];
    for (int i = 0; i < 2; ++i) {
      PostingSide* side = i == 0 ? local_.get() : served_.get();
      TMOVARITable* hist = side->Table("Hist");
      TMOVARIDatabase* database = side->Database();
      const uint64_t trips = side->RoundTrips();
      database->StartTransaction(&kWritten);
      const uint16_t code = test::CodeOf([&] {
        for (int r = 0; r < rows; ++r) {
          hist->Append();
          const bool taken = kind == 1 && r == clash && step > 0;
          hist->FieldByName("Tag")->SetAsString(
              taken ? "T0.0" : "T" + std::to_string(step) + "." + std::to_string(r));
          hist->FieldByName("Qty")->SetAsInteger(step * 10 + r);
          hist->PostWithoutWaiting();
          // The number, read straight after the post (kind 4) or after the
          // row's place (kind 2), is the server's.
          if (kind == 2) logs[i] += std::to_string(hist->RecNo()) + ":";
          if (kind == 2 || kind == 4) logs[i] += hist->FieldByName("HistID")->AsString() + " ";
        }
        if (kind == 3)
          database->Rollback();
        else
          database->Commit();
      });
      logs[i] += std::to_string(code) + "; ";
      if (i == 1 && code == 0 && (kind == 0 || kind == 1)) {
        // The start and every append ride with the commit.
        EXPECT_EQ(side->RoundTrips() - trips, 1u) << "step " << step;
        ++counted;
      }
      if (database->InTransaction()) {
        if (hist->State() != dsBrowse) hist->Cancel();
        database->Rollback();
      }
      hist->Refresh();
      if (code != 0) ++refused;
    }
    ASSERT_EQ(logs[1], logs[0]) << "step " << step;
    ASSERT_EQ(served_->Rows(), local_->Rows()) << "step " << step;
  }
  EXPECT_GT(counted, 0);
  std::printf("refused %d of the transactions\n", refused / 2);
}

// Another user appending to the same numbered table while this session's
// append waits to be sent: the row this session reads back after its post,
// before or after the commit, carries the number the server stored it
// under. (Once this session's transaction reached the server, the other
// user's append waits for it: one thread cannot show that.)
TEST_F(RemotePostingTest, ANumberReadAfterAnAppendThatDidNotWaitIsTheStoredOne) {
  static const std::vector<std::string> kWritten = {"Hist.DAT"};
  served_->CreateHist();
  PostingSide other(owner_.get(), "Other", "", remote_.MainPort());
  other.Table("Hist")->Open();
  TMOVARITable* hist = served_->Table("Hist");
  std::map<std::string, std::string> shown;  // tag: number read after the post
  for (int step = 0; step < 8; ++step) {
    const std::string tag = "M" + std::to_string(step);
    served_->Database()->StartTransaction(&kWritten);
    hist->Append();
    hist->FieldByName("Tag")->SetAsString(tag);
    hist->PostWithoutWaiting();
    // Numbers handed out before this session's append reaches the server.
    for (int r = 0; r <= step % 3; ++r)
      other.Add("Hist", {{"Tag", Variant("O" + std::to_string(step) + "." + std::to_string(r))}});
    if (step % 2 == 0) shown[tag] = hist->FieldByName("HistID")->AsString();
    served_->Database()->Commit();
    if (step % 2 == 1) shown[tag] = hist->FieldByName("HistID")->AsString();
  }
  hist->Refresh();
  hist->SetIndexName("ByTag");
  for (const auto& [tag, number] : shown) {
    ASSERT_TRUE(hist->FindKey({Variant(tag)})) << tag;
    EXPECT_EQ(hist->FieldByName("HistID")->AsString(), number) << tag;
    EXPECT_FALSE(number.empty()) << tag;
  }
}

}  // namespace
}  // namespace kt7
