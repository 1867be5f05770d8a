#pragma once
// The structure of an Access (Jet 4) file that libmdb trusts: the rows of a
// page, the parts of a row, the pieces of a memo. Where these contradict
// themselves libmdb reads past them with wrong values (another row's bytes,
// an empty text), so the reader checks them first. Each check gives "" or, in
// Russian, what contradicts itself.
// glib first: mdbtools.h includes it inside its extern "C".
#include <glib.h>
#include <mdbtools.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Page n of the file into a buffer of the page size; false when there is none.
using PageReader = std::function<bool(uint32_t n, unsigned char* page)>;

// Each row of the data or long-value page number (size bytes) lies after its
// offset table and ends where the row before it starts, row 0 at the page
// end, as libmdb reads them.
std::string PageRowsFault(const unsigned char* page, size_t size, uint32_t number);
// Where row k of a page so checked starts and ends.
void RowSpan(const unsigned char* page, size_t size, unsigned k, unsigned& start, unsigned& end);

// The definition of table t, whose rows have at most maxColumns columns
// (deleted ones included, as their numbers are): each column with its own
// number below that, its own id, a fixed one its own bytes, a variable one
// its own place among the table's variable values, and each flagged fixed
// or variable as its type is.
std::string DefinitionFault(const MdbTableDef* t, unsigned maxColumns);

// The row [start, end) of table t on page: no more columns than maxColumns,
// no more variable ones than the table has, their offsets rising inside the
// row, every fixed column of the table inside its fixed part, every
// variable column its null mask says is there with a place among them, none
// that is NULL with bytes.
std::string RowFault(const MdbTableDef* t, const unsigned char* page, unsigned start, unsigned end,
                     unsigned maxColumns);

// The memo column c whose value (its 12-byte header, an inline text after it)
// is the bytes of value: its pieces on long-value pages, their bytes as many
// as its header says.
std::string MemoFault(const MdbColumn* c, const unsigned char* value, size_t valueBytes, size_t pageSize,
                      const PageReader& read);
