// The engine's free functions on texts: splitting, padding and searching; the
// rules by which names are recognised as paths, extensions and the in-memory
// database; the SQL LIKE and wildcard matchers; the character classes of the
// expression tokenizer; and the fixed texts of the query plan.
//
// Texts are Windows-1252 bytes. Short texts are std::string (names, paths,
// tokens); functions suffixed PChar work on null-terminated buffers that the
// caller sizes. Positions are 1-based, 0 meaning "not found". The engine's
// path delimiter is "\"; translation to "/" happens only at the system call.
// No function here keeps state; all may be called from any thread.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/locales.h"

namespace kt7 {

// Compares the first length bytes as unsigned bytes: 0 when equal, else the
// sign of the first differing pair, negated when descending. An absent first
// buffer gives 1, an absent second one -1.
int CompareBytes(const void* a, const void* b, size_t length, bool descending);

// --- Tokens and lists --------------------------------------------------------

// Returns the part of text before the first separator and leaves the rest after
// it in text; without a separator the whole text goes out and text is emptied.
std::string ExtractFirstToken(std::string& text, std::string_view separator);
// Clears list and fills it with the parts of text, in order. An empty text
// gives no parts, and a separator at the very end adds no empty last part.
void SplitTextToList(std::string_view text, std::string_view separator,
                     std::vector<std::string>& list);

// A set of character codes: bit c set when code c is a member.
using CharSet = std::bitset<256>;
// The members 1..255 in ascending order (code 0 cannot appear in a text).
std::string CharSetToText(const CharSet& set);
CharSet TextToCharSet(std::string_view text);

// --- Short texts ---------------------------------------------------------------

std::string PadLeftWithChar(std::string_view text, size_t length, char pad);
// n copies of text; empty for n <= 0.
std::string RepeatText(std::string_view text, int n);
// The first n, last n, or n characters from a 1-based start; n and start are
// clamped to the text, so nothing outside it is ever read.
std::string LeftChars(std::string_view text, int n);
std::string RightText(std::string_view text, int n);
std::string MidText(std::string_view text, int start, int n);
// 1-based position of the first or last occurrence of sub in text; 0 when absent
// or when sub is empty.
int PosText(std::string_view sub, std::string_view text);
int LastPosText(std::string_view sub, std::string_view text);
// Text without any CR or LF.
std::string RemoveLineBreaks(std::string_view text);
// Every doubled quote of the kind ('"' or '\'') becomes one; with quote 0,
// doubled quotes of both kinds.
std::string CollapseDoubledQuotes(std::string_view text, char quote);

// --- Null-terminated texts ----------------------------------------------------

// Remove every occurrence of c at both ends, the end, or the start; in place.
void TrimCharPChar(char* text, char c);
void TrimTrailingCharPChar(char* text, char c);
void TrimLeadingCharPChar(char* text, char c);
// Copy the first or last n characters (clamped to the text) into dest, which
// holds at least n + 1 bytes. Returns dest.
char* LeftPChar(char* dest, const char* src, int n);
char* RightPChar(char* dest, const char* src, int n);
// src repeated n times, at least once, into dest (sized by the caller).
char* RepeatPChar(char* dest, const char* src, int n);
// 1-based position of sub in text; 0 when absent or sub is empty.
int PosPChar(const char* sub, const char* text);
// Non-overlapping occurrences of sub in text (SQL OCCURS); 0 for an empty sub.
int CountOccurrencesPChar(const char* text, const char* sub);
// Length of text after every occurrence of search is replaced by replacement
// (SQL REPLACE), excluding the terminator.
size_t ReplacedLengthPChar(const char* text, const char* search, const char* replacement);
// The replacement itself into dest, which holds ReplacedLengthPChar(...) + 1
// bytes. An empty search, or search equal to replacement, copies text.
char* ReplaceAllPChar(char* dest, const char* text, const char* search, const char* replacement);

// --- Paths and names ------------------------------------------------------------
// The functions that add or remove "\" and ReplaceOrAppendFileExtension first
// trim blanks (codes up to the space) from both ends; the others take the text
// as it is.

// Every "/" becomes "\".
std::string NormalizePathDelimiters(std::string_view name);
// Removes the part from the last "." when that "." lies after the last "\".
// When extension (with its ".") is given, only when the part equals it
// ignoring case.
std::string RemoveFileExtension(std::string_view name, std::string_view extension = {});
// Replaces the extension when it equals old_extension ignoring case, else
// appends new_extension.
std::string ReplaceOrAppendFileExtension(std::string_view name, std::string_view old_extension,
                                         std::string_view new_extension);
// The file-name part of path (after the last "\" or ":") without extension.
std::string ExtractFileNameWithoutExtension(std::string_view path, std::string_view extension);
std::string AddTrailingBackslash(std::string_view text);
std::string RemoveTrailingBackslash(std::string_view text);
std::string RemoveLeadingBackslash(std::string_view text);
std::string RemoveTrailingBackslashes(std::string_view text);
std::string RemoveLeadingBackslashes(std::string_view text);
std::string TrimBackslashes(std::string_view text);
// A database name is a directory path when it contains ":" or "\", or when
// the character after its first "." is "\"; otherwise it names a database
// known to a server.
bool IsPathName(std::string_view name);
// The name without leading and trailing "\" is "Memory", ignoring case.
bool IsMemoryDatabaseName(std::string_view name);

// --- Character classes of the expression tokenizer --------------------------------

constexpr bool IsIdentifierStartChar(char c) {
  const auto u = static_cast<uint8_t>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || (u >= 128 && u <= 254);
}
constexpr bool IsDigitChar(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool IsIdentifierChar(char c) {
  return IsIdentifierStartChar(c) || IsDigitChar(c);
}
constexpr bool IsExtraIdentifierChar(char c) {
  return c == '!' || c == '$' || c == '@';
}
constexpr bool IsOperatorChar(char c) {
  return (c >= '*' && c <= '/') || (c >= ':' && c <= '>') || c == '\\' || c == '`';
}

// --- Query plan texts ----------------------------------------------------------

std::string OptimizationLevelText(int level);
std::string JoinTypeText(int join_type);
std::string SetOperationText(int operation);
// The SQL name of an engine field type (type, subtype, size, scale); empty for
// an unknown type.
std::string SQLTypeNameText(int type, int subtype, int size, int scale);

// --- Matching -----------------------------------------------------------------------

// Whether the whole null-terminated text matches the SQL LIKE pattern under
// the locale, case-sensitive. escape 0 means no escape character.
bool MatchLikeLocale(LocaleID locale, const char* text, const char* pattern, char escape);
// Whether the whole text matches the wildcard pattern: "*" (or "%" when
// sql_style) for any run, "_" for one character when sql_style, and a
// one-character escape text making the next pattern character literal.
// Characters compare as bytes, or through the fixed Windows-1252 case table
// when case is ignored (the same for every user and machine).
bool MatchWildcardPattern(std::string_view text, std::string_view pattern, bool sql_style,
                          bool case_sensitive, std::string_view escape);

}  // namespace kt7
