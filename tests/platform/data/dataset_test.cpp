// The dataset core over the in-memory dataset: navigation through the ring of
// buffers, bookmarks, the order of events, editing rules and error actions.
#include "platform/data/dataset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/fields.h"
#include "platform/data/memory_dataset.h"

namespace kt7 {
namespace {

// A control-like link that records what it is told.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> log;

 protected:
  // The handlers log Active() and Editing() as they stand at the moment of the call, so the log
  // also shows that the state had already changed when the link was told.
  void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { log.push_back("changed"); }
  // The distance is how far the window of buffers moved over the rows. It is 0 when only the
  // active row inside the window changed.
  void DataSetScrolled(int distance) override {
    log.push_back("scrolled " + std::to_string(distance));
  }
  void RecordChanged(TField* field) override {
    log.push_back(field != nullptr ? "record " + field->FieldName() : "record");
  }
  void EditingChanged() override { log.push_back(Editing() ? "editing" : "not editing"); }
};

// Gives each test a closed in-memory dataset with a required ID and an optional Name, and a data
// source already attached to it. Tests attach their links to the source and then call Fill, or the
// other way round when the order is what they check.
class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    ds = std::make_unique<TMemoryDataSet>();
    ds->SetName("tblRows");
    ds->FieldDefs().Add("ID", ftInteger, 0, true);
    ds->FieldDefs().Add("Name", ftString, 20);
    source = std::make_unique<TDataSource>();
    source->SetDataSet(ds.get());
  }
  // Opens the dataset and gives row i the ID i, so an ID equals its record number until a test
  // inserts or deletes. It ends on the first row; Fill(0) leaves the dataset open and empty.
  void Fill(int n) {
    ds->Open();
    for (int i = 1; i <= n; ++i) ds->AppendRecord({i, "Row " + std::to_string(i)});
    ds->First();
  }
  int Id() { return ds->FieldByName("ID")->AsInteger(); }

  // Members are destroyed in reverse order, so the source goes first, while the dataset it points
  // at still exists.
  std::unique_ptr<TMemoryDataSet> ds;
  std::unique_ptr<TDataSource> source;
};

TEST_F(Rows, NavigatesAHundredRowsThroughTenBuffers) {
  RecordingLink grid;
  // The link asks for ten buffers before it is attached and before the dataset opens, so the
  // window has its full size from the start.
  grid.SetBufferCount(10);
  grid.SetDataSource(source.get());
  Fill(100);
  EXPECT_EQ(ds->BufferCount(), 10);
  EXPECT_EQ(ds->RecordsInBuffers(), 10);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(grid.ActiveRecord(), 0);

  // From row 1 this reaches row 26. The ten buffers then hold rows 17 to 26, which puts the
  // current row in slot 9.
  EXPECT_EQ(ds->MoveBy(25), 25);
  EXPECT_EQ(Id(), 26);
  EXPECT_EQ(ds->RecNo(), 26);
  EXPECT_EQ(grid.ActiveRecord(), 9);  // the window scrolled to keep the row at its bottom
  EXPECT_EQ(grid.RecordCount(), 10);
  for (int i = 0; i < 3; ++i) ds->Prior();
  EXPECT_EQ(Id(), 23);
  EXPECT_EQ(grid.ActiveRecord(), 6);  // moved within the buffers
  // Row 23 minus 20 is row 3, above the window, so the window scrolls up just until that row is in
  // slot 0.
  EXPECT_EQ(ds->MoveBy(-20), -20);
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(grid.ActiveRecord(), 0);

  ds->Last();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(Id(), 100);
  EXPECT_EQ(grid.ActiveRecord(), 9);
  EXPECT_EQ(ds->MoveBy(1), 0);  // nothing past the end
  // MoveBy returns the distance really moved: only 99 rows lie before row 100.
  EXPECT_EQ(ds->MoveBy(-200), -99);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(Id(), 1);

  // A full walk each way sees every row once, in order.
  std::vector<int> forward, backward;
  // Eof turns true only when a Next finds no further row, not on arriving at the last one. That is
  // why the loop still visits row 100; Bof works the same way going back.
  for (ds->First(); !ds->Eof(); ds->Next()) forward.push_back(Id());
  for (ds->Last(); !ds->Bof(); ds->Prior()) backward.push_back(Id());
  ASSERT_EQ(forward.size(), 100u);
  ASSERT_EQ(backward.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(forward[i], i + 1);
    EXPECT_EQ(backward[i], 100 - i);
  }
  ds->SetRecNo(57);
  EXPECT_EQ(Id(), 57);
  EXPECT_EQ(ds->RecordCount(), 100);
}

