// Record blocks read ahead by the table component over a served table: a
// dataset whose runs of fetches read many records per request must show
// exactly the records a dataset reading one record per request shows, while
// another client and this session change the table between the steps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/server/remote_database.h"
#include "engine/support/engine_error.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// KT7_SEED repeats a run that failed.
uint32_t Seed() {
  const char* given = std::getenv("KT7_SEED");
  return given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
}

// The reference: every fetch one request, whatever the run.
class OneRowTable : public TMOVARITable {
 public:
  using TMOVARITable::TMOVARITable;

 protected:
  void BeginFetchRun(int) override {}
  void EndFetchRun() override {}
};

class RemoteReadAheadTest : public test::ComponentFolderTest {
 protected:
  void SetUp() override {
    GetEngineComponent();
    MakeFolder("kt7readahead");
    form_ = std::make_unique<TComponent>();
    remote_.Serve(folder_);
    ASSERT_FALSE(HasFatalFailure());
    blocks_session_ = AddSession("Blocks");
    AddSession("Single");
  }
  void TearDown() override {
    form_.reset();
    FreeEngineComponent();
    ComponentFolderTest::TearDown();
  }

  TMOVARISession* AddSession(const std::string& name) {
    auto* session = new TMOVARISession(form_.get());
    session->SetSessionName(name);
    session->SetSessionType(stRemote);
    session->SetRemoteAddress("127.0.0.1");
    session->SetRemotePort(remote_.MainPort());
    session->SetRemoteUser("Boss");
    session->SetRemotePassword("pw");
    auto* database = new TMOVARIDatabase(form_.get());
    database->SetSessionName(name);
    database->SetDatabaseName("Books");
    database->SetRemoteDatabase("Books");
    return session;
  }

  template <class Table = TMOVARITable>
  Table* NewTable(const std::string& session) {
    auto* table = new Table(form_.get());
    table->SetSessionName(session);
    table->SetDatabaseName("Books");
    table->SetTableName("Rows.DAT");
    return table;
  }

