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

// The text of a PDF as pdftotext gives it (pages separated by "\f"); empty
// when pdftotext is missing or cannot read the file.
inline std::string PdfText(const std::string& file) {
  std::string out;
  FILE* pipe = ::popen(("pdftotext -layout '" + file + "' - 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace kt7::testsupport