TEST_F(Rows, AGridPaintsEachBufferedRowThroughItsLink) {
  RecordingLink grid;
  grid.SetBufferCount(10);
  grid.SetDataSource(source.get());
  Fill(20);
  ds->MoveBy(12);  // row 13, at the bottom of the window 4..13
  // Setting the active record only selects the buffer that the fields read from; the dataset does
  // not move. A painter therefore has to save the value and put it back, or later field reads
  // would come from the last painted row.
  int saved = grid.ActiveRecord();
  std::vector<int> painted;
  for (int row = 0; row < grid.RecordCount(); ++row) {
    grid.SetActiveRecord(row);
    painted.push_back(Id());
  }
  grid.SetActiveRecord(saved);
  EXPECT_EQ(painted, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(Id(), 13);
  // Stepping on from 13 to 14 shows that the painting loop did not disturb the dataset's own
  // position.
  ds->Next();
  EXPECT_EQ(Id(), 14);
}

TEST_F(Rows, SmallDatasetsNeverScrollTheWindow) {
  RecordingLink grid;
  grid.SetBufferCount(10);
  grid.SetDataSource(source.get());
  Fill(3);
  EXPECT_EQ(ds->RecordsInBuffers(), 3);
  // Drops what opening and filling logged, so that only the two moves below are compared.
  grid.log.clear();
  ds->Next();
  ds->Next();
  EXPECT_EQ(grid.ActiveRecord(), 2);
  // All three rows fit in the ten buffers, so the window stays put while the active slot goes from
  // 0 to 2.
  EXPECT_EQ(grid.log, (std::vector<std::string>{"scrolled 0", "scrolled 0"}));
  // The current row is already the last, so this call only sets Eof and row 3 stays current.
  ds->Next();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(Id(), 3);
}

TEST_F(Rows, AGridAttachedToAnOpenDatasetKeepsTheCurrentRecord) {
  Fill(30);
  ds->SetRecNo(15);
  RecordingLink grid;
  grid.SetDataSource(source.get());
  // Here the buffers grow while the dataset is open and in the middle of its rows. They must fill
  // around row 15 without changing the current record.
  grid.SetBufferCount(10);
  EXPECT_EQ(ds->BufferCount(), 10);
  EXPECT_EQ(ds->RecordsInBuffers(), 10);
  EXPECT_EQ(Id(), 15);
  // Only the range is checked, because the slot that row 15 lands in depends on how the window is
  // refilled.
  EXPECT_GE(grid.ActiveRecord(), 0);
  EXPECT_LT(grid.ActiveRecord(), 10);
  ds->MoveBy(3);
  EXPECT_EQ(Id(), 18);
  // The window shrinks from ten rows to three and still has to contain the current row 18,
  // whatever slot it was in before.
  grid.SetBufferCount(3);
  EXPECT_EQ(ds->BufferCount(), 3);
  EXPECT_EQ(Id(), 18);
  EXPECT_LT(grid.ActiveRecord(), 3);
  // With no link left asking for more, the dataset falls back to a single buffer, which holds the
  // current record.
  grid.SetDataSource(nullptr);
  EXPECT_EQ(ds->BufferCount(), 1);
  EXPECT_EQ(Id(), 18);
  ds->Last();
  EXPECT_EQ(Id(), 30);
}

TEST_F(Rows, BookmarksSurviveRefreshAndEdits) {
  Fill(60);
  ds->SetRecNo(50);
  TBookmark bm = ds->GetBookmark();
  ASSERT_EQ(bm.size(), 4u);
  // Rows appear before it and others go away; the bookmark still finds it.
  ds->First();
  // The new row goes in before the first one and pushes the others down by one, so record number
  // 10 below is the row with ID 9.
  ds->InsertRecord({1000, "Inserted"});
  ds->SetRecNo(10);
  ds->Delete();
  ds->Refresh();
  ds->GotoBookmark(bm);
  EXPECT_EQ(Id(), 50);
  EXPECT_TRUE(ds->BookmarkValid(bm));
  ds->SetRecNo(2);
  // Record 2 comes before the bookmarked row, so the comparison is negative. Two empty bookmarks
  // are equal, and an empty one sorts before a real one.
  TBookmark earlier = ds->GetBookmark();
  EXPECT_LT(ds->CompareBookmarks(earlier, bm), 0);
  EXPECT_EQ(ds->CompareBookmarks(TBookmark(), TBookmark()), 0);
  EXPECT_LT(ds->CompareBookmarks(TBookmark(), bm), 0);

  ds->GotoBookmark(bm);
  // The cursor is on the bookmarked row, so this removes the very row that bm names. BookmarkValid
  // then answers false, while GotoBookmark raises an error that starts with the dataset's name.
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(bm));
  try {
    ds->GotoBookmark(bm);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "tblRows: Record not found");
  }
}

