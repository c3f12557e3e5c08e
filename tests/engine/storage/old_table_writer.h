// A table of engine version 3 written byte by byte, as an older engine left
// it, for the tests of the upgrade.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/blob_file_format.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/storage_test_support.h"
#include "engine/storage/table_operations.h"
#include "engine/support/md5.h"

namespace kt7::test {

// All three names have five letters, so every record's notes are 150 bytes long. WriteOldTable
// sizes each chain from record 1 alone and relies on that equal length.
inline const char* const kOldTableNames[] = {"Adams", "Baker", "Clark"};

// n counts from 1 and must stay within 1 to 3, as it indexes the names at n - 1.
inline std::string OldTableNotesOf(int n) {
  std::string notes;
  for (int i = 0; i < 30; ++i) notes += kOldTableNames[n - 1];
  return notes;  // 150 bytes: a chain of several blocks
}

// A version-3 table: Code (integer), Name (string 20), Notes (memo), Due
// (date, default due_default, NULL in every record). Records 1..3 hold
// codes 10, 20, 30, the names Adams, Baker, Clark and the notes OldTableNotesOf(n)
// in a chain of blocks of block_size bytes; record 4 is deleted. The
// record size (50) is no multiple of 8. With a password every unit is
// enciphered on its own with the engine's cipher keyed by the password's
// MD5 digest.
inline void WriteOldTable(TDataEngine& engine, const std::filesystem::path& folder,
                          std::string_view table, std::string_view password,
                          std::string_view due_default = {}, uint32_t block_size = 100) {
  std::vector<TFieldDescriptor> fields = {
      Field("Code", kFieldInteger), Field("Name", kFieldString, 20),
      Field("Notes", kFieldBlob, 0, kSubTypeMemo), Field("Due", kFieldDate)};
  fields[3].DefaultValue.Assign(due_default);
  // Each field takes one flag byte and then its DataSize bytes, and at[i] keeps the offset of the
  // flag byte. SetFieldDataSize has to run before the size is added up.
  int size = kOldRecordHeaderSize;
  std::vector<int> at;
  for (TFieldDescriptor& d : fields) {
    d.FieldNumber = static_cast<int16_t>(at.size() + 1);
    SetFieldDataSize(d);
    at.push_back(size);
    size += d.DataSize + 1;
  }
  // A failed assertion returns from this function only, before any file is written; the caller
  // runs on.
  ASSERT_NE(size % 8, 0);

  TCipherContext context;
  const bool encrypted = !password.empty();
  if (encrypted) {
    const TMD5Digest key = MD5DigestOfString(password);
    context = engine.CryptoInit(key.data(), key.size());
  }
  // Does nothing without a password, so both kinds of table take the same path. Call it only once
  // a unit is completely filled, since later writes would put plain bytes into enciphered ones.
  auto encipher = [&](uint8_t* unit, size_t length) {
    if (encrypted) engine.EncryptBuffer(context, unit, length);
  };

  TOldTableHeader old;
  old.Version = 3;
  old.BlobBlockSize = block_size;
  // These agree with the records written below: 1 to 4 are used up, so 5 comes next, and the
  // deleted record 4 heads the free chain.
  old.NextRecordNumber = 5;
  old.FreeRecordHead = 4;
  old.LastRecordID = 4;
  old.RecordSize = static_cast<uint16_t>(size);
  old.FieldCount = static_cast<uint16_t>(fields.size());
  old.BlobFieldCount = 1;
  old.Description = "Old notes";
  old.Encrypted = encrypted;
  old.Password = std::string(password);
  old.PrimaryLanguage = 9;
  old.SubLanguage = 1;
  const size_t records_at = kOldDataHeaderSize + kOldFieldDescriptorSize * fields.size();
  std::vector<uint8_t> data(records_at + 4 * static_cast<size_t>(size));
  EncodeOldDataHeader(old, data, engine.Scramblers.old_table);
  for (size_t i = 0; i < fields.size(); ++i) {
    EncodeOldFieldDescriptor(
        fields[i], 3,
        std::span<uint8_t>(&data[kOldDataHeaderSize + i * kOldFieldDescriptorSize],
                           kOldFieldDescriptorSize));
  }
  // The descriptors are enciphered together as one unit, which starts after the header.
  encipher(&data[kOldDataHeaderSize], kOldFieldDescriptorSize * fields.size());

  const uint32_t room = block_size - kBlobBlockHeaderSize;
  // Rounds up to whole blocks: with a room of 60 bytes, (150 + 59) / 60 gives 3. block_size must
  // exceed the block header, or room would be zero or wrap around.
  const uint32_t per_blob = (static_cast<uint32_t>(OldTableNotesOf(1).size()) + room - 1) / room;
  std::vector<uint8_t> blob(kBlobDataOffset + 3 * per_blob * block_size, 0);
  blob[8] = 3;
  // Blocks are numbered from 1, so this is the number after the last one used.
  WriteLE<int32_t>(&blob[29], static_cast<int32_t>(3 * per_blob + 1));
  encipher(blob.data(), kTableHeaderSize);
  for (int n = 1; n <= 4; ++n) {
    uint8_t* r = &data[records_at + static_cast<size_t>((n - 1) * size)];
    WriteLE<uint32_t>(r + 5, static_cast<uint32_t>(n));
    if (n == 4) {
      r[0] = 1;  // deleted, the end of the free chain
    } else {
      // A flag of 1 marks a field as holding a value. The flag of Due is never set and stays zero,
      // which makes it NULL.
      r[at[0]] = 1;
      WriteLE<int32_t>(r + at[0] + 1, 10 * n);
      r[at[1]] = 1;
      std::memcpy(r + at[1] + 1, kOldTableNames[n - 1], std::strlen(kOldTableNames[n - 1]));
      r[at[2]] = 1;
      // With two blocks to a chain, records 1, 2 and 3 start at blocks 1, 3 and 5.
      const uint32_t first = static_cast<uint32_t>(n - 1) * per_blob + 1;
      WriteLE<uint32_t>(r + at[2] + 1, first);
      WriteLE<uint32_t>(r + at[2] + 5, static_cast<uint32_t>(n));
      const std::string notes = OldTableNotesOf(n);
      for (uint32_t part = 0; part < per_blob; ++part) {
        uint8_t* b = &blob[static_cast<size_t>(BlobBlockOffset(first + part, block_size))];
        // Full blocks take room bytes and the last one the remainder. The subtraction can't wrap,
        // as part stays below per_blob.
        const size_t used = std::min<size_t>(room, notes.size() - part * room);
        // Links to the previous and the next block, 0 at either end. With two blocks to a chain,
        // record 2 has block 3 (0, 4) and block 4 (3, 0).
        WriteLE<uint32_t>(b, part == 0 ? 0 : first + part - 1);
        WriteLE<uint32_t>(b + 4, part + 1 < per_blob ? first + part + 1 : 0);
        WriteLE<uint16_t>(b + 8, static_cast<uint16_t>(used));
        WriteLE<uint32_t>(b + 10, static_cast<uint32_t>(n));
        // Only the first block of a chain carries the total length.
        WriteLE<uint32_t>(b + 14, part == 0 ? static_cast<uint32_t>(notes.size()) : 0);
        std::memcpy(b + kBlobBlockHeaderSize, notes.data() + part * room, used);
        encipher(b, block_size);
      }
    }
    // The deleted record is enciphered too.
    encipher(r, static_cast<size_t>(size));
  }

  // The image ends after the descriptor area, so the index file holds definitions but no keys.
  std::vector<uint8_t> index(kTableHeaderSize + kIndexDescriptorAreaSize, 0);
  index[8] = 3;
  index[33] = 1;
  TIndexDescriptor by_code = test::Index("ByCode", {1});
  by_code.KeySize = 9;
  by_code.FieldCount = 1;
  const TIndexDescriptor slots[] = {MakeDefaultPrimaryIndex(), by_code};
  // Descriptors are copied as raw memory, so the struct's layout is the file's layout here. The
  // default primary index takes slot 0 and ByCode slot 1.
  std::memcpy(&index[kTableHeaderSize], &slots, sizeof slots);
  const TIndexDescriptor text = MakeEmptyTextIndex();
  std::memcpy(&index[kTableHeaderSize + kTextIndexSlot * sizeof text], &text, sizeof text);
  encipher(index.data(), kTableHeaderSize);
  encipher(&index[kTableHeaderSize], kIndexDescriptorAreaSize);

  const std::string base = (folder / std::string(table)).string();
  WriteAll(base + ".dat", data);
  WriteAll(base + ".idx", index);
  WriteAll(base + ".blb", blob);
}

}  // namespace kt7::test
