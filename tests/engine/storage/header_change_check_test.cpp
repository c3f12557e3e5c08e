// The read step's check of a data file's header against the image held in
// memory: whatever the file's bytes and the image's state, the answer and
// the image left behind are what decoding the bytes afresh gives, also when
// the check takes the bytes as unchanged without decoding them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/data_file_format.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

const TMD5Digest kEngineDigest = MD5DigestOfString("KT7 header check test");
using test::CodeOf;

TDataFileImage NewTable() {
  TFieldDescriptor id{};
  id.Name.Assign("ID");
  id.DataType = kFieldInteger;
  SetFieldDataSize(id);
  id.FieldNumber = 1;
  id.Offset = static_cast<uint16_t>(kRecordHeaderSize);
  TDataFileImage image;
  image.InitNewFile(kEngineDigest);
  const std::vector<TFieldDescriptor> fields{id};
  image.DefineFields(fields, "T");
  TTableProperties p;
  p.blob_block_size = 512;
  p.index_page_size = 4096;
  p.user_major_version = 1;
  image.SetTableProperties(p);
  image.PrepareHeaderWrite(true, 2.0);
  image.HeaderWritten();
  return image;
}

std::vector<uint8_t> Bytes(const TDataFileHeader& header) {
  const auto bytes = header.Bytes();
  return {bytes.begin(), bytes.end()};
}

TEST(HeaderChangeCheckTest, TheCheckGivesWhatDecodingAfreshGives) {
  const TDataFileImage table = NewTable();
  struct Case {
    const char* what;
    // The image held by the reader, made from the table's header.
    std::function<void(TDataFileImage&)> held;
    // The file's bytes, made from the table's header.
    std::function<void(std::vector<uint8_t>&)> file;
  } cases[] = {
      {"the same bytes", [](auto&) {}, [](auto&) {}},
      {"the same bytes, written with the changed mark", [](auto&) {}, [](auto& f) { f[197] = 1; }},
      {"another writer's commit", [](auto&) {},
       [](auto& f) {
         TDataFileHeader h;
         std::memcpy(&h, f.data(), sizeof h);
         h.ChangeCounter = h.ChangeCounter + 1;
         h.RecordCount = 0;
         f = Bytes(h);
       }},
      {"a field past the counter, the counter as it was", [](auto&) {},
       [](auto& f) {
         TDataFileHeader h;
         std::memcpy(&h, f.data(), sizeof h);
         h.SetUserMajorVersion(9);
         h.HeaderChanged = 0;
         f = Bytes(h);
       }},
      {"the last byte", [](auto&) {}, [](auto& f) { f.back() ^= 1; }},
      {"the held image changed here, not yet written",
       [](auto& held) { held.Header().SetUserMajorVersion(5); }, [](auto&) {}},
      {"the held image touched here", [](auto& held) { held.TouchHeader(); }, [](auto&) {}},
      {"the held image touched, the file written as it stands",
       [](auto& held) { held.TouchHeader(); },
       [](auto& f) {
         TDataFileHeader h;
         std::memcpy(&h, f.data(), sizeof h);
         h.ChangeCounter = h.ChangeCounter + 1;
         f = Bytes(h);
       }},
      {"a foreign signature", [](auto&) {}, [](auto& f) { f[12] ^= 1; }},
      {"a damaged count", [](auto&) {},
       [](auto& f) {
         TDataFileHeader h;
         std::memcpy(&h, f.data(), sizeof h);
         h.RecordCount = -1;
         f = Bytes(h);
       }},
      {"a short image", [](auto&) {}, [](auto& f) { f.resize(100); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = Bytes(table.Header());
    c.file(file);

    TDataFileImage checked;
    checked.DecodeHeader(Bytes(table.Header()), kEngineDigest, "T");
    c.held(checked);
    TDataFileImage fresh;
    fresh.DecodeHeader(Bytes(table.Header()), kEngineDigest, "T");
    c.held(fresh);

    // Decoding afresh, as every check did before it could skip the work.
    const int32_t before = fresh.Header().ChangeCounter;
    const uint16_t want_code = CodeOf([&] { fresh.DecodeHeader(file, kEngineDigest, "T"); });
    const bool want_changed = want_code == 0 && fresh.Header().ChangeCounter != before;

    bool changed = false;
    const uint16_t code =
        CodeOf([&] { changed = checked.HeaderChanged(file, kEngineDigest, "T"); });
    EXPECT_EQ(code, want_code) << c.what;
    if (code != 0 || want_code != 0) continue;
    EXPECT_EQ(changed, want_changed) << c.what;
    EXPECT_EQ(Bytes(checked.Header()), Bytes(fresh.Header())) << c.what;
    // A second check of the same bytes finds nothing new.
    EXPECT_FALSE(checked.HeaderChanged(file, kEngineDigest, "T")) << c.what;
  }
}

}  // namespace
}  // namespace kt7
