// Index inserts and deletes of every key kind, generated from a seed: the
// tree against a sorted model (kept with the field-by-field comparison, not
// the search's word-at-a-time one), the structure check, and the bytes of the
// index file. With the default seed and size the file's pages must be the
// very bytes the tree wrote before its searches and splits were made cheaper,
// because the index file format is read by other programs.
//
// KT7_INDEX_BYTES_SEED and KT7_INDEX_BYTES_OPS choose other runs (the file
// digests are then not checked, only the model and the structure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/image_index_file.h"
#include "engine/storage/index_btree.h"
#include "engine/storage/index_keys.h"
#include "engine/support/engine_error.h"
#include "engine/support/locales.h"
#include "engine/support/md5.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Key = std::vector<uint8_t>;

// The digests in the table at the end belong to this seed together with kDefaultOps. Changing
// either one, or adding, dropping or reordering a draw from the generator, gives another run of
// operations and so other pages.
constexpr uint32_t kDefaultSeed = 20261214u;
constexpr int kDefaultOps = 8000;

using TOwner = test::TWrittenTable;

// An index file whose header and descriptors live in `image`; a small
// cache, so pages are written and read back while the run goes on.
class TIndexFileOnDisk : public test::TImageIndexFile {
 public:
  TIndexFileOnDisk(TOwner* owner, TFileRegistry* registry, const std::string& name,
                   uint32_t page_size)
      : TImageIndexFile(owner, registry, name, "Lines", page_size, 24) {}
};

// Fields of the table "Lines": Num integer, Text string(text_size), Day date.
constexpr int kNum = 1;
constexpr int kText = 2;
constexpr int kDay = 3;
// Offsets point at a field's presence byte and the value follows it. Num has its flag at 25 and
// four value bytes at 26 to 29, so Text starts at 30.
constexpr int kNumOffset = 25;
constexpr int kTextOffset = 30;

// kRandom draws Num from -200 to 199. kRising takes op / 2, so two neighbouring operations share a
// number: 10 and 11 both give 5.
enum class TArrival { kRandom, kRising };

// One row of the parameter table. The rows are filled by position, so moving a member here shifts
// their values, and the two neighbouring bools would swap without a compile error. key_fields and
// descending must have the same length, because Open reads both with one index.
struct TKeyKind {
  const char* name;
  uint32_t page_size;
  int text_size;
  std::vector<int16_t> key_fields;
  std::vector<uint8_t> descending;  // per key field
  bool unique;
  bool case_insensitive;
  LocaleID locale;
  uint8_t compression;
  TArrival arrival;
  // Root page, head of the free chain and page count, then the MD5 of the pages in hex.
  // "8/0/18:..." means root 8, free head 0 and 18 pages. PagesDigest builds the same form.
  const char* digest;  // of the pages after the default run
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TKeyKind. Without it a failing parameter is printed as raw bytes.
void PrintTo(const TKeyKind& kind, std::ostream* out) {
  *out << kind.name;
}

using test::MakeField;

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  // Two digits and the terminator snprintf writes. The 02 in the format keeps the leading zero, so
  // 0x0a gives "0a" and the text is always twice as long as the input.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// Each test gets its own directory and must call Open before KeyOf or PagesDigest, since Open sets
// the offsets, the layout and the file they work with.
class IndexInsertBytesTest : public ::testing::TestWithParam<TKeyKind> {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kt7_ixbytes_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The tree was built over *file_ and its image, so it goes first. The file object goes before
    // its directory is removed.
    tree_.reset();
    file_.reset();
    fs::remove_all(dir_);
  }

