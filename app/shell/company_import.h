// Carrying a company of an earlier version into the open one: the 60
// tables are emptied in one order and copied from the old folder in
// another, so that every table is copied after the tables its conversions
// look values up in. Older layouts are told apart table by table from the
// fields the old table has or lacks, never from a version number.
//
// TImportCopier works on two table components: `current` on the open
// company's database and `old` on the old folder (read-only, exclusive).
// Lookups go to the already copied tables of the current database through
// components of its own on the same session and database. Nothing here
// shows a window or a message; TfrmImport (import_window.h) does.
//
// Threads: the main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/movari_table.h"

namespace kt7 {

extern const std::array<const char*, 60> kImportEmptyOrder;
extern const std::array<const char*, 60> kImportCopyOrder;

// The warning shown when the old folder lacks `table` (a name without
// ".DAT").
std::string MissingTableWarning(const std::string& table);

// The message of a duplicate key met while copying `table`.
std::string DuplicateDataMessage(const std::string& table, const std::string& engine_message);

// Opens every table of kImportCopyOrder that `old` finds in its folder once,
// read-only and exclusively, and closes it again. The first that cannot be
// opened (damaged, of an older engine format, held by another program)
// passes its error on. Absent tables are skipped.
void CheckOldTablesReadable(TMOVARITable* old);

class TImportCopier {
 public:
  // Both components closed; `current` names the current database, `old`
  // the old folder (its DatabaseName). Neither is owned.
  TImportCopier(TMOVARITable* current, TMOVARITable* old);
  ~TImportCopier();
  TImportCopier(const TImportCopier&) = delete;
  TImportCopier& operator=(const TImportCopier&) = delete;

  // Empties `table` (a name without ".DAT") of the current database through
  // `current`, opened exclusively, and writes its buffers.
  void EmptyCurrentTable(const std::string& table);

  // Copies `table` from the old folder with its conversion. False (nothing
  // done) when the old folder has no such table. A duplicate key raises
  // Exception DuplicateDataMessage; other errors pass on unchanged. Both
  // tables are closed on every path.
  bool CopyOldTable(const std::string& table);

 private:
  class Lookups;
  void CopyRows(const std::string& table);
  void PostPass(const std::string& table);

  TMOVARITable* current_;
  TMOVARITable* old_;
  std::unique_ptr<Lookups> lookups_;
};

}  // namespace kt7
