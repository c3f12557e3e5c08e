// Damaged table files: a seeded mutation loop over valid data, index and BLOB
// headers, descriptor areas, index pages of every compression, BLOB blocks and
// chains, and full-text parameter pages. Every damaged image must either
// decode cleanly or raise an engine error; nothing may crash, read outside an
// image or size a buffer from an unchecked value (the sanitizer build runs
// this too). Whatever decodes is then used further (checked, saved, edited).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/blob_file_format.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/index_page.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

using Bytes = std::vector<uint8_t>;
const TMD5Digest kEngineDigest = MD5DigestOfString("KT7 test engine");
// The page test runs four times this many rounds, since it spreads them over many samples.
constexpr int kRounds = 2500;

// Changes 1..8 bytes to random or boundary values, and now and then cuts the
// image short.
void Mutate(Bytes& bytes, std::mt19937& random, size_t hot_prefix) {
  static const uint8_t kBoundary[] = {0, 1, 2, 3, 4, 5, 0x7F, 0x80, 0xFE, 0xFF};
  const int changes = 1 + static_cast<int>(random() % 8);
  // An empty image is left alone, as there is no position to draw from it.
  for (int i = 0; i < changes && !bytes.empty(); ++i) {
    // Half the changes land in the header, where the counts and pointers are.
    const size_t span = random() % 2 == 0 ? std::min(hot_prefix, bytes.size()) : bytes.size();
    // hot_prefix must not be zero, or this would take a remainder by zero. The other half of the
    // draws covers the whole image, header included, so the header gets more than half of the
    // changes.
    const size_t at = random() % span;
    // The new value can equal the old byte and two changes can hit the same place, so a round may
    // alter fewer bytes than it draws, or none.
    bytes[at] = random() % 2 == 0 ? kBoundary[random() % std::size(kBoundary)]
                                  : static_cast<uint8_t>(random());
  }
  // The new length runs from 0 to the full size, so callers must cope with an empty image.
  if (random() % 16 == 0) bytes.resize(random() % (bytes.size() + 1));
}

// Runs the action; an engine error is an acceptable outcome, anything else
// thrown is a fault. Returns whether it completed.
bool Survives(const std::function<void()>& action, const char* what, int round) {
  try {
    action();
    return true;
  } catch (const EMOVARIEngineError&) {
    // This handler stands ahead of the general one so that an engine error is not counted as a
    // failure.
    return false;
  } catch (const std::exception& e) {
    // The failure is recorded without stopping the test, and the seeds are fixed, so the round
    // number is enough to find the same image again.
    ADD_FAILURE() << what << " round " << round << ": " << e.what();
    return false;
  }
}

TFieldDescriptor Field(int16_t number, std::string_view name, uint8_t type, uint8_t subtype,
                       uint16_t size, uint16_t offset) {
  TFieldDescriptor d{};
  d.FieldNumber = number;
  d.Name.Assign(name);
  d.DataType = type;
  d.SubType = subtype;
  d.Size = size;
  d.Offset = offset;
  // Comes last because it works on the descriptor itself, whose type and size must be filled in by
  // then.
  SetFieldDataSize(d);
  return d;
}

// The offsets are set by hand and must leave room for each field: ID has bytes 25 to 29, Name 30
// to 61, Notes 62 to 70, and Amount starts at 71.
const std::vector<TFieldDescriptor> kFields = {
    Field(1, "ID", kFieldInteger, 0, 0, 25), Field(2, "Name", kFieldString, 0, 30, 30),
    Field(3, "Notes", kFieldBlob, kSubTypeMemo, 0, 62), Field(4, "Amount", kFieldBcd, 0, 0, 71)};