  void Open(const TKeyKind& kind) {
    // Text takes a presence byte, text_size characters and one more byte, which stays zero in
    // KeyOf's cleared record even behind the longest text. With text_size 10 Day starts at 30 + 1
    // + 10 + 1 = 42, with 24 at 56.
    day_offset_ = kTextOffset + 1 + kind.text_size + 1;
    fields_ = {MakeField(kNum, "Num", kFieldInteger, 0, kNumOffset),
               MakeField(kText, "Text", kFieldString, kind.text_size, kTextOffset),
               MakeField(kDay, "Day", kFieldDate, 0, day_offset_)};
    // The last field adds its presence byte and a four-byte day, so the record has 47 bytes for
    // text_size 10 and 61 for 24.
    record_size_ = static_cast<size_t>(day_offset_) + 5;
    // The index under test sits in slot 1. Slot 0 and the text index slot stay zeroed, but are
    // still copied into the image below.
    std::array<TIndexDescriptor, kIndexSlotCount> indexes{};
    indexes[1].Name.Assign("ByKind");
    indexes[1].Unique = kind.unique ? 1 : 0;
    indexes[1].CaseInsensitive = kind.case_insensitive ? 1 : 0;
    indexes[1].Compression = kind.compression;
    for (size_t i = 0; i < kind.key_fields.size(); ++i) {
      indexes[1].FieldNumbers[i] = kind.key_fields[i];
      indexes[1].FieldDescending[i] = kind.descending[i];
    }
    CheckIndexDefinitions(indexes, 1, fields_, kind.page_size, "Lines");

    std::string path = dir_ + "/lines.idx";
    // The index file object gets the path with backslashes, while disk_path_ keeps the forward
    // slashes for the plain stream that PagesDigest opens.
    std::replace(path.begin(), path.end(), '/', '\\');
    file_ = std::make_unique<TIndexFileOnDisk>(&owner_, &registry_, path, kind.page_size);
    // The image is filled from here on before CreateFile runs, because the header and descriptors
    // live there. The digest comes from a fixed text, so it is the same in each run.
    file_->image.InitNewFile(MD5DigestOfString("test engine"));
    file_->image.SetIndexDesc(0, indexes[0]);
    file_->image.SetIndexDesc(1, indexes[1]);
    file_->image.SetIndexDesc(kTextIndexSlot, indexes[kTextIndexSlot]);
    file_->image.SetIndexCount(1);
    file_->CreateFile();
    file_->ResetCache();
    tree_ = std::make_unique<TIndexBTree>(*file_, file_->image, "Lines");
    // The layout is read back from the descriptors in the image, not from the local array, so it
    // has to follow the SetIndexDesc calls.
    LoadIndexLayout(layout_, 1, file_->image, fields_, kind.locale, "Lines");
    disk_path_ = dir_ + "/lines.idx";
  }

  // Builds a whole record and lets BuildKeyFromRecord encode it, so the test knows nothing of the
  // key format. The text must fit text_size, because the copy below has no bound of its own;
  // MakeText sees to that. The record number makes keys of an index that is not unique differ even
  // when their fields are equal.
  Key KeyOf(int32_t num, const std::string& text, int32_t day, int32_t record) const {
    std::vector<uint8_t> rec(record_size_, 0);
    SetRecordID(rec.data(), static_cast<uint32_t>(record));
    rec[kNumOffset] = 1;
    WriteLE<int32_t>(rec.data() + kNumOffset + 1, num);
    rec[kTextOffset] = 1;
    std::memcpy(rec.data() + kTextOffset + 1, text.data(), text.size());
    rec[static_cast<size_t>(day_offset_)] = 1;
    WriteLE<int32_t>(rec.data() + day_offset_ + 1, day);
    Key key(static_cast<size_t>(layout_.key_size));
    BuildKeyFromRecord(layout_, rec.data(), key.data());
    return key;
  }

