// Where the program keeps its own files: the ini file "KT7.ini" and the
// folders "Priv" (the session's private working folder) and "Data" (the
// sample company).
//
// The base folder is chosen once per call, in this order:
//   1. $KT7_HOME when it is set and not empty;
//   2. the folder of the program file, when the program may write there;
//   3. $XDG_DATA_HOME/kt7, or ~/.local/share/kt7 when XDG_DATA_HOME is unset
//      or empty (a relative XDG_DATA_HOME is ignored, as the XDG rules say).
// Every folder returned ends with "/". The base folder is created when it is
// missing (for cases 1 and 3); a failure to create it is not reported, the
// ini file then simply reads as defaults.
//
// Threads: any thread; the functions read the environment on each call.
#pragma once

#include <string>

namespace kt7 {

// The inputs of the rule, gathered from the process by BaseFolder().
struct BaseFolderInputs {
  std::string kt7_home;        // $KT7_HOME
  std::string program_folder;  // folder of the program file, with "/"
  bool program_folder_writable = false;
  std::string xdg_data_home;  // $XDG_DATA_HOME
  std::string home;           // $HOME, else the password database's home
};

// The rule itself, without touching the system.
std::string ResolveBaseFolder(const BaseFolderInputs& inputs);

// Folder of the running program file, with a trailing "/".
std::string ProgramFolder();
// The base folder for this process (created when missing, see above).
std::string BaseFolder();
// BaseFolder() + "KT7.ini".
std::string IniFileName();
// BaseFolder() + "Priv" and + "Data" (no trailing "/": callers append as the
// settings they replace did).
std::string PrivFolder();
std::string DataFolder();

}  // namespace kt7
