// Verifying and repairing the headers of a table's three files: the data
// file's header and field descriptors, the index file's header and index
// descriptors, and the BLOB file's header. Each routine writes one log line per
// finding and answers true when it found nothing.
//
// With verify set a routine only reports: nothing changes in memory or on
// disk. Without it each line ends in ", error fixed" (or ", error cannot be
// fixed") and the correction is made in the header images held in memory, to
// be written by the table repair that follows (table_repair.h), which rebuilds
// the free record chain, the BLOB chains and the indexes. Two corrections
// reach the disk at once: a data or BLOB file whose tail holds a part of a
// record or block (or data-file records of zero bytes past those the header
// counts) is cut at its last whole unit; RepairTableHeaders makes these cuts
// only once the mended headers pass the checks of an open.
//
// A mend never moves the records' layout away from the one they were written
// with when the stored physical sizes and offsets agree with each other and
// with the file: a declared size or field count that contradicts them is
// derived from them, as is a BLOB block size from the BLOB file.
//
// Requires: the table is open (its headers read, unchecked) and not used by
// anyone else while a repair runs; the caller holds what locks it needs.
#pragma once

#include <functional>
#include <string_view>

namespace kt7 {

class TDataTable;

// Receives each log line of a verify or repair run.
using TRepairLog = std::function<void(std::string_view line)>;

// The data file: every field descriptor in order (name, type, declared size,
// value texts, scale, record offset, number), then the record size, the file
// size against whole records, the next record number, the free record head
// and the BLOB field count. A repair leaves the header at version 6 with an
// empty free chain (the record pass links the deleted records again).
bool RepairDataFileHeader(TDataTable& table, const TRepairLog& log, bool verify);

// The index file: the free page head, then slots 0..secondary count (names,
// the primary definition, key fields, key size, field count, root and data
// pages) and slot 31 "Sys Text". A repair removes the indexes whose key cannot
// be kept, last first. Uses the data file's fields as they stand, so it runs
// after RepairDataFileHeader.
bool RepairIndexFileHeader(TDataTable& table, const TRepairLog& log, bool verify);

// The BLOB file: its size against whole blocks, the next block number and the
// free block head. A table without BLOB fields answers true at once.
bool RepairBlobFileHeader(TDataTable& table, const TRepairLog& log, bool verify);

// The three routines' answers.
struct THeaderVerdicts {
  bool data = true;
  bool index = true;
  bool blob = true;
  // Repair: false when the mended headers would still not open the table;
  // then nothing was changed, in memory or on disk, and each finding was
  // logged ending in ", error cannot be fixed".
  bool mendable = true;
  bool AllSound() const { return data && index && blob; }
};

// Runs the data, index and BLOB routines in that order. A repair keeps its
// mends (and cuts the files) only when the table then passes the checks of a
// plain open; otherwise it leaves everything as it was (mendable false).
THeaderVerdicts RepairTableHeaders(TDataTable& table, const TRepairLog& log, bool verify);

}  // namespace kt7
