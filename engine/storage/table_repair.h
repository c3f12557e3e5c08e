// Verify and repair of one open table: headers (header_repair.h), record
// identifiers, record checksums, BLOB chains, index contents, full-text
// parameters and words, the next record identifier, the next autoincrement
// value and the record count. Every finding is one log line; the verdict is
// true when nothing was found. Verify changes nothing; repair fixes each
// finding as it logs it and rebuilds the indexes when they do not match the
// records.
//
// The cursor's RepairTable (and the upgrade, which ends with a forced rebuild)
// opens the table and calls RepairTable below with its log and step-progress
// callbacks and its record hash; the remote request and the cursor's
// "repairing" mark stay the cursor's.
//
// Also here: the full-text key of a word.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/header_repair.h"
#include "engine/storage/index_file_format.h"
#include "engine/storage/index_keys.h"
#include "engine/support/field_descriptor.h"
#include "engine/support/md5.h"

namespace kt7 {

class TDataTable;
class TIndexBTree;

struct TRepairOptions {
  bool Verify = true;                   // false: repair
  bool AllowForeignBlobOwners = false;  // adopt BLOB blocks stamped with another owner
  bool Undelete = false;                // bring deleted records back (forces a rebuild)
  bool ForceIndexRebuild = false;       // rebuild the indexes even when they match
  // The open replaced a lost index file: whatever it holds now was not built
  // from the table's own definitions, so it counts as not matching.
  bool IndexFileRecreated = false;
};

struct TRepairCallbacks {
  // The RecordHash of a stored record: the record writer's own routine, so
  // that what the writer stores the repair accepts. Required.
  std::function<void(const uint8_t* record, uint8_t* digest)> RecordHash;
  // After the header pass, before the records are read (a repair may have
  // changed the field descriptors the hash works from).
  std::function<void()> HeadersChecked;
  TRepairLog Log;
  // Step text and percent.
  std::function<void(std::string_view step, int percent)> StepProgress;
  // A record pass reports when its percent has grown by at least this much.
  int ProgressStepPercent = 5;
};

// Verifies or repairs the open table. Problems with the table's contents are
// log lines and a false verdict; a failure to read, write or lock the table's
// files passes on (a further repair run continues where this one stopped).
// Requires: the table is open with its caches written (a repair writes them
// first; verify measures the files as they are on disk); a repair needs it
// opened exclusively (a shared table is write-locked for the run, a verified
// one read-locked).
bool RepairTable(TDataTable& table, const TRepairOptions& options,
                 const TRepairCallbacks& callbacks);

// ---- Full-text words --------------------------------------------------------------

// Builds the 68-byte key of one word of the full-text index: 1, the field
// number (2 bytes big-endian), the word upper-cased under the locale and
// zero-padded to 61 bytes, and the record ID as an order-preserving integer.
void BuildTextIndexKey(int field_number, std::string_view word, uint32_t record_id, LocaleID locale,
                       uint8_t* key);

}  // namespace kt7