  // The page bytes of the index file after every page is written.
  std::string PagesDigest() {
    // The stream below reads the file itself, so changed pages must be written first. With the
    // buffers freed, the structure check and the walk after this start from the pages in the file.
    file_->WriteDirtyBuffers(false);
    file_->FreeAllBuffers();
    std::ifstream in(disk_path_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file shorter than the data offset gives an empty range here; without the min the
    // subtraction below would wrap around. Bytes before the offset are not hashed, and the root,
    // free chain and page count are added from the image instead.
    const size_t from = std::min(bytes.size(), static_cast<size_t>(kIndexDataOffset));
    const TMD5Digest digest = MD5DigestOfBuffer(bytes.data() + from, bytes.size() - from);
    std::string header = std::to_string(file_->image.GetRootPage(1)) + "/" +
                         std::to_string(file_->image.Header().FreePageHead) + "/" +
                         std::to_string(file_->image.PageCount()) + ":";
    return header + Hex(digest.data(), digest.size());
  }

  std::string dir_;
  std::string disk_path_;
  // The file object holds pointers to the registry and the owner, and the tree refers to the file.
  // Members are destroyed in reverse order, so this order keeps each one alive for its users.
  TFileRegistry registry_;
  TOwner owner_;
  std::vector<TFieldDescriptor> fields_;
  int day_offset_ = 0;
  size_t record_size_ = 0;
  std::unique_ptr<TIndexFileOnDisk> file_;
  std::unique_ptr<TIndexBTree> tree_;
  TIndexLayout layout_;
};

// Texts that mix case and accented letters, most sharing a long lead so that
// the keys differ only past their first eight bytes.
std::string MakeText(std::mt19937& rng, int size) {
  // The high bytes are lower and upper case pairs of accented letters in CP1252, which the kinds
  // that ignore case or sort by locale have to handle.
  static const char kLetters[] = "aAbBeEoOzZ\xe4\xc4\xf6\xd6\xfc\xdc\xe9\xc9 -";
  // "Customer " and "CUSTOMER " are equal when case is ignored, and "customer no. " differs from
  // them only from its tenth character.
  static const char* const kLeads[] = {"", "Customer ", "CUSTOMER ", "customer no. "};
  std::string text = kLeads[rng() % 4];
  // At most 11 letters follow the lead, so the longest text is 13 + 11 = 24 characters and just
  // fits the wide kinds. For text_size 10 the cut below turns "customer no. " into "customer n".
  const int length = static_cast<int>(rng() % 12);
  // sizeof counts the literal's terminator. The - 1 keeps a zero byte from being drawn into the
  // text.
  for (int i = 0; i < length; ++i) text += kLetters[rng() % (sizeof kLetters - 1)];
  if (static_cast<int>(text.size()) > size) text.resize(static_cast<size_t>(size));
  return text;
}

// Applies each operation to the tree and to the model, then takes the file's digest, checks the
// structure and walks both side by side. The digest is compared last, so a wrong order or a broken
// page is reported before a mere difference in bytes.
TEST_P(IndexInsertBytesTest, InsertsAndDeletesKeepTheModelsOrderAndTheFilesBytes) {
  const TKeyKind& kind = GetParam();
  if (kind.locale != kAnsiLocale && !IsLocaleInstalled(kind.locale)) {
    GTEST_SKIP() << "locale not installed";
  }
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_INDEX_BYTES_SEED", kDefaultSeed);
  const int ops =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_INDEX_BYTES_OPS", kDefaultOps));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_BYTES_SEED", seed) +
               " KT7_INDEX_BYTES_OPS=" + std::to_string(ops));
  Open(kind);
  const TIndexLayout& l = layout_;
  const int k = l.key_size;
  // The map is ordered by this comparison over the full key size, so its iteration order is the
  // order the tree must give in the walk below.
  auto less = [&l, k](const Key& a, const Key& b) {
    return CompareKeysSlow(l, a.data(), b.data(), k) < 0;
  };
  std::map<Key, int32_t, decltype(less)> model(less);
  std::vector<Key> keys;
  std::mt19937 rng(seed);
  TInsertPath path;
  // Goes up only after an insert and is never reused after a delete. At the end it is one past the
  // highest record number, which is what CheckStructure receives.
  int32_t next_record = 1;
  int refused = 0;

  for (int op = 0; op < ops; ++op) {
    // Grow, thin out, grow again: splits, merges and root changes.
    const int phase = op * 3 / ops;
    // With 8000 operations the middle phase covers 2667 to 5333. There deletes outnumber inserts
    // 70 to 30; in the other two phases inserts lead 75 to 25.
    const unsigned insert_percent = phase == 1 ? 30 : 75;
    // An empty tree forces an insert and skips the draw, so the first operation takes no number
    // from the generator here.
    if (keys.empty() || rng() % 100 < insert_percent) {
      const int32_t record = next_record;
      // The rising case draws nothing, so kinds with different arrivals see different texts and
      // days from the same seed.
      const int32_t num =
          kind.arrival == TArrival::kRising ? op / 2 : static_cast<int32_t>(rng() % 400) - 200;
      const std::string text = MakeText(rng, kind.text_size);
      // Sixty different days over thousands of inserts give long runs of equal leading fields in
      // the indexes that start with Day.
      const int32_t day = 738000 + static_cast<int32_t>(rng() % 60);
      Key key = KeyOf(num, text, day, record);
      const bool in_model = model.count(key) != 0;
      if (kind.unique) {
        // The duplicate check's descent, then the insert following it.
        const bool exists = tree_->KeyExists(l, key.data(), path);
        ASSERT_EQ(exists, in_model) << "op " << op;
        if (exists) {
          ++refused;
          // A refused key uses up its draws but no record number, and leaves both tree and model
          // as they were.
          continue;
        }
        // The path comes from KeyExists for this same key, with no change to the tree in between.
        tree_->InsertKey(l, key.data(), record, nullptr, &path);
      } else {
        // The key carries a record number not used before, so finding it in the model would mean
        // that the key or the comparison lost it.
        ASSERT_FALSE(in_model) << "op " << op;
        tree_->InsertKey(l, key.data(), record);
      }
      // The model copies the key before the next line moves it away, so these two lines cannot be
      // swapped.
      model.emplace(key, record);
      keys.push_back(std::move(key));
      ++next_record;
    } else {
      const size_t i = rng() % keys.size();
      // The tree and the model both read keys[i], so they come before the last key is moved into
      // its place. That move avoids shifting the rest of the vector.
      tree_->DeleteKey(l, keys[i].data());
      model.erase(keys[i]);
      keys[i] = std::move(keys.back());
      keys.pop_back();
    }
  }

  const std::string digest = PagesDigest();
  std::string problem;
  ASSERT_TRUE(tree_->CheckStructure(l, static_cast<int32_t>(model.size()), next_record, &problem))
      << problem;
  TIndexNavState nav;
  nav.layout = l;
  ClearRange(nav, static_cast<int32_t>(model.size()));
  bool more = tree_->GoToFirst(nav);
  // The walk must give the model's entries one for one. A tree that ends early fails on `more`
  // inside the loop, one with extra entries fails after it.
  for (const auto& [key, record] : model) {
    ASSERT_TRUE(more);
    ASSERT_EQ(nav.position.record, record);
    // Compares raw bytes over the full key size, so kinds with compressed pages must give back the
    // complete key.
    ASSERT_EQ(std::memcmp(nav.current_key.data(), key.data(), static_cast<size_t>(k)), 0);
    more = tree_->StepForward(nav);
  }
  ASSERT_FALSE(more);
  // Rising kinds are left out because a collision is not certain there: in
  // DescendingNumberThenText two neighbours share a number but also need equal texts.
  if (kind.unique && kind.arrival == TArrival::kRandom) {
    EXPECT_GT(refused, 0);
  }
  if (seed == kDefaultSeed && ops == kDefaultOps) {
    EXPECT_EQ(digest, kind.digest);
  }
  // The comparison above is an EXPECT, so this line is printed after a mismatch too and shows the
  // digest the run produced.
  std::printf("%s %s\n", kind.name, digest.c_str());
}