  // Rows: ID (primary), Name, Amount; indexes ByName and ByAmount. Names
  // repeat, so a range or an index holds runs of equal keys.
  void CreateRows(int count, std::mt19937& random) {
    TMOVARITable* t = NewTable("Blocks");
    t->FieldDefs().Add("ID", ftInteger, 0, true);
    t->FieldDefs().Add("Name", ftString, 20);
    t->FieldDefs().Add("Amount", ftInteger);
    t->IndexDefs().Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    t->IndexDefs().Add("ByName", "Name", {});
    t->IndexDefs().Add("ByAmount", "Amount", {});
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= count; ++id) AppendRow(t, id, random);
    t->Close();
    delete t;
    next_id_ = count + 1;
  }

  static std::string RandomName(std::mt19937& random) {
    char text[8];
    std::snprintf(text, sizeof text, "N%02u", static_cast<unsigned>(random() % 40));
    return text;
  }

  static void AppendRow(TMOVARITable* t, int id, std::mt19937& random) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(id);
    t->FieldByName("Name")->SetAsString(RandomName(random));
    t->FieldByName("Amount")->SetAsInteger(static_cast<int32_t>(random() % 1000));
    t->Post();
  }

  // A change by `writer`: an insert, an edit of a random row's key fields,
  // or a delete of a random row.
  void Change(TMOVARITable* writer, std::mt19937& random, std::ostringstream& log) {
    const int kind = static_cast<int>(random() % 3);
    if (kind == 0) {
      log << " insert " << next_id_;
      AppendRow(writer, next_id_++, random);
      return;
    }
    const int id = static_cast<int>(random() % static_cast<unsigned>(next_id_)) + 1;
    if (!writer->Locate("ID", Variant(id), {})) return;
    const std::string name = RandomName(random);
    const auto amount = static_cast<int32_t>(random() % 1000);
    try {
      if (kind == 1) {
        log << " edit " << id;
        writer->Edit();
        writer->FieldByName("Name")->SetAsString(name);
        writer->FieldByName("Amount")->SetAsInteger(amount);
        writer->Post();
      } else {
        log << " delete " << id;
        writer->Delete();
      }
    } catch (const EMOVARIEngineError& e) {
      // The other writer changed the row since this one read it: refused,
      // as it must be; this writer looks again and the step changes nothing.
      if (e.ErrorCode != 8708) throw;
      if (writer->State() != dsBrowse) writer->Cancel();
      writer->Refresh();
      log << " (changed by the other writer)";
    }
  }

  // What the dataset shows: every buffered row (as a grid paints them), the
  // active one marked, then BOF and EOF.
  static std::string Shown(TMOVARITable* t, TDataLink& link) {
    std::string text;
    const int active = link.ActiveRecord();
    for (int i = 0; i < link.RecordCount(); ++i) {
      link.SetActiveRecord(i);
      text += (i == active ? "*" : " ") + t->FieldByName("ID")->AsString() + ":" +
              t->FieldByName("Name")->AsString() + ":" + t->FieldByName("Amount")->AsString();
    }
    link.SetActiveRecord(active);
    text += t->Bof() ? " BOF" : "";
    text += t->Eof() ? " EOF" : "";
    return text;
  }

  // One step, the same on both datasets.
  static void Step(TMOVARITable* t, int op, int arg, int arg2, std::string& bookmark,
                   std::ostringstream* log) {
    switch (op) {
      case 0:
        t->First();
        if (log) *log << " First";
        break;
      case 1:
        t->Last();
        if (log) *log << " Last";
        break;
      case 2:
        t->Next();
        if (log) *log << " Next";
        break;
      case 3:
        t->Prior();
        if (log) *log << " Prior";
        break;
      case 4:
        t->MoveBy(arg - 30);
        if (log) *log << " MoveBy " << arg - 30;
        break;
      case 5:
        t->Locate("ID", Variant(arg), {});
        if (log) *log << " Locate " << arg;
        break;
      case 6:
        t->Refresh();
        if (log) *log << " Refresh";
        break;
      case 7: {
        if (t->IndexName() != "ByName") break;
        char low[8], high[8];
        std::snprintf(low, sizeof low, "N%02d", arg % 40);
        std::snprintf(high, sizeof high, "N%02d", arg % 40 + arg2 % 10);
        t->SetRange({Variant(std::string(low))}, {Variant(std::string(high))});
        if (log) *log << " SetRange " << low << ".." << high;
        break;
      }
      case 8:
        t->CancelRange();
        if (log) *log << " CancelRange";
        break;
      case 9: {
        static const char* const kIndexes[] = {"", "ByName", "ByAmount"};
        t->SetIndexName(kIndexes[arg % 3]);
        bookmark.clear();
        if (log) *log << " Index '" << kIndexes[arg % 3] << "'";
        break;
      }
      case 10:
        if (t->Filtered()) {
          t->SetFiltered(false);
        } else {
          t->SetFilterText("Amount > " + std::to_string(arg * 10));
          t->SetFiltered(true);
        }
        if (log) *log << " Filtered " << t->Filtered() << " " << t->Filter();
        break;
      case 11:
        if (bookmark.empty() || t->IsEmpty()) {
          if (!t->IsEmpty()) bookmark = t->Bookmark();
          if (log) *log << " Bookmark";
        } else {
          if (t->BookmarkValid(bookmark)) t->GotoBookmark(bookmark);
          if (log) *log << " GotoBookmark";
        }
        break;
    }
  }

  // Runs `steps` generated steps on a block-reading dataset and a one-row
  // one, with changes from `writers` between them, comparing what both
  // show after every step.
  void Compare(uint32_t seed, int buffers, int block_read_size,
               const std::vector<TMOVARITable*>& writers, int steps) {
    std::mt19937 random(seed);
    auto* blocks = NewTable("Blocks");
    auto* single = NewTable<OneRowTable>("Blocks");
    blocks->SetBlockReadSize(block_read_size);
    TDataSource blocks_source;
    TDataSource single_source;
    blocks_source.SetDataSet(blocks);
    single_source.SetDataSet(single);
    TDataLink blocks_link;
    TDataLink single_link;
    blocks_link.SetBufferCount(buffers);
    single_link.SetBufferCount(buffers);
    blocks_link.SetDataSource(&blocks_source);
    single_link.SetDataSource(&single_source);
    blocks->Open();
    single->Open();
    for (TMOVARITable* w : writers) w->Open();
    std::string blocks_mark, single_mark;
    std::ostringstream log;
    for (int i = 0; i < steps; ++i) {
      if (!writers.empty() && random() % 3 == 0) {
        const size_t w = random() % writers.size();
        log << " writer " << w;
        Change(writers[w], random, log);
        // Another connection's change shows once the table is read again
        // under its read lock, which a served cursor does at its own
        // moments: both datasets are refreshed so that they compare alike.
        if (writers[w]->SessionName() != blocks->SessionName()) {
          blocks->Refresh();
          single->Refresh();
          log << " Refresh";
        }
      }
      const int op = static_cast<int>(random() % 12);
      const int arg = static_cast<int>(random() % 61);
      const int arg2 = static_cast<int>(random() % 61);
      Step(blocks, op, arg, arg2, blocks_mark, &log);
      Step(single, op, arg, arg2, single_mark, nullptr);
      const std::string want = Shown(single, single_link);
      const std::string got = Shown(blocks, blocks_link);
      if (got != want) {
        ADD_FAILURE() << "seed " << seed << ", step " << i << ":" << log.str()
                      << "\n one row: " << want << "\n blocks:  " << got;
        break;
      }
      log << "\n";
    }
    blocks_link.SetDataSource(nullptr);
    single_link.SetDataSource(nullptr);
    delete blocks;
    delete single;
  }

  test::RemoteDatabase remote_;
  std::unique_ptr<TComponent> form_;
  TMOVARISession* blocks_session_ = nullptr;
  int next_id_ = 1;
};