// Records the dataset's events and its data source's notifications in order.
class Trace : public Rows {
 protected:
  // The base set-up must run first, since it creates the dataset and source that the handlers are
  // hung on. Filling fires those handlers too, so the log is cleared last and each test starts on
  // the first of three rows with an empty log.
  void SetUp() override {
    Rows::SetUp();
    // Builds a handler that logs a fixed name. The captured pointer stays valid because only
    // string literals are passed in.
    auto note = [this](const char* what) {
      return [this, what](TDataSet*) { log.push_back(what); };
    };
    ds->BeforeInsert = note("BeforeInsert");
    ds->AfterInsert = note("AfterInsert");
    ds->BeforeEdit = note("BeforeEdit");
    ds->AfterEdit = note("AfterEdit");
    ds->BeforePost = note("BeforePost");
    ds->AfterPost = note("AfterPost");
    ds->BeforeCancel = note("BeforeCancel");
    ds->AfterCancel = note("AfterCancel");
    ds->BeforeDelete = note("BeforeDelete");
    ds->AfterDelete = note("AfterDelete");
    ds->BeforeScroll = note("BeforeScroll");
    ds->AfterScroll = note("AfterScroll");
    // The ID is required, so setting it here lets a plain Insert and Post succeed. The write also
    // causes the "DataChange ID" entry seen during an insert.
    ds->OnNewRecord = [this](TDataSet* d) {
      log.push_back("OnNewRecord");
      d->FieldByName("ID")->SetAsInteger(99);
    };
    source->OnStateChange = [this](TObject*) {
      // The state's numeric value is the index, so the names must stay in the order of the first
      // four states. A state above dsInsert prints "?" and does not read past the array.
      static const char* names[] = {"Inactive", "Browse", "Edit", "Insert"};
      log.push_back(std::string("State ") + (ds->State() <= dsInsert ? names[ds->State()] : "?"));
    };
    source->OnDataChange = [this](TObject*, TField* f) {
      log.push_back(f != nullptr ? "DataChange " + f->FieldName() : "DataChange");
    };
    source->OnUpdateData = [this](TObject*) { log.push_back("UpdateData"); };
    Fill(3);
    log.clear();
  }
  // Swapping hands over the entries and empties the log in one step, so the next expectation
  // covers only what happened since.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
  std::vector<std::string> log;
};

TEST_F(Trace, InsertPostCancelDeleteEditInOrder) {
  ds->Insert();
  // The field's own change comes from the OnNewRecord handler and precedes the general one for the
  // new record. Inserting leaves the old row, hence the scroll pair around it.
  EXPECT_EQ(Take(), (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "State Insert",
                                              "OnNewRecord", "DataChange ID", "DataChange",
                                              "AfterInsert", "AfterScroll"}));
  ds->Post();
  // The source asks for pending control input before BeforePost runs, so that handler already sees
  // it. Posting does not change the current row, so no scroll events appear.
  EXPECT_EQ(Take(), (std::vector<std::string>{"UpdateData", "BeforePost", "State Browse",
                                              "DataChange", "AfterPost"}));
  EXPECT_EQ(Id(), 99);
  EXPECT_EQ(ds->RecNo(), 1);  // inserted before the record that was current

  ds->Append();
  // Discards the events of Append, so that the next check sees only those of Cancel.
  Take();
  ds->Cancel();
  EXPECT_EQ(Take(), (std::vector<std::string>{"BeforeCancel", "BeforeScroll", "State Browse",
                                              "DataChange", "AfterCancel", "AfterScroll"}));
  // Three filled rows plus the posted one; the cancelled append left nothing behind.
  EXPECT_EQ(ds->RecordCount(), 4);

  ds->Edit();
  EXPECT_EQ(Take(),
            (std::vector<std::string>{"BeforeEdit", "State Edit", "DataChange", "AfterEdit"}));
  ds->Cancel();
  Take();

  ds->Delete();
  EXPECT_EQ(Take(), (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "DataChange",
                                              "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(ds->RecordCount(), 3);
}

TEST_F(Rows, EditOnAnEmptyDatasetInserts) {
  Fill(0);
  // The counters show which path Edit takes: with no row to edit it goes straight to an insert,
  // and BeforeEdit does not fire.
  int before_edit = 0, before_insert = 0;
  ds->BeforeEdit = [&](TDataSet*) { ++before_edit; };
  ds->BeforeInsert = [&](TDataSet*) { ++before_insert; };
  ds->Edit();
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(before_edit, 0);
  EXPECT_EQ(before_insert, 1);
  ds->FieldByName("ID")->SetAsInteger(1);
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 1);
}

