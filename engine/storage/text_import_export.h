// Text import and export of tables (TDataCursor::ImportTable and
// ExportTable, options in TDataCursor::TTextTransferOptions).
//
// Text layout: one record per line, lines ending in CR LF (the last line of
// an imported file may lack it); values in field-list order separated by the
// delimiter; an optional first line of field names, bare. Export writes
// string values in double quotes with inner double quotes doubled, every
// other value bare, and a NULL or BLOB value as nothing. Import accepts
// values in single or double quotes, skips spaces before a value, cuts values
// to 512 characters, leaves a field whose value is empty at its default and
// reads BLOB fields as NULL. Dates and times use the given formats, floats
// and BCDs the given decimal separator, everything else the canonical text
// of its type.
#pragma once

#include <cstddef>

namespace kt7 {

// The file is read and written in pieces of this size.
inline constexpr size_t kTextTransferBufferSize = 65536;
// Longer imported values are cut.
inline constexpr size_t kImportMaxValueLength = 512;

}  // namespace kt7
