// Helpers that the windows of every module call: rounding of amounts, the
// reading of typed dates with two-digit years, the copying of a database
// folder, and the directory test and creation. They hold no state.
//
// Plain C++ (no Qt): the hourglass and the progress window of a copy belong
// to the window that starts it, which passes a progress callback here.
//
// Threads: the main thread (StrToDateWindowed reads the global format
// settings and the clock; CopyDatabaseFiles calls back on the caller's
// thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/datetime.h"
#include "platform/core/format.h"

namespace kt7 {

// Rounds to a whole number, halves away from zero (0.5 -> 1, -0.5 -> -1,
// 2.5 -> 3). The value is first snapped to 7 decimals, so floating-point
// noise below that does not decide a half: 1.005 * 100 gives 101 although
// its binary value lies below 100.5. Callers round to cents as
// RoundHalfAwayFromZero(x * 100) / 100. Infinities and NaN come back as they
// went in.
long double RoundHalfAwayFromZero(long double x);

// The date as a masked date box shows it while it is typed: the short
// date's order with two digits for each part ("dd/mm/yy" for "d/M/yyyy"),
// so that every digit sits in its place in the mask.
std::string MaskedDate(TDateTime date);

// Reads a typed date in the settings' short date order and separator, with
// the current year taken from the clock seam (platform/core/clock.h):
//  - "29/02/00" and "02/29/00" (with the settings' separator) always mean the
//    year 2000;
//  - a year of one or two digits is put in the century that places it no
//    earlier than TwoDigitYearCenturyWindow years before the current year,
//    and a date given as two numbers takes the current year;
//  - a year 1900..1949 then moves to 2000..2049 and a year after 2050 back
//    by a century (2051 -> 1951); years before 1900 and 1950..2050 stay.
// Raises EConvertError "'<text>' is not a valid date" for anything else.
TDateTime StrToDateWindowed(std::string_view text, const TFormatSettings& fs = FormatSettings);

// The title of the progress window a database copy shows.
inline constexpr char kCopyDatabaseProgressTitle[] = "Backing up database";

// Progress of a copy: bytes copied so far and in all. Return false to cancel.
using TCopyProgress = std::function<bool(uint64_t done_bytes, uint64_t total_bytes)>;

// Copies the files (not folders) that the last part of `source` matches,
// with "*" and "?" wildcards ignoring case ("*.*" is every file), from the
// folder before it into the folder `target`. Paths may use "\" or "/". The
// target folder is created with every missing level; existing files there
// are overwritten without asking (a name that differs only in letter case
// is overwritten as well). A file is never copied onto itself.
//
// True when every file was copied. False when the source folder is missing,
// a file cannot be read or written, or `progress` cancelled; the file being
// copied at that moment is removed from the target, the ones before it stay.
// `error`, when given, receives what went wrong; it is left empty for a
// cancellation.
bool CopyDatabaseFiles(std::string_view source, std::string_view target,
                       const TCopyProgress& progress = {}, std::string* error = nullptr);

// True when `path` names an existing directory ("\" or "/" delimiters; the
// parts are found ignoring case, as the engine finds them).
bool DirectoryExists(std::string_view path);

// Creates every missing level of `path`. True when the directory exists
// afterwards; false for an empty path or when a level cannot be made.
bool ForceDirectories(std::string_view path);

// True when the folder holds a company's company table ("company.DAT"),
// found ignoring case on the local disk. False for an empty folder name.
bool CompanyTableExists(std::string_view folder);

}  // namespace kt7
