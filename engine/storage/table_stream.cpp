// Saving the records a cursor sees into a stream block and loading such a
// block into the cursor's table (layout in table_stream.h).
//
// Relies on: the cursor's reading, positioning and record writing, the BLOB
// file's chains for the values of BLOB fields, and the value conversions of
// the expression layer for fields whose type or size differ.
// Must never: read past the end of a block, whatever its lengths say, or
// loop on a block that makes no progress.
#include "engine/storage/table_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/expr/value_conversion.h"
#include "engine/storage/blob_file_format.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/record_buffer.h"
#include "platform/core/exceptions.h"

namespace kt7 {

namespace {

// Appends the little-endian bytes of value.
template <class T>
void Put(std::vector<uint8_t>& out, T value) {
  // The bytes go out in memory order, as TStreamReader::Read takes them back, so T must have the
  // exact width of the layout: Put<int32_t> adds 4 bytes.
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// One field of the stream and the table field it loads into.
struct TStreamField {
  // Type, size and scale are what the block declares. The size is the number of bytes a non-BLOB
  // value takes in the block, whatever the target's size is.
  uint8_t type = 0;
  uint16_t size = 0;
  uint8_t scale = 0;
  const TFieldDescriptor* target = nullptr;
  int number = 0;          // the target's cursor field number (0: a system field)
  bool same_form = false;  // the stored bytes go over unchanged
};

}  // namespace

// The caller keeps last and starts it at -1. With a step of 5, 3 percent reports nothing (3 + 1 <
// 5), 4 percent reports and the next report is due at 9. Reaching 100 is reported even when less
// than a step is left, and not a second time. The minimum step of 1 keeps a setting of 0 from
// repeating the same percent.
void TDataCursor::StepPercent(int percent, int& last) {
  const int step = std::max(GetProgressStepPercent(), 1);
  if (percent - last >= step || (percent >= 100 && last < 100)) {
    last = std::min(percent, 100);
    DoProgress(last);
  }
}

// ---- Save -------------------------------------------------------------------------------

std::vector<uint8_t> TDataCursor::SaveToStream(int mode, bool progress) {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  return access_->SaveToStream(mode, progress);
}

std::vector<uint8_t> TLocalCursorAccess::SaveToStream(int mode, bool progress) {
  return cursor_.LocalSaveToStream(mode, progress);
}

// Writes the signature, version and field list, then one entry per record through write_record. No
// record count is written: the loader reads on until the block ends, so nothing may follow the
// last record.
std::vector<uint8_t> TDataCursor::LocalSaveToStream(int mode, bool progress) {
  std::vector<uint8_t> out;
  out.reserve(65536);
  const TMD5Digest& signature = Engine().EngineSignatureDigest();
  out.insert(out.end(), signature.begin(), signature.end());
  Put<int64_t>(out, kStreamVersion);
  Put<uint16_t>(out, static_cast<uint16_t>(fields_.size()));
  for (const TFieldDescriptor& d : fields_) {
    out.push_back(d.DataType);
    Put<uint16_t>(out, d.DataSize);
    out.push_back(d.DataScale);
    out.push_back(d.Name.Length);
    const std::string_view name = d.Name.View();
    out.insert(out.end(), name.begin(), name.end());
  }

  std::vector<uint8_t> record(static_cast<size_t>(record_size_));
  int last = -1;
  // data is a copy whose record number is the record's position; stored is
  // the number the record information carries.
  const auto write_record = [&](uint8_t* data, bool with_info, int32_t stored) {
    // The order here must stay that of the reads in LocalLoadFromStream: number, ID, hash, status.
    if (with_info) {
      Put<int32_t>(out, stored);
      Put<uint32_t>(out, kt7::GetRecordID(data));
      const uint8_t* hash = kt7::GetRecordHash(data);
      out.insert(out.end(), hash, hash + kRecordHashSize);
      out.push_back(kt7::GetRecordStatus(data));
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      const TFieldDescriptor& d = fields_[i];
      const uint8_t* slot = data + d.Offset;
      // A slot is one flag byte followed by DataSize value bytes. A NULL field takes a single byte
      // of the block; a 4-byte value takes 5.
      out.push_back(slot[0] != 0 ? 1 : 0);
      if (slot[0] == 0) continue;
      if (d.DataType != kFieldBlob) {
        out.insert(out.end(), slot + 1, slot + 1 + d.DataSize);
        continue;
      }
      // Read as any reader would: a chain another writer replaced meanwhile
      // is found again through the stored record, never written as empty.
      const int field = static_cast<int>(i) + 1;
      // The result is the value's length in bytes and becomes the length prefix. The opened BLOB
      // must be freed on both ways out below.
      const int32_t size = OpenBlob(field, data, true, false, true, kBlobOpenRead);
      try {
        Put<int32_t>(out, size);
        // The place is kept as an offset because the resize may move the vector's memory; the
        // pointer is taken only afterwards.
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(size));
        // The length prefix is already in the block, so a short read has to fail: the loader would
        // take the padding zeros for data.
        if (size > 0 && ReadBlob(field, data, false, size, out.data() + at, 0) != size)
          RaiseCursorError(MOVARI_MEMOCORRUPT);
      } catch (...) {
        FreeBlob(field, data, false);
        throw;
      }
      FreeBlob(field, data, false);
    }
  };