// Each digest depends on its row's page size, text size, fields, flags, locale, compression and
// arrival, so changing one of them in a row calls for a new digest.
INSTANTIATE_TEST_SUITE_P(KeyKinds, IndexInsertBytesTest,
                         ::testing::Values(TKeyKind{"UniqueNumberRising",
                                                    1024,
                                                    10,
                                                    {kNum},
                                                    {0},
                                                    true,
                                                    false,
                                                    kAnsiLocale,
                                                    kCompressNone,
                                                    TArrival::kRising,
                                                    "8/0/18:d682e456b0d340d14e9710ea0521e381"},
                                           TKeyKind{"UniqueNumberAndDay",
                                                    1024,
                                                    10,
                                                    {kNum, kDay},
                                                    {0, 0},
                                                    true,
                                                    false,
                                                    kAnsiLocale,
                                                    kCompressNone,
                                                    TArrival::kRandom,
                                                    "3/0/31:c7d23ce368c7b6c0c15bb49a7e264fdf"},
                                           TKeyKind{"TextIgnoringCase",
                                                    2048,
                                                    24,
                                                    {kText},
                                                    {0},
                                                    false,
                                                    true,
                                                    kAnsiLocale,
                                                    kCompressNone,
                                                    TArrival::kRandom,
                                                    "3/0/44:6b2264c3ead53d933a17c61047481909"},
                                           TKeyKind{"UniqueTextIgnoringCaseAndNumber",
                                                    2048,
                                                    24,
                                                    {kText, kNum},
                                                    {0, 0},
                                                    true,
                                                    true,
                                                    kAnsiLocale,
                                                    kCompressFull,
                                                    TArrival::kRandom,
                                                    "3/0/30:a24b90603c8d4b45337474e5086af7ac"},
                                           TKeyKind{"TextByLocale",
                                                    2048,
                                                    24,
                                                    {kText},
                                                    {0},
                                                    false,
                                                    false,
                                                    kGermanLocale,
                                                    kCompressFull,
                                                    TArrival::kRandom,
                                                    "3/0/21:c78413535177b27d30da0d16faa2f72b"},
                                           TKeyKind{"UniqueTextByLocaleIgnoringCase",
                                                    2048,
                                                    24,
                                                    {kText, kNum},
                                                    {0, 0},
                                                    true,
                                                    true,
                                                    kGermanLocale,
                                                    kCompressTrailing,
                                                    TArrival::kRandom,
                                                    "3/0/47:2834c14d50fcb2294844a7db33bdf92d"},
                                           TKeyKind{"DescendingNumberThenText",
                                                    2048,
                                                    24,
                                                    {kNum, kText},
                                                    {1, 0},
                                                    true,
                                                    false,
                                                    kAnsiLocale,
                                                    kCompressTrailing,
                                                    TArrival::kRising,
                                                    "7/0/78:ce44392a59c9917388b5b4a2f73673bd"},
                                           TKeyKind{"DescendingDayDuplicates",
                                                    1024,
                                                    10,
                                                    {kDay},
                                                    {1},
                                                    false,
                                                    false,
                                                    kAnsiLocale,
                                                    kCompressDuplicates,
                                                    TArrival::kRandom,
                                                    "3/0/17:6570c4386379ff8d86bd47f929dca52c"},
                                           TKeyKind{"DayAndNumberRising",
                                                    1024,
                                                    10,
                                                    {kDay, kNum},
                                                    {0, 0},
                                                    false,
                                                    false,
                                                    kAnsiLocale,
                                                    kCompressDuplicates,
                                                    TArrival::kRising,
                                                    "3/0/24:97bfc8a8e9c06b344dda0d4816de5793"}),
                         [](const ::testing::TestParamInfo<TKeyKind>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // wants each name once, which limits what a new row may be called.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kt7
