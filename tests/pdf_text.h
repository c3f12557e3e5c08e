// Reading back what a test printed to the PDF printer: the text of a PDF as
// pdftotext lays it out. Shared by the report and module test executables.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kt7::testsupport {

// Whether pdftotext is there.
inline bool HavePdfToText() {
  return std::system("command -v pdftotext >/dev/null 2>&1") == 0;
}

// What a shell command writes to its standard output (its errors dropped);
// empty when it cannot be run.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The text of a PDF as pdftotext gives it (pages separated by "\f"); empty
// when pdftotext is missing or cannot read the file.
inline std::string PdfText(const std::string& file) {
  return CommandOutput("pdftotext -layout '" + file + "' -");
}

}  // namespace kt7::testsupport
