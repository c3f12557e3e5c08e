// Lists that follow what runs and editors change: a posting run or an editor
// that changed rows another open list shows has that list read them again,
// so that no list shows rows as they were until the user presses F5.
//
// A run or editor says which tables it changed (NotifyTablesChanged); every
// open list over one of them refreshes, and so does every lookup table that
// fills the choice boxes. The windows need not know each other.
//
// Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

namespace kt7 {

class TForm;

// Rows of `tables` changed. A table is named by its file ("ARInv.DAT") or
// its base name ("ARInv"), in any case. Each open window with a Refresh
// command ("mnuRefresh") that owns an open table over one of them runs that
// command once; the list keeps its current row where that row still exists.
// Each lookups-module table over one of them is refreshed. A table being
// edited is left alone (a refresh would post or lose what is typed there),
// and so is its window. Errors are ignored, as a refresh's are: the list
// shows what it had, and F5 tries again.
void NotifyTablesChanged(const std::vector<std::string>& tables);

// Another instance of the program on the same company changes rows that no
// notice of this process reports. A window with a Refresh command runs it
// once when one of its open tables changed on disk since it read them (asked
// of the table's change counters, without reading rows; a server's table
// always answers yes); a window whose changed table is being edited is left
// alone.
void RefreshWhenChangedElsewhere(TForm* form);
// Has every window the user comes back to (activates) do the above.
void FollowOtherPrograms();

}  // namespace kt7
