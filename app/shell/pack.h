// TfrmPack ("frmPack", caption "Pack/Repair Tables"): repairs and compacts
// every table of the open company in a fixed order, after making sure that
// nobody else has the company open and that no other window is open.
//
// Each table is rebuilt by the engine (repair, then optimize keeping the
// old files as backups). The rebuilt tables are swapped in together at the
// end of the run (or when a table fails, up to it), each step synced for all
// of them at once, so that a crash leaves every table old or rebuilt. A
// failure stops the run at that table and the company table is opened
// again. Once every table is rebuilt, lines left without their document
// are removed (RemoveHeaderlessLines). Not available in a remote session.
//
// Modal, freed when closed. Threads: the main thread only.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "engine/components/movari_table.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmKT7;

// The 60 tables in the order they are packed.
extern const std::array<const char*, 60> kPackTables;

// Repairs and optimizes the table `table` names (closed). A table the repair
// had to mend has its files and `folder` (a local company's folder; empty:
// none) synced before the rebuild; the rebuilt table is on the disk when
// this returns.
void RepairAndOptimize(TMOVARITable* table, const std::string& folder);

// Sets each name of kPackTables on `table` in turn and calls
// `repair_and_optimize` with it, stopping at the first failure, which passes
// on. The engine makes the rebuilt tables durable together once the last is
// done, or once the failing one has stopped the run: the tables before it
// are done, the rest as they were.
void PackTables(TMOVARITable* table, const std::function<void(TMOVARITable*)>& repair_and_optimize);

// A document's lines and the header they belong to: `lines` rows whose
// `key` names no `header` row by its primary index are headerless.
struct THeaderLines {
  const char* header;
  const char* lines;
  const char* key;
};

// Every document whose lines are stored before its header, so that a
// program stopped while it edits a new or copied one leaves them stored
// without it.
extern const std::array<THeaderLines, 11> kHeaderLineTables;

// Deletes the lines of kHeaderLineTables whose key names no header (lines
// with no key are kept) and returns how many went. Each pair of tables is
// held exclusively meanwhile: another station's unsaved new document has
// its lines stored without a header too, so the caller must also have made
// sure no one else has the company open. Raises when a table cannot be
// opened exclusively.
int RemoveHeaderlessLines(const std::string& session_name, const std::string& database_name);

class TfrmPack : public TForm {
 public:
  TfrmPack(TComponent* owner, TfrmKT7* main_window);
  std::string ClassName() const override { return "TfrmPack"; }

  TLabel* Label1;
  TButton* btnOK;
  TButton* btnCancel;
  TProgressBar* ProgressBar1;
  TMOVARITable* Table1;

  void FormCreate(TObject* Sender);
  void btnOKClick(TObject* Sender);
  // Repairs and optimizes the table Table1 names, syncs it, steps the bar.
  void RepairAndOptimizeTable(TMOVARITable* Table);

  // Lines without a document the last run removed.
  int HeaderlessLinesRemoved() const { return headerless_lines_removed_; }

 private:
  int headerless_lines_removed_ = 0;
  TfrmKT7* main_window_;
};

// Creates the window under the hourglass and shows it modally.
TModalResult ShowPack(TfrmKT7* main_window);

}  // namespace kt7
