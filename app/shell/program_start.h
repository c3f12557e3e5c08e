// The program's start: its command line ("kt7 <company folder> <private
// folder>", both optional) and the start-up order that runs it.
//
// Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

namespace kt7 {

// The arguments after the program name, as the program was started with
// them (the windowing system's own options already taken out).
void SetProgramArguments(std::vector<std::string> arguments);
// Argument `index` counting from 1 (1: the company folder, 2: the private
// folder); empty when there is no such argument.
std::string ParamStr(int index);
int ParamCount();

class TfrmKT7;

// Connects the company functions to the main window: gives it its company
// table "tblCompany" and users table "tblUsers" (owned by it, with the
// edit-error handler), and fills the company hooks with the real open,
// close, table creation, sample data, login and Security check. A hook that
// is already filled (installed earlier, or by a test) is kept.
void ConnectCompanyFunctions(TfrmKT7* main_window);

// The start-up order: the splash, the application's title and help file,
// then the main window, the calendar, the dialer and the lookups module
// (each kept in its global), the company functions, and the message loop
// until the main window closes. What it made is freed before it returns.
// Requires the QApplication and the TApplication (Application).
int RunKT7();

}  // namespace kt7