TEST_F(Rows, RequiredFieldMessageUsesTheDisplayLabel) {
  Fill(1);
  TField* name = ds->FieldByName("Name");
  // The field definition leaves Name optional. The requirement is set on the live field object and
  // is checked at Post.
  name->Required = true;
  name->SetDisplayLabel("Tax Name");
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(2);
  try {
    ds->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Tax Name' must have a value");
  }
  // A refused Post leaves the record in insert state with its values kept, so filling in the name
  // is enough for the second Post.
  EXPECT_EQ(ds->State(), dsInsert);
  name->SetAsString("GST");
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 2);
}

TEST_F(Rows, CheckBrowseModePostsOnlyModifiedRecords) {
  Fill(2);
  ds->Edit();
  ds->Next();  // unmodified: cancelled silently
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Changed");
  EXPECT_TRUE(ds->Modified());
  ds->Prior();  // modified: posted
  // Prior posted row 2 and moved to row 1. Coming back reads the stored value, not the edit
  // buffer.
  ds->Next();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Changed");
}

TEST_F(Rows, ClosedAndReadOnlyDatasetsRefuseWork) {
  try {
    ds->Next();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "tblRows: Cannot perform this operation on a closed dataset");
  }
  Fill(1);
  ds->Close();
  ds->ReadOnly = true;
  ds->Open();
  EXPECT_THROW(ds->Edit(), EDatabaseError);
  EXPECT_THROW(ds->Append(), EDatabaseError);
  // The dataset is still browsing because Edit was refused, and a field write is refused as well.
  EXPECT_THROW(ds->FieldByName("Name")->SetAsString("x"), EDatabaseError);
  EXPECT_THROW(ds->Post(), EDatabaseError);  // not editing
  ds->Close();
  ds->ReadOnly = false;
  ds->Open();
  ds->Close();
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 1);  // rows live across Close and Open
  ds->EmptyDataSet();
  EXPECT_TRUE(ds->IsEmpty());
  // With no row left there is nothing to delete, and this raises instead of doing nothing.
  EXPECT_THROW(ds->Delete(), EDatabaseError);
}

TEST_F(Rows, DisableControlsHoldsBackLinkNotifications) {
  RecordingLink link;
  link.SetDataSource(source.get());
  Fill(5);
  link.log.clear();
  ds->DisableControls();
  // Disabling nests, so it takes two EnableControls calls to release the link. The first only
  // brings the count from 2 to 1, and nothing is delivered.
  ds->DisableControls();
  ds->Next();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("x");
  ds->Post();
  ds->Last();
  ds->EnableControls();
  EXPECT_TRUE(link.log.empty());
  EXPECT_TRUE(ds->ControlsDisabled());
  ds->EnableControls();
  // The moves, the edit and the post collapse into one notification. The state went to edit and
  // back to browse, so no editing change is reported.
  EXPECT_EQ(link.log, (std::vector<std::string>{"changed"}));
  link.log.clear();
  ds->DisableControls();
  ds->Edit();  // the state differs at the end: the link hears of it too
  ds->EnableControls();
  EXPECT_EQ(link.log, (std::vector<std::string>{"editing", "changed"}));
}

// A dataset whose writes fail a given number of times, as a locked record does.
class FailingDataSet : public TMemoryDataSet {
 public:
  // The number of coming writes that will throw; each failure uses one up. Posts and deletes draw
  // on the same counter.
  int failures = 0;
  int attempts = 0;