TEST(FormatFuzzTest, DamagedDataHeadersAndDescriptors) {
  TDataFileImage table;
  table.InitNewFile(kEngineDigest);
  table.DefineFields(kFields, "T");
  TTableProperties p;
  p.blob_block_size = 512;
  p.index_page_size = 4096;
  table.SetTableProperties(p);
  // A consistent state to damage: next number 5 means four record slots, of which three are
  // counted and one, record 2, heads the free list.
  table.Header().NextRecordNumber = 5;
  table.Header().RecordCount = 3;
  table.Header().FreeRecordHead = 2;
  Bytes valid(table.Header().Bytes().begin(), table.Header().Bytes().end());
  Bytes area(table.DescriptorAreaSize());
  table.EncodeFieldDescriptors(area);
  valid.insert(valid.end(), area.begin(), area.end());

  // Each test seeds its own generator with a constant, and mt19937 yields the same sequence
  // everywhere, so a failing round can be repeated.
  std::mt19937 random(1);
  int decoded = 0;
  for (int round = 0; round < kRounds; ++round) {
    Bytes image = valid;
    Mutate(image, random, 200);
    TDataFileImage read;
    const bool ok = Survives(
        [&] {
          read.DecodeHeader(image, kEngineDigest, "T");
          // A cut image can be shorter than the header, and subspan may not start past the end;
          // the descriptors then get an empty span.
          const size_t header = std::min(image.size(), kTableHeaderSize);
          read.DecodeFieldDescriptors(std::span<const uint8_t>(image).subspan(header), "T");
          // The file size handed to CheckHeader either fits the header's record count or is one
          // record longer: with the undamaged 5, room for four or five records.
          const int64_t records = read.Header().NextRecordNumber - 1 + random() % 2;
          read.CheckHeader(read.DataOffset() + records * read.Header().RecordSize, true, "T");
          // Goes beyond both ends of the field list on purpose. These calls must not raise for a
          // number out of range, or no round would complete and decoded would stay 0.
          for (int n = -2; n <= read.FieldCount() + 1; ++n) read.GetFieldDesc(n);
        },
        "data header", round);
    decoded += ok;
  }
  EXPECT_GT(decoded, 0);  // the loop reaches past the first checks
}

TEST(FormatFuzzTest, DamagedIndexHeadersAndDescriptors) {
  TIndexFileImage file;
  file.InitNewFile(kEngineDigest);
  file.SetIndexDesc(0, MakeDefaultPrimaryIndex());
  TIndexDescriptor byName{};
  byName.Name.Assign("Name");
  byName.KeySize = 36;
  byName.Compression = kCompressFull;
  byName.FieldCount = 1;
  byName.FieldNumbers[0] = 2;
  file.AddSecondaryIndex(byName, kFields, "T");
  TIndexDescriptor text = MakeEmptyTextIndex();
  text.FieldCount = 1;
  text.FieldNumbers[0] = 3;
  file.SetIndexDesc(kTextIndexSlot, text);
  // The page numbers set below, 3, 7 and 11, all lie under 12, so the undamaged header agrees with
  // itself.
  file.Header().NextPageNumber = 12;
  file.SetRootPage(0, 3);
  file.SetRootPage(1, 7);
  file.SetFreePageHead(11);
  // Copies the header straight from memory, as the file would hold it, with the descriptor area
  // appended at kTableHeaderSize, where the decoding below splits the image.
  const auto* h = reinterpret_cast<const uint8_t*>(&file.Header());
  Bytes valid(h, h + kTableHeaderSize);
  Bytes area(kIndexDescriptorAreaSize);
  file.EncodeDescriptors(area);
  valid.insert(valid.end(), area.begin(), area.end());

  std::mt19937 random(2);
  for (int round = 0; round < kRounds; ++round) {
    Bytes image = valid;
    // Aim at the header and at the descriptors of slots 0, 1 and 31.
    Mutate(image, random, 300);
    if (random() % 2 == 0 && image.size() > 512 + 2 * 768) {
      const size_t slot = random() % 3 == 0 ? 31 : random() % 2;
      image[512 + slot * 768 + random() % 520] = static_cast<uint8_t>(random());
    }
    Survives(
        [&] {
          TIndexFileImage read;
          read.DecodeHeader(image, kEngineDigest, 1024, "T");
          const size_t header = std::min(image.size(), kTableHeaderSize);
          read.DecodeDescriptors(std::span<const uint8_t>(image).subspan(header), "T");
          read.CheckHeader(kFields, 1024, "T");
          for (int slot : {0, 1, 31}) {
            TIndexPage page(1024);
            // The parameters come from a descriptor that may be damaged yet passed CheckHeader, so
            // this tries whether a page can be set up from whatever the checks let through.
            page.Clear(TIndexPageParams::FromDescriptor(read.GetIndexDesc(slot)));
          }
        },
        "index header", round);
  }
}

// Valid pages of every kind, each with the parameters it was written with.
struct PageSample {
  // Needed again at load time: a page has to be cleared with these before LoadImage.
  TIndexPageParams params;
  Bytes image;
};

