// TfrmPack ("frmPack", caption "Pack/Repair Tables"): repairs and compacts
// every table of the open company in a fixed order, after making sure that
// nobody else has the company open and that no other window is open.
//
// Each table is rebuilt by the engine (repair, then optimize keeping the
// old files as backups) with forced flushes, so that the new files are on
// the disk before the engine renames them into place; the folder is synced
// after them. A failure stops the run at that table and the company table is
// opened again. Not available in a remote session.
//
// Modal, freed when closed. Threads: the main thread only.
#pragma once

#include <array>
#include <string>

#include "engine/access/components/movari_table.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmKT7;

// The 60 tables in the order they are packed.
extern const std::array<const char*, 60> kPackTables;

// Repairs and optimizes the table `table` names (closed), then syncs its
// files and `folder` (a local company's folder; empty: no sync). The session
// should force its flushes meanwhile, so that the engine writes the new
// files through before it renames them.
void RepairAndOptimize(TMOVARITable* table, const std::string& folder);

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

 private:
  TfrmKT7* main_window_;
};

// Creates the window under the hourglass and shows it modally.
TModalResult ShowPack(TfrmKT7* main_window);

}  // namespace kt7
