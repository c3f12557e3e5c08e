// Lists that follow what runs and editors change: a posting run or an editor
// that changed rows another open list shows has that list read them again,
// so that no list shows rows as they were until the user presses F5.
//
// Threads: the main thread only.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kt7 {

// Runs the Refresh command ("mnuRefresh") of each named list window that is
// open. Errors are ignored, as a refresh's are: the list shows what it had.
void RefreshOpenLists(std::initializer_list<std::string_view> names);

}  // namespace kt7