 protected:
  // The attempt is counted before the possible throw, so failed tries are included. The base
  // method runs only on success, so a failure leaves the stored rows as they were.
  void InternalPost() override {
    ++attempts;
    if (failures > 0) {
      --failures;
      throw EDatabaseError("Record locked by another user");
    }
    TMemoryDataSet::InternalPost();
  }
  void InternalDelete() override {
    ++attempts;
    if (failures > 0) {
      --failures;
      throw EDatabaseError("Record locked by another user");
    }
    TMemoryDataSet::InternalDelete();
  }
};

TEST(DataSetErrors, PostErrorActionsRetryAbortFail) {
  FailingDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.Open();
  // Answers are taken from the front, one for each failure. When the list has run out the handler
  // answers daFail, so an unexpected extra failure reaches the caller and cannot loop in retries.
  std::vector<TDataAction> answers;
  std::vector<std::string> seen;
  ds.OnPostError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    seen.push_back(e.Message());
    action = answers.empty() ? TDataAction::daFail : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
  };

  // Retry: the handler runs again for each failure until the post succeeds.
  ds.failures = 2;
  answers = {TDataAction::daRetry, TDataAction::daRetry};
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(1);
  ds.Post();
  // Two failed tries and the one that succeeded.
  EXPECT_EQ(ds.attempts, 3);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 1);

  // Abort: a silent abort; the record stays in edit.
  ds.failures = 1;
  answers = {TDataAction::daAbort};
  ds.Edit();
  ds.FieldByName("ID")->SetAsInteger(2);
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), dsEdit);

  // Fail: the original error reaches the caller.
  ds.failures = 1;
  answers = {TDataAction::daFail};
  try {
    // The record is still in edit after the abort, so Post can be called again without another
    // Edit.
    ds.Post();
    FAIL();
  } catch (const EAbort&) {
    FAIL() << "fail must not abort silently";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record locked by another user");
  }
  // Neither post got through, so the value 2 exists only in the edit buffer. Cancelling brings
  // back the stored 1.
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
}

TEST(DataSetErrors, DeleteErrorSharesTheEditErrorHandlerShape) {
  FailingDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.Open();
  ds.AppendRecord({1});
  int calls = 0;
  // The application's edit-error handler: abandon the operation silently.
  TDataSetErrorEvent edit_error = [&](TDataSet*, EDatabaseError&, TDataAction& action) {
    ++calls;
    action = TDataAction::daAbort;
  };
  // One handler object serves both events because they share a type. The failing delete calls it
  // once, through OnDeleteError.
  ds.OnEditError = edit_error;
  ds.OnDeleteError = edit_error;
  ds.failures = 1;
  EXPECT_THROW(ds.Delete(), EAbort);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds.RecordCount(), 1);
  // The single planned failure has been used up, so the same call now removes the row that the
  // abort had kept.
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(DataSetErrors, RequiredCheckReachesThePostErrorHandler) {
  TMemoryDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger, 0, true);
  ds.Open();
  int calls = 0;
  // The missing ID is found before anything is written, yet it goes through the same handler as a
  // failed write. The caller therefore gets the silent abort and not the field message.
  ds.OnPostError = [&](TDataSet*, EDatabaseError&, TDataAction& action) {
    ++calls;
    action = TDataAction::daAbort;
  };
  ds.Append();
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(calls, 1);
}

TEST(DataSetEvents, OpenCloseAndScrollEvents) {
  TMemoryDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  std::vector<std::string> log;
  ds.BeforeOpen = [&](TDataSet*) { log.push_back("BeforeOpen"); };
  ds.AfterOpen = [&](TDataSet*) { log.push_back("AfterOpen"); };
  ds.BeforeClose = [&](TDataSet*) { log.push_back("BeforeClose"); };
  ds.AfterClose = [&](TDataSet*) { log.push_back("AfterClose"); };
  ds.AfterScroll = [&](TDataSet*) { log.push_back("AfterScroll"); };
  ds.Open();
  // Leaves one row in the dataset, which outlives Close. The log is then cleared, so the expected
  // list covers just the second open and close, where the scroll event follows AfterOpen and
  // closing adds none.
  ds.AppendRecord({1});
  ds.Close();
  log.clear();
  ds.Open();
  ds.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll", "BeforeClose",
                                           "AfterClose"}));
}

}  // namespace
}  // namespace kt7
