#include "app/shell/durable_files.h"
#include "app/shell/company_create.h"

#include <fstream>
#include <map>

#include "company_db_support.h"
#include "engine/storage/table_operations.h"

namespace kt7 {
namespace {

class DurableFilesTest : public shelltest::CompanyDbTest {
 protected:
  struct Sync {
    std::string path;
    bool folder;
    uintmax_t size;                          // of a file, when it was synced
    std::map<std::string, uintmax_t> files;  // of a folder, when it was synced
  };
  void Watch() {
    SetSyncObserver([this](const std::string& path, bool folder) {
      std::error_code ec;
      Sync sync{path, folder, folder ? 0 : std::filesystem::file_size(path, ec), {}};
      if (folder) {
        for (const auto& e : std::filesystem::directory_iterator(path, ec))
          if (e.is_regular_file(ec)) sync.files[e.path().string()] = e.file_size(ec);
      }
      syncs_.push_back(std::move(sync));
    });
  }
  void TearDown() override {
    SetSyncObserver({});
    CompanyDbTest::TearDown();
  }
  std::vector<Sync> syncs_;
};

TEST_F(DurableFilesTest, ANewCompanyIsSyncedWholeThenTheFoldersThisRunMade) {
  const struct {
    const char* folder;
    std::vector<std::string> parents;  // synced after the company folder, in order
  } cases[] = {
      {"books", {}},  // made before, by someone else
      {"new/deeper/books", {"new/deeper", "new", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = Folder(c.folder);
    if (!c.parents.empty()) {
      ASSERT_TRUE(MakeFolderDurably(folder));
    }
    session_->Close();
    database_->SetDirectory(folder);
    syncs_.clear();
    Watch();
    // The engine syncs none of the tables on its own.
    static int engine_syncs;
    engine_syncs = 0;
    const TDiskSyncCalls saved = DiskSyncCalls();
    DiskSyncCalls() = TDiskSyncCalls{[](std::string_view) { return ++engine_syncs > 0; },
                                     [](std::string_view) { return ++engine_syncs > 0; }};
    CreateAllTables();
    DiskSyncCalls() = saved;
    SetSyncObserver({});
    EXPECT_EQ(engine_syncs, 0);

    std::map<std::string, uintmax_t> files;
    // The engine's lock file holds no data and is not the company's.
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename() != "movari.lck") files[e.path().string()] = e.file_size();
    EXPECT_EQ(files.size(), 133u);
    ASSERT_EQ(syncs_.size(), 2 + 1 + c.parents.size() + 1);
    // First the mark of an unfinished company and the folder that names it.
    EXPECT_FALSE(syncs_[0].folder);
    EXPECT_EQ(syncs_[0].path, folder + "/" + kUnfinishedCompanyFile);
    EXPECT_TRUE(syncs_[1].folder);
    EXPECT_EQ(syncs_[1].path, folder);
    // Then the folder once, whole, with every file at its final size (and
    // the mark still there); then the parents of the levels made for it,
    // deepest first.
    EXPECT_TRUE(syncs_[2].folder);
    EXPECT_EQ(syncs_[2].path, folder);
    std::map<std::string, uintmax_t> synced = syncs_[2].files;
    EXPECT_EQ(synced.erase(folder + "/" + kUnfinishedCompanyFile), 1u);
    synced.erase(folder + "/movari.lck");
    EXPECT_EQ(synced, files);
    for (size_t i = 0; i < c.parents.size(); ++i) {
      const Sync& s = syncs_[2 + 1 + i];
      EXPECT_TRUE(s.folder);
      EXPECT_EQ(s.path, c.parents[i].empty() ? home_ : Folder(c.parents[i]));
    }
    // Last the folder once the mark is gone.
    EXPECT_TRUE(syncs_.back().folder);
    EXPECT_EQ(syncs_.back().path, folder);
    EXPECT_FALSE(CompanyUnfinished(folder));
  }
}

TEST_F(DurableFilesTest, OnlyTheNamedTablesFilesAreSynced) {
  for (const char* name : {"GLHist.dat", "glhist.IDX", "GLHist.blb", "GLHistory.dat", "notes.txt"})
    std::ofstream(company_ + "/" + name) << "x";
  Watch();
  EXPECT_TRUE(SyncTableFiles(company_, {"GLHIST.DAT"}));
  std::vector<std::string> paths;
  for (const Sync& s : syncs_) paths.push_back(s.path);
  EXPECT_EQ(paths, (std::vector<std::string>{company_ + "/GLHist.blb", company_ + "/GLHist.dat",
                                             company_ + "/glhist.IDX", company_}));
}

}  // namespace
}  // namespace kt7