std::vector<PageSample> PageSamples() {
  std::vector<PageSample> samples;
  std::mt19937 random(9);
  // Four compressions, unique or not, leaf or interior, make 16 pages; the raw page at the end is
  // the 17th sample.
  for (uint8_t compression = 0; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      for (uint8_t type : {kPageLeaf, kPageRootInterior}) {
        TIndexPageParams p;
        p.key_size = unique ? 7 : 11;
        p.unique = unique;
        p.compression = compression;
        // True for a single sample: the interior page of non-unique keys with compression 3.
        p.text_index = !unique && type == kPageRootInterior && compression == 3;
        TIndexPage page(1024);
        page.Clear(p);
        page.SetPageType(type);
        std::vector<Bytes> keys;
        for (int i = 0; i < 30; ++i) {
          Bytes k(p.key_size, 0);
          // The bound is drawn anew for each byte, so keys tend to be short with a zero tail: with
          // size 7 the first byte is written in 6 of 7 cases, and the second then in 5 of 7. Few
          // values and short runs give many shared prefixes and duplicates for the compression to
          // work on.
          for (int b = 0; b < static_cast<int>(random() % p.key_size); ++b) k[b] = random() % 3;
          keys.push_back(k);
        }
        // Entries are appended below in this order, so the keys must be sorted first; vectors of
        // unsigned bytes compare byte by byte.
        std::sort(keys.begin(), keys.end());
        for (const Bytes& k : keys) {
          int position = page.GetEntryCount();
          page.InsertEntry(k.data(), position);
          page.SetEntryPointer(position, position);
          page.SetSubtreeCount(position, 2);
          // Called once the entry is in place; the edit test does the reverse for a removal and
          // calls it with false before DeleteEntry, while the entry still exists.
          page.UpdatePackedSize(position, true);
        }
        Bytes image(1024);
        page.SaveImage(image, "T");
        samples.push_back({p, image});
      }
    }
  }
  TIndexPage raw(1024);
  raw.ClearRaw();
  raw.SetPageType(kPageRaw);
  raw.ResizeToPageSize();
  Bytes image(1024);
  raw.SaveImage(image, "T");
  samples.push_back({TIndexPageParams{}, image});
  return samples;
}

TEST(FormatFuzzTest, DamagedIndexPages) {
  const std::vector<PageSample> samples = PageSamples();
  std::mt19937 random(3);
  int loaded = 0;
  // 10000 rounds over 17 samples give each of them at least 588 damaged versions.
  for (int round = 0; round < 4 * kRounds; ++round) {
    const PageSample& sample = samples[round % samples.size()];
    Bytes image = sample.image;
    Mutate(image, random, 64);
    TIndexPage page(1024);
    page.Clear(sample.params);
    const bool ok = Survives([&] { page.LoadImage(image, "T"); }, "page load", round);
    if (!ok) {
      // A refused image must leave the page empty, not half loaded.
      EXPECT_EQ(page.GetEntryCount(), 0);
      continue;
    }
    ++loaded;
    // Whatever loads can be edited and written again.
    Survives(
        [&] {
          page.GetRecordTotal();
          page.GetRecordsBefore(page.GetEntryCount() + 5);
          const Bytes key(page.KeySize(), 1);
          // A raw page holds no key entries, so the edits are skipped for it.
          for (int i = 0; i < 3 && !page.IsRaw(); ++i) {
            // Runs one past the append position: with 30 entries it draws 0 to 31, so a position
            // out of range is tried as well. Adding 2 also keeps the divisor above zero on an
            // empty page.
            int position = static_cast<int>(random() % (page.GetEntryCount() + 2));
            page.InsertEntry(key.data(), position);
            page.UpdatePackedSize(position, true);
            int a = static_cast<int>(random() % (page.GetEntryCount() + 2));
            page.UpdatePackedSize(a, false);
            page.DeleteEntry(a);
          }
          page.IsOverfull();
          Bytes out(1024);
          page.SaveImage(out, "T");
          // What was saved is loaded again under the same parameters; an engine error from either
          // step is accepted.
          TIndexPage again(1024);
          again.Clear(sample.params);
          again.LoadImage(out, "T");
        },
        "page edit", round);
  }
  // Without this the test would also pass if every damaged image were refused and no edit ever
  // ran.
  EXPECT_GT(loaded, 0);
}

