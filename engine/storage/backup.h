// Backup and restore of a database directory: chosen tables written into one
// backup file, the description and table list of a backup file, and chosen
// tables restored from it. Each table file is kept in the backup as a stored
// copy (stored_copy.h).
//
// Backup file (little-endian, written sequentially):
//   item                 width                 content
//   signature digest     16                    the engine's signature digest
//                                              (a reader also takes the MD5
//                                              digest of "MOVARI_SIG")
//   version              int64                 42600
//   time                 8-byte float          date-time of the backup
//   description          1 + n                 length byte and characters
//   table count N        uint32
//   table names          N x (1 + n)           without folder and extension
//   per table, in the same order:
//     data file name     1 + n                 without folder, with extension
//     BLOB field count   uint32
//     data file size     int64
//     data file          stored copy
//     index file name    1 + n
//     index file size    int64
//     index file         stored copy
//     BLOB file name     1 + n                 } only when the BLOB field
//     BLOB file size     int64                 } count is above 0
//     BLOB file          stored copy           }
//
// Backup, BackupInfo and Restore never raise: a failure is a false result and,
// for backup and restore, an error line in the log. Only a remote directory's
// exchange with its server raises when it fails. The directory's OnLog
// hook receives the log lines and its OnProgress hook the file progress,
// each only when the caller wants them. Both run to their end on the
// caller's thread.
//
// Restore accepts a stored file only under a bare name (no "/", "\", "..",
// ":") of the requested table with the engine's extension for its kind;
// anything else is logged and skipped. Each table is read into new temporary
// files in the directory's folder and moved into place only once all its
// files were read whole; a table open in this process is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/datetime.h"

namespace kt7 {

class TDataDirectory;

inline constexpr int64_t kBackupFileVersion = 42600;

// Writes the tables into a new backup file (an existing one is replaced)
// under the database-wide transaction lock, each table's buffers flushed
// first; compression level 0 (none) to 9. A failure deletes the backup file.
bool Backup(TDataDirectory& directory, std::string_view backup_file_name,
            std::string_view description, bool want_log, bool want_progress,
            const std::vector<std::string>& table_names, uint8_t compression_level);

// The description, table names and time of a backup file; false for a
// missing, foreign or damaged file.
bool BackupInfo(TDataDirectory& directory, std::string_view backup_file_name,
                std::string& description, std::vector<std::string>& table_names,
                TDateTime& backup_time);

// Restores the listed tables of the backup file (names compared ignoring
// case; the file's other tables are passed over) under the database-wide
// transaction and commit locks.
bool Restore(TDataDirectory& directory, std::string_view backup_file_name,
             const std::vector<std::string>& table_names, bool want_log, bool want_progress);

// The same three for a remote directory (backup_remote.cpp): one request
// each; the server's log lines and progress arrive as callbacks. A failed
// exchange raises.
bool RemoteBackup(TDataDirectory& directory, std::string_view backup_file_name,
                  std::string_view description, bool want_log, bool want_progress,
                  const std::vector<std::string>& table_names, uint8_t compression_level);
bool RemoteBackupInfo(TDataDirectory& directory, std::string_view backup_file_name,
                      std::string& description, std::vector<std::string>& table_names,
                      TDateTime& backup_time);
bool RemoteRestore(TDataDirectory& directory, std::string_view backup_file_name,
                   const std::vector<std::string>& table_names, bool want_log, bool want_progress);

// The local side of Backup, BackupInfo, Restore and DoFileProgress, which
// the directory's local body runs.
bool LocalBackup(TDataDirectory& directory, std::string_view backup_file_name,
                 std::string_view description, bool want_log, bool want_progress,
                 const std::vector<std::string>& table_names, uint8_t compression_level);
bool LocalBackupInfo(TDataDirectory& directory, std::string_view backup_file_name,
                     std::string& description, std::vector<std::string>& table_names,
                     TDateTime& backup_time);
bool LocalRestore(TDataDirectory& directory, std::string_view backup_file_name,
                  const std::vector<std::string>& table_names, bool want_log, bool want_progress);
void LocalFileProgress(TDataDirectory& directory, std::string_view file_name, int percent);

// A log line to the directory's OnLog hook, when set.
void DoLog(TDataDirectory& directory, std::string_view text);

// File progress to the directory's OnProgress hook, when set: a remote
// directory passes the text on unchanged; locally a table file's name
// (folder dropped) becomes name + " (data)", " (indexes)" or " (BLOBs)" by its
// extension, and any other file reports nothing.
void DoFileProgress(TDataDirectory& directory, std::string_view file_name, int percent);

}  // namespace kt7