  // It lives until the return, so the whole record loop runs within this one step.
  ReadStep step(*this);
  if (mode == kStreamCacheTable) {
    // Every physical record that holds a pending change, in file order,
    // with the base record number its slot keeps (read past the cursor, so
    // that no position replaces it).
    const int32_t count = GetPhysicalRecordCount();
    for (int32_t n = 1; n <= count; ++n) {
      TRecord* buffer = nullptr;
      // Three failed attempts are tolerated; the fourth raises the error, so an unreadable record
      // cannot hold the loop forever.
      for (int tries = 0; !table_->GetRecordBuffer(this, n, true, kReadForward, buffer);) {
        if (++tries > 3) RaiseCursorError(MOVARI_FILECORRUPT);
      }
      std::memcpy(record.data(), buffer->Data(),
                  std::min(record.size(), static_cast<size_t>(buffer->Size())));
      // The buffer goes back as soon as its bytes are copied; the renumbering below then touches
      // only the copy.
      ReleaseRecordBuffer(buffer);
      // A live record carries no pending change and is left out.
      if (kt7::GetRecordStatus(record.data()) != kRecordLive) {
        // Taken before the next statement overwrites it. A record at position 3 that keeps 57 is
        // written with 57 in its information, while the copy carries 3 for its BLOB reads.
        const int32_t stored = kt7::GetRecordNumber(record.data());
        kt7::SetRecordNumber(record.data(), n);
        write_record(record.data(), true, stored);
      }
      // Widened first: in 32 bits, n * 100 would overflow from record 21,474,837 on.
      if (progress && count > 0) StepPercent(static_cast<int>(int64_t{n} * 100 / count), last);
    }
  } else {
    const int32_t count = GetRecordCount();
    SetToBegin();
    int32_t done = 0;
    // The loop ends on the first result other than kReadOK; the count taken above serves only the
    // progress.
    while (GetNextRecord(record.data()) == kReadOK) {
      write_record(record.data(), mode == kStreamKeepIDs, kt7::GetRecordNumber(record.data()));
      ++done;
      if (progress && count > 0) {
        // Dividing by the larger number keeps the percent within 100 when more records turn up
        // than were counted: 12 done of 10 gives 100.
        StepPercent(static_cast<int>(int64_t{done} * 100 / std::max(count, done)), last);
      }
    }
  }
  if (progress) StepPercent(100, last);
  return out;
}

// ---- Load -------------------------------------------------------------------------------

void TDataCursor::LoadFromStream(const uint8_t* data, int64_t length, bool progress, int mode) {
  if (!open_) RaiseCursorError(MOVARI_OSEACCES);
  access_->LoadFromStream(data, length, progress, mode);
}

void TLocalCursorAccess::LoadFromStream(const uint8_t* data, int64_t length, bool progress,
                                        int mode) {
  cursor_.LocalLoadFromStream(data, length, progress, mode);
}

void TDataCursor::LocalLoadFromStream(const uint8_t* data, int64_t length, bool progress,
                                      int mode) {
  int last = -1;
  // An empty block is no error: the table stays untouched, and not even a signature is asked for.
  if (length < 1) {
    if (progress) StepPercent(100, last);
    return;
  }
  // The code after each failed check relies on this call not returning, as it would go on with
  // values that were not read.
  const auto fail = [this](std::string_view text) { RaiseErrorCode(MOVARI_LOADSTREAMERROR, text); };
  TStreamReader in(data, length);

  uint8_t digest[16];
  if (!in.Read(digest)) fail(kStreamBadSignature);
  const TMD5Digest& own = Engine().EngineSignatureDigest();
  // Two signatures are accepted: this engine's own and the digest of the fixed portable text.
  const TMD5Digest portable =
      MD5DigestOfBuffer(kPortableEngineSignature.data(), kPortableEngineSignature.size());
  if (std::memcmp(digest, own.data(), 16) != 0 && std::memcmp(digest, portable.data(), 16) != 0) {
    fail(kStreamBadSignature);
  }
  int64_t version = 0;
  if (!in.Read(version)) fail(kStreamBadVersion);
  uint16_t field_count = 0;
  // The limit is tested before the count sizes the vector below.
  if (!in.Read(field_count) || field_count > kStreamMaxFields) fail(kStreamBadFieldCount);

  std::vector<TStreamField> fields(field_count);
  for (TStreamField& f : fields) {
    uint8_t name_length = 0;
    bool whole = in.Read(f.type);
    // The version decides the width of the size: a writer at 40100 gave one byte, one at 40200 or
    // later two.
    if (whole && version < kStreamWideSizeVersion) {
      uint8_t narrow = 0;
      whole = in.Read(narrow);
      f.size = narrow;
    } else if (whole) {
      whole = in.Read(f.size);
    }
    // The order matters: the name's length is read, then compared with the bytes left, before a
    // view of that length is laid over the block.
    whole = whole && in.Read(f.scale) && in.Read(name_length) && in.Left() >= name_length;
    if (!whole) fail(kStreamBadFieldDefinitions);
    const std::string_view name(reinterpret_cast<const char*>(in.Here()), name_length);
    in.Skip(name_length);
    f.target = &FieldDescByName(name);
    // A descriptor inside fields_ gets its 1-based position, so the third element gives 3. One
    // found elsewhere keeps 0 and can take no BLOB value.
    if (f.target >= fields_.data() && f.target < fields_.data() + fields_.size()) {
      f.number = static_cast<int>(f.target - fields_.data()) + 1;
    }
    f.same_form = f.type == f.target->DataType && f.size == f.target->DataSize &&
                  f.scale == f.target->DataScale;
  }
  // Records that carry no bytes at all cannot move through the block.
  if (field_count == 0 && mode == kStreamPlain) {
    // In the other modes a record without fields still has its information bytes, so the main loop
    // moves on; only a plain block has to be settled here.
    if (in.Left() != 0) fail(kStreamBadFieldCount);
    Resynchronize();
    if (progress) StepPercent(100, last);
    return;
  }

  // The setting and the active index are changed for the load and put back on both ways out, after
  // success and in the outer handler.
  const bool keep_ids = KeepRecordIDs;
  const int index = GetActiveIndex();
  std::vector<uint8_t> record(static_cast<size_t>(record_size_));
  std::vector<uint8_t> current(static_cast<size_t>(record_size_));
  std::vector<uint8_t> value;
  try {
    if (mode == kStreamKeepIDs || mode == kStreamCacheTable) KeepRecordIDs = true;
    // Pending changes find their base record by a bookmark made of the bare record number, so the
    // load runs in physical order.
    if (mode == kStreamCacheTable) SetActiveIndex(kPhysicalOrder);
    // Each pass takes at least one byte, a present flag or the record information, or fails; that
    // is what ends the loop on a damaged block.
    while (in.Left() > 0) {
      int32_t number = 0;
      uint32_t id = 0;
      uint8_t hash[kRecordHashSize] = {};
      uint8_t status = kRecordLive;
      if (mode != kStreamPlain) {
        bool whole = in.Read(number) && in.Read(id);
        // Without a hash in the block, the zeros set above stay.
        if (whole && version >= kStreamHashVersion) whole = in.Read(hash);
        whole = whole && in.Read(status);
        if (!whole) fail(kStreamBadDataValue);
      }
      const bool deletion = mode == kStreamCacheTable && status == kRecordDeleted;
      if (deletion) {
        ClearRecordBuffer(record.data());
      } else {
        // Fields the block does not name keep what InitNewRecord gives them. A deletion needs no
        // such values and starts from a cleared buffer.
        InitNewRecord(record.data());
      }
      for (const TStreamField& f : fields) {
        uint8_t present = 0;
        if (!in.Read(present)) fail(kStreamBadNullByte);
        uint8_t* slot = record.data() + f.target->Offset;
        if (present == 0) {
          // The extra byte is the flag in front of the value. This also wipes a value
          // InitNewRecord may have put there, so a NULL in the block stays NULL.
          std::memset(slot, 0, static_cast<size_t>(f.target->DataSize) + 1);
          continue;
        }
        if (f.type == kFieldBlob) {
          if (f.target->DataType != kFieldBlob || f.number == 0) fail(kStreamBadDataValue);
          int32_t size = 0;
          if (!in.Read(size) || size < 0) fail(kStreamBadBlobSize);
          if (in.Left() < static_cast<uint64_t>(size)) fail(kStreamBadBlobData);
          // A deletion needs no values; an empty BLOB is NULL.
          if (!deletion) {
            // PutStreamBlob expects a slot without a reference, so it is cleared first.
            std::memset(slot, 0, static_cast<size_t>(f.target->DataSize) + 1);
            if (size > 0) PutStreamBlob(f.number, record.data(), in.Here(), size);
          }
          // Skipped for a deletion too, or the next field would be read from the middle of this
          // value.
          in.Skip(static_cast<uint64_t>(size));
          continue;
        }
        if (in.Left() < f.size) fail(kStreamBadDataValue);
        if (f.same_form) {
          slot[0] = 1;
          // same_form means equal sizes, so the copy fits the slot exactly.
          std::memcpy(slot + 1, in.Here(), f.size);
        } else {
          if (f.target->DataType == kFieldBlob) fail(kStreamBadDataValue);
          // The conversion works in place: the buffer holds the source value going in and the
          // target value coming out, so it has to fit the larger of the two.
          value.assign(
              std::max<size_t>({size_t{kConversionBufferSize}, f.size, f.target->DataSize}) + 1, 0);
          std::memcpy(value.data(), in.Here(), f.size);
          if (!ConvertFieldValue(f.type, f.size, f.scale, f.target->DataType, f.target->DataSize,
                                 f.target->DataScale, value.data())) {
            fail(kStreamBadDataValue);
          }
          // A text result is cut to the field, keeping its terminator.
          if (f.target->DataType == kFieldString && f.target->DataSize > 0) {
            // For a field of 20 bytes, byte 19 becomes the terminator and at most 19 characters
            // remain.
            value[f.target->DataSize - 1u] = 0;
          }
          slot[0] = 1;
          std::memcpy(slot + 1, value.data(), f.target->DataSize);
        }
        in.Skip(f.size);
      }

      if (mode == kStreamPlain) {
        AppendRecord(record.data(), false);
      } else if (mode == kStreamKeepIDs) {
        kt7::SetRecordNumber(record.data(), number);
        kt7::SetRecordID(record.data(), id);
        // A block from before 41800 brought no hash, so the append is told to compute one; for a
        // later block the hash read above is set on the record and kept.
        const bool compute = version < kStreamHashVersion;
        if (!compute) kt7::SetRecordHash(record.data(), hash);
        AppendRecord(record.data(), false, true, true, false, compute);
      } else if (number != 0 || status != kRecordDeleted) {
        const uint8_t kind = number == 0 ? kCachedUpdateAppend
                             : deletion  ? kCachedUpdateDelete
                                         : kCachedUpdateModify;
        for (bool retry = false;; retry = true) {
          // Cleared for each attempt, so that the error callback never sees the contents of an
          // earlier record when this one could not be found.
          std::fill(current.begin(), current.end(), uint8_t{0});
          bool locked = false;
          try {
            if (kind == kCachedUpdateAppend) {
              // The hash is the table's own: a stream's hash fits only the
              // layout it was computed in.
              kt7::SetRecordID(record.data(), id);
              AppendRecord(record.data(), false, false, true, false, true);
            } else {
              uint8_t bookmark[4];
              WriteLE<int32_t>(bookmark, number);
              if (!SetToBookmark(bookmark, false, false) ||
                  GetCurrentRecord(current.data(), false) != kReadOK) {
                RaiseCursorError(MOVARI_RECNOTFOUND);
              }
              if (deletion) {
                // The stored record is passed, not the one built from the block, whose BLOB values
                // were skipped.
                DeleteRecord(current.data(), false);
              } else {
                kt7::SetRecordID(record.data(), id);
                kt7::SetRecordHash(record.data(), hash);
                // Read a second time, now with the lock, so that the BLOB references used next are
                // those of the locked record.
                GetCurrentRecord(current.data(), true);
                locked = true;
                // This has to come before the write, which stores the references as they are set
                // here.
                ReplaceStoredBlobs(record.data(), current.data());
                ModifyRecord(record.data(), true, false, false);
              }
            }
            break;
          } catch (...) {
            // A record lock the failed change left is not held into the retry.
            if (locked && !LocksOff() && table_->IsRecordLocked(number)) {
              try {
                // A failing unlock is swallowed so that the callback still receives the error of
                // the change itself.
                UnlockRecord(number);
              } catch (...) {
              }
            }
            const uint8_t action = DoCachedUpdateError(number, record.data(), retry, kind,
                                                       std::current_exception(), current.data());
            // Failing and aborting both leave through the outer handler, which restores the
            // cursor's settings. Any answer but a retry drops this record and goes on with the
            // next.
            if (action == kCachedUpdateFail) throw;
            if (action == kCachedUpdateAbort) Abort();
            if (action != kCachedUpdateRetry) break;
          }
        }
      }
      // Releases the BLOB buffers PutStreamBlob opened, also for a skipped record, so that the
      // next record starts with none.
      FreeAllBlobs(false);
      if (progress) {
        // Progress counts bytes, as the number of records is unknown: with 500 of 2000 bytes left
        // it is 75 percent.
        StepPercent(static_cast<int>(static_cast<int64_t>(length - in.Left()) * 100 / length),
                    last);
      }
    }
  } catch (...) {
    // Puts the cursor back in order and passes on the original error; errors of the clean-up are
    // swallowed. Records stored before the failure are not taken back here.
    KeepRecordIDs = keep_ids;
    try {
      FreeAllBlobs(false);
      if (mode == kStreamCacheTable && GetActiveIndex() != index) SetActiveIndex(index);
      Resynchronize();
    } catch (...) {
    }
    throw;
  }
  KeepRecordIDs = keep_ids;
  if (mode == kStreamCacheTable && GetActiveIndex() != index) SetActiveIndex(index);
  Resynchronize();
  if (progress) StepPercent(100, last);
}

// ---- The cache table -------------------------------------------------------------------------

void TDataCursor::AttachCacheTable(TDataSession* session, std::unique_ptr<TDataDirectory> directory,
                                   TDataCursor* cursor) {
  // A cache table attached earlier is freed first. From here on this cursor owns all three parts,
  // and FreeCacheTable disposes of them.
  FreeCacheTable();
  cache_.session = session;
  cache_.directory = std::move(directory);
  cache_.cursor = cursor;
}

void TDataCursor::FreeCacheTable() {
  // The cursor goes before its directory, and the directory before the session. Each member is
  // emptied as it is freed, so a second call finds nothing to do.
  Free(std::exchange(cache_.cursor, nullptr));
  cache_.directory.reset();
  if (TDataSession* session = std::exchange(cache_.session, nullptr)) Engine().FreeSession(session);
}

void TDataCursor::ReloadCacheTable() {
  TDataCursor* copy = cache_.cursor;
  if (copy == nullptr) return;
  // Refreshing is held off while the copy is emptied and refilled; refresh_copy restores the
  // earlier setting and then resynchronizes once.
  const bool suppressed = copy->RefreshSuppressed;
  copy->RefreshSuppressed = true;
  const auto refresh_copy = [&] {
    copy->RefreshSuppressed = suppressed;
    copy->Resynchronize();
  };
  try {
    // The whole block is in memory before the copy is emptied, so a failing save leaves the copy's
    // records as they were.
    const std::vector<uint8_t> block = SaveToStream(kStreamKeepIDs, false);
    copy->EmptyTable();
    copy->LoadFromStream(block.data(), static_cast<int64_t>(block.size()), false, kStreamKeepIDs);
  } catch (...) {
    try {
      refresh_copy();
    } catch (...) {
    }
    throw;
  }
  refresh_copy();
}

// ---- BLOB values and the cached-update error -------------------------------------------------

void TDataCursor::PutStreamBlob(int field, uint8_t* record, const uint8_t* bytes, int32_t size) {
  const TFieldDescriptor& desc = BlobFieldDesc(field, false);
  // The field holds no reference, so nothing is read from the BLOB file.
  OpenBlobHere(desc, record, true, kBlobOpenReadWrite);
  WriteBlob(field, record, false, size, bytes, 0);
}

void TDataCursor::ReplaceStoredBlobs(uint8_t* record, const uint8_t* current) {
  // For each BLOB field whose stored record names a chain, the new record is made to take over
  // that chain, so the write reuses or frees it.
  if (!table_->HasBlobFields()) return;
  for (int field = 1; field <= GetFieldCount(); ++field) {
    const TFieldDescriptor& desc = GetFieldDesc(field);
    if (desc.DataType != kFieldBlob) continue;
    const uint8_t* stored = current + desc.Offset;
    const uint32_t first = ReadLE<uint32_t>(stored + 1);
    // The same four bytes as above, read as signed: zero or a negative number names no stored
    // chain, so there is nothing to take over.
    if (ReadLE<int32_t>(stored + 1) <= 0) continue;
    uint8_t* slot = record + desc.Offset;
    // A value loaded by PutStreamBlob has an open buffer, found through the slot; a field that got
    // no value finds none.
    TBlobBuffer* open = open_blobs_.Find(ReadLE<int32_t>(slot + 1));
    if (open == nullptr) {
      // No new value: the chain is emptied, which frees it with the write.
      std::memcpy(slot, stored, 9);
      // The slot now refers to the stored chain, so the open and the truncation act on that chain.
      OpenBlobHere(desc, record, true, kBlobOpenReadWrite);
      TruncateBlob(field, record, false, 0);
      continue;
    }
    // The new value is written over the old chain.
    open->FirstBlock = first;
    // The identifier goes with the first block: the old chain's blocks are known by it. It follows
    // the flag and the 4-byte block number, hence offset 5.
    open->BlobID = ReadLE<uint32_t>(stored + 5);
    // The list keeps the identifier beside the buffer as well, and the two must agree.
    for (TOpenBlobList::Entry& e : open_blobs_.Entries()) {
      if (e.buffer.get() == open) e.stored_id = open->BlobID;
    }
  }
}

uint8_t TDataCursor::DoCachedUpdateError(int32_t record_number, uint8_t* record, bool retry,
                                         uint8_t kind, std::exception_ptr error, uint8_t* current) {
  // With no callback set, the failure passes on to the caller of the load.
  if (!on_cached_update_error_) return kCachedUpdateFail;
  const uint8_t action =
      on_cached_update_error_(record_number, record, retry, kind, std::move(error), current);
  // The callback may have opened BLOBs of the stored record. They are closed here, before a retry
  // clears that buffer.
  if (table_ != nullptr && table_->HasBlobFields()) CloseRecordBlobs(current, false);
  return action;
}

}  // namespace kt7
