// How a shared open table (data_table.h) coordinates with other processes and
// with its own cursors: the table read and write locks in the folder's lock
// file, record locks, the whole-table lock (LOCKTABLE) and semaphores in the
// data file, detection of other processes' changes, writing the caches back,
// transactions at table level, and the cipher of encrypted tables. The
// operations are members of TDataTable, defined in table_transaction.cpp;
// this header holds the cipher object the table lends to its files.
//
// Lock positions (T = the engine's DataLockTop, R = its RecordLockRange):
//
//   what                    where                        length
//   record n                data file, T - n             1
//   LOCKTABLE               data file, T - R             R
//   semaphore n (1..1,024)  data file, T - R - n         1
//   table read/write lock   lock file, the table's slot  (lock_file.h)
//   transaction byte        lock file, the table's slot  1
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/storage/data_file_format.h"

namespace kt7 {

class TDataTable;

// The cipher of an encrypted table: the engine's buffer cipher keyed by the
// table's password, in whole 8-byte blocks with a shorter tail left plain.
class TTablePasswordCipher final : public TTableCipher {
 public:
  explicit TTablePasswordCipher(TDataTable& table) : table_(table) {}
  void Encrypt(uint8_t* buffer, size_t length) override;
  void Decrypt(uint8_t* buffer, size_t length) override;

 private:
  TDataTable& table_;
};

}  // namespace kt7