// A grid's buffers filled in blocks, read-ahead dropped after each run:
// another client's changes and this session's own show as with single reads.
TEST_F(RemoteReadAheadTest, FilledBuffersShowWhatSingleReadsShow) {
  const uint32_t seed = Seed();
  std::mt19937 random(seed);
  CreateRows(300, random);
  auto* other = NewTable("Single");  // another connection than the blocks'
  auto* own = NewTable("Blocks");    // this session, another dataset
  for (int buffers : {1, 7, 25}) {
    SCOPED_TRACE("buffers " + std::to_string(buffers));
    Compare(seed + static_cast<uint32_t>(buffers), buffers, 0, {other, own}, 300);
  }
}

// BlockReadSize keeps a block across moves; a change this session makes
// through any dataset drops it, so the rows it changed never show stale.
TEST_F(RemoteReadAheadTest, KeptBlocksGiveWayToThisSessionsChanges) {
  const uint32_t seed = Seed();
  std::mt19937 random(seed);
  CreateRows(300, random);
  auto* own = NewTable("Blocks");
  for (int buffers : {1, 10}) {
    SCOPED_TRACE("buffers " + std::to_string(buffers));
    Compare(seed + static_cast<uint32_t>(buffers), buffers, 40, {own}, 300);
  }
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

// How many requests a grid and a report send for the rows they read: a
// grid's page and fill are one request each, a report with BlockReadSize
// one request a block.
TEST_F(RemoteReadAheadTest, ListsReadManyRowsPerRequest) {
  std::mt19937 random(7);
  CreateRows(1000, random);
  auto* t = NewTable("Blocks");
  TDataSource source;
  source.SetDataSet(t);
  TDataLink grid;
  grid.SetBufferCount(25);
  grid.SetDataSource(&source);
  t->Open();
  const auto requests = [&] { return blocks_session_->Core()->RequestCount(); };
  uint64_t before = requests();
  int rows = 0;
  while (t->MoveBy(25) != 0) rows += 25;
  EXPECT_GE(rows, 950);
  EXPECT_LE(requests() - before, static_cast<uint64_t>(rows / 20)) << rows << " rows paged";
  before = requests();
  t->First();
  t->Last();
  EXPECT_LE(requests() - before, 4u) << "First and Last, each one position and one block";
  grid.SetDataSource(nullptr);
  t->Close();

  t->SetBlockReadSize(100);
  t->Open();
  before = requests();
  int read = 0;
  for (t->First(); !t->Eof(); t->Next()) ++read;
  EXPECT_EQ(read, 1000);
  EXPECT_LE(requests() - before, static_cast<uint64_t>(read / 50)) << "a report's reads";
  t->Close();
}

}  // namespace
}  // namespace kt7
namespace kt7 {
namespace {

// The requests a list window sends, by name, while `work` runs.
std::vector<std::string> RequestsDuring(TMOVARISession* session,
                                        const std::function<void()>& work) {
  std::vector<std::string> sent;
  TDataSession* core = session->Core();
  core->RemoteTrace = true;
  core->OnRemoteTrace = [&sent](TDataSession&, TTraceRecord record) {
    if (record.Kind == 3) sent.push_back(record.RequestName);
  };
  work();
  core->RemoteTrace = false;
  core->OnRemoteTrace = nullptr;
  return sent;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

// A list window over 1,000 rows opens with its cursor made and opened and
// its grid filled in one block, and closes with the cursor's free alone,
// which closes the server's cursor too: the moves to the first row that
// opening makes while the cursor already stands there ask nothing. Every step shows the rows a dataset reading one row per
// request shows, also after another client deleted the first row.
TEST_F(RemoteReadAheadTest, AListWindowOpensInAFewRequests) {
  std::mt19937 random(5);
  CreateRows(1000, random);
  auto* grid_table = NewTable("Blocks");
  auto* reference = NewTable<OneRowTable>("Single");
  TDataSource grid_source, reference_source;
  grid_source.SetDataSet(grid_table);
  reference_source.SetDataSet(reference);
  TDataLink grid, reference_grid;
  grid.SetBufferCount(25);
  reference_grid.SetBufferCount(25);
  grid.SetDataSource(&grid_source);
  reference_grid.SetDataSource(&reference_source);
  // The first open of a table also brings its descriptions; later opens of
  // the same window are the same few requests.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("open " + std::to_string(round));
    const auto opened = RequestsDuring(blocks_session_, [&] { grid_table->Open(); });
    EXPECT_LE(opened.size(), 3u) << Joined(opened);
    reference->Open();
    EXPECT_EQ(Shown(grid_table, grid), Shown(reference, reference_grid));
    EXPECT_NE(Shown(grid_table, grid).find("*1:"), std::string::npos);
    // The grid's fill moved the cursor on: the first row is asked for again.
    const auto first = RequestsDuring(blocks_session_, [&] { grid_table->First(); });
    EXPECT_LE(first.size(), 2u) << Joined(first);
    reference->First();
    EXPECT_EQ(Shown(grid_table, grid), Shown(reference, reference_grid));

    grid_table->Last();
    reference->Last();
    EXPECT_EQ(Shown(grid_table, grid), Shown(reference, reference_grid));
    const auto back = RequestsDuring(blocks_session_, [&] { grid_table->First(); });
    EXPECT_GE(back.size(), 1u) << "from the last row, the first is asked for";
    reference->First();
    EXPECT_EQ(Shown(grid_table, grid), Shown(reference, reference_grid));

    const auto closed = RequestsDuring(blocks_session_, [&] { grid_table->Close(); });
    EXPECT_EQ(Joined(closed), " REQUEST_FREECURSOR");
    reference->Close();
    // Nothing of the window holds the table on the server any more: another
    // client opens it exclusively.
    auto* exclusive = NewTable("Single");
    exclusive->SetExclusive(true);
    exclusive->Open();
    exclusive->Close();
    delete exclusive;
  }

  // Another client deletes the first row after the open; read again, the
  // grid shows the table as it now is, and a move to the first row then
  // stays on the row that is first now.
  grid_table->Open();
  auto* other = NewTable("Single");
  other->Open();
  ASSERT_TRUE(other->Locate("ID", Variant(1), {}));
  other->Delete();
  other->Close();
  grid_table->Refresh();
  grid_table->First();
  reference->Open();
  EXPECT_EQ(Shown(grid_table, grid), Shown(reference, reference_grid));
  EXPECT_NE(Shown(grid_table, grid).find("*2:"), std::string::npos) << Shown(grid_table, grid);
  grid.SetDataSource(nullptr);
  reference_grid.SetDataSource(nullptr);
}

}  // namespace
}  // namespace kt7