TEST(FormatFuzzTest, DamagedBlobHeadersBlocksAndChains) {
  constexpr uint32_t kBlock = 64;
  constexpr int kBlocks = 12;
  TBlobFileImage file;
  file.InitNewFile(kEngineDigest);
  file.Header().NextBlockNumber = kBlocks + 1;
  const auto* h = reinterpret_cast<const uint8_t*>(&file.Header());
  const Bytes valid_header(h, h + kTableHeaderSize);

  // Two chains: blocks 1..5 and 6..12.
  std::vector<Bytes> valid_blocks;
  for (int n = 1; n <= kBlocks; ++n) {
    TBlobBlock block(kBlock);
    const bool first = n == 1 || n == 6;
    const bool last = n == 5 || n == kBlocks;
    // Each block carries 64 - 18 = 46 data bytes, all set to its own number.
    const Bytes data(kBlock - 18, static_cast<uint8_t>(n));
    block.WriteBytes(0, static_cast<int>(data.size()), data.data(), "T");
    block.SetBlobID(n <= 5 ? 100 : 200);
    block.SetPrevBlock(first ? 0 : n - 1);
    block.SetNextBlock(last ? 0 : n + 1);
    // Only the first block of a chain holds the total length, 5 * 46 = 230 and 7 * 46 = 322 bytes;
    // the others hold 0. A link of 0 marks either end.
    block.SetBlobLength(first ? (n == 1 ? 5 : 7) * (kBlock - 18) : 0);
    Bytes image(kBlock);
    block.SaveImage(image);
    valid_blocks.push_back(image);
  }

  std::mt19937 random(4);
  for (int round = 0; round < kRounds; ++round) {
    Bytes header = valid_header;
    Mutate(header, random, 40);
    Survives(
        [&] {
          TBlobFileImage read;
          read.DecodeHeader(header, kEngineDigest, kBlock, "T");
          read.CheckHeader("T");
        },
        "BLOB header", round);

    // Damage a few blocks, load them all, and read both chains.
    std::vector<Bytes> images = valid_blocks;
    for (int i = 0, n = 1 + random() % 3; i < n; ++i) {
      Mutate(images[random() % images.size()], random, 18);
    }
    std::map<uint32_t, std::unique_ptr<TBlobBlock>> blocks;
    for (int n = 1; n <= kBlocks; ++n) {
      auto block = std::make_unique<TBlobBlock>(kBlock);
      // A refused block stays out of the map, and a chain that reaches it then fails in the source
      // below.
      if (Survives([&] { block->LoadImage(images[n - 1], "T"); }, "block load", round)) {
        blocks[n] = std::move(block);
      }
    }
    const TBlobBlockSource source = [&](uint32_t n, uint32_t) -> const TBlobBlock& {
      const auto it = blocks.find(n);
      // Also covers damaged links to numbers outside 1..12. The call has to throw, because the
      // next line dereferences the iterator.
      if (it == blocks.end()) RaiseTableError(MOVARI_MEMOCORRUPT, "T");
      return *it->second;
    };
    for (const auto& [first, id] : {std::pair<uint32_t, uint32_t>{1, 100}, {6, 200}}) {
      Survives(
          [&] {
            Bytes data;
            ReadBlobChain(first, id, kBlocks, source, data, "T");
            // Twelve blocks of 46 bytes hold 552 in all, so a damaged length or a chain looping
            // back on itself must not yield more than that.
            EXPECT_LE(data.size(), static_cast<size_t>(kBlocks * (kBlock - 18)));
          },
          "BLOB chain", round);
    }
  }
}

TEST(FormatFuzzTest, DamagedTextIndexParameterPages) {
  constexpr uint32_t kDataSize = 1024 - 13;
  TTextIndexParams params;
  // The words, "W0" to "W1179931", come to 1055 characters against 1011 data bytes in a page, and
  // differ in length.
  for (int i = 0; i < 150; ++i) params.stop_words.push_back("W" + std::to_string(i * 7919));
  params.space.set(' ');
  params.include.set('a');
  const std::vector<Bytes> valid = EncodeTextIndexParams(params, kDataSize);

  std::mt19937 random(5);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Bytes> pages = valid;
    Mutate(pages[random() % pages.size()], random, 16);
    // Indexed by page number from 1, with entry 0 unused; the last page links to 0, which ends the
    // chain.
    std::vector<uint32_t> next(pages.size() + 1);
    for (size_t i = 1; i <= pages.size(); ++i) next[i] = i < pages.size() ? i + 1 : 0;
    // In one round of four a link is redirected to 0 up to two past the last page, which can cut
    // the chain short, make it loop or lead it outside.
    if (random() % 4 == 0) next[1 + random() % pages.size()] = random() % (pages.size() + 3);
    const TRawPageSource source = [&](uint32_t n) {
      TRawPage page;
      page.type = 4;
      // A number outside the chain yields an empty page with no successor rather than an error, so
      // the decoder itself has to cope with missing data.
      page.next_page = n < next.size() ? next[n] : 0;
      if (n >= 1 && n <= pages.size()) page.data = pages[n - 1];
      return page;
    };
    Survives(
        [&] {
          TTextIndexParams read;
          DecodeTextIndexParams(1, static_cast<int32_t>(pages.size()), kDataSize, source, read,
                                "T");
        },
        "text parameters", round);
  }
}

}  // namespace
}  // namespace kt7
