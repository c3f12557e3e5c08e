// Making what the shell writes survive a power cut: the files of a new
// company, of a packed table and of a backup are synced once they are
// complete, and then the folder that names them (and the parent of a folder
// this run made, since a new folder's own name lives there).
//
// Everything goes through the OS layer's SyncFileByName / SyncFolderToDisk;
// a test may watch the calls through SetSyncObserver. Temporary tables never
// come here. Threads: the main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kt7 {

// Called before each sync with the path as passed and whether it is a folder.
using TSyncObserver = std::function<void(const std::string& path, bool folder)>;
// Installs an observer (empty: none) and returns the previous one.
TSyncObserver SetSyncObserver(TSyncObserver observer);

// Sync one file or one folder ("\" or "/" delimiters). False on failure.
bool SyncFile(const std::string& path);
bool SyncFolder(const std::string& path);

// Creates every missing level of `folder` (as ForceDirectories) and
// remembers the levels it made, so that a later SyncMadeFolders makes their
// names durable too. True when the folder exists afterwards.
bool MakeFolderDurably(std::string_view folder);

// Syncs the parent of every level of `folder` that MakeFolderDurably made in
// this run (deepest first) and forgets them.
void SyncMadeFolders(std::string_view folder);

// Syncs everything written in the folder (every file in it and its own
// entries) with one call to the file system that holds it: for a folder of
// many new files, which one sync per file would make wait once per file. The
// observer sees it as a sync of the folder.
bool SyncFolderWhole(const std::string& folder);

// Syncs every file in `folder` whose name without extension is one of
// `tables` (ignoring case; "Company.DAT" and "Company" both match
// "company.idx"), then the folder itself. False when any sync failed.
bool SyncTableFiles(const std::string& folder, const std::vector<std::string>& tables);

// The folder of a path in the engine's form (the database component keeps
// "\" delimiters) as a system path.
std::string SystemFolderPath(std::string_view folder);

}  // namespace kt7
