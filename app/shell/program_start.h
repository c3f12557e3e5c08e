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

// The start-up order: the splash, the application's title and help file,
// then the main window, the calendar and the dialer (each kept in its
// global), and the message loop until the main window closes. The windows
// made here are freed before it returns. Requires the QApplication and the
// TApplication (Application).
int RunKT7();

}  // namespace kt7
