#pragma once
// A paired report's texts to the rows of the object's data and extra tables.
// Pure value code: texts stay Windows-1251 bytes and numbers are read by the C
// locale's rules whatever the user's locale is. Hex fields read as strtol with
// base 16 into 32 bits (clamped: "FFFFFFFF" gives 2147483647); decimal fields
// as atof with both ',' and '.' taken as the decimal point.
#include "loader/core/Cp1251Text.h"
#include "loader/core/DBEntry.h"
#include "loader/core/ReportRecord.h"

#include <cstdint>
#include <string_view>

// The marker words of the texts, as Windows-1251 bytes.
inline constexpr std::string_view MarkerInputs = "\xC2\xF5\xEE\xE4\xFB:";       // "Входы:"
inline constexpr std::string_view MarkerOutputs = "\xC2\xFB\xF5\xEE\xE4\xFB:";  // "Выходы:"
inline constexpr std::string_view MarkerOutdated =
    "\xD3\xF1\xF2\xE0\xF0\xE5\xE2\xF8\xE5\xE5";                                   // "Устаревшее"
inline constexpr std::string_view MarkerFresh = "\xD1\xE2\xE5\xE6\xE5\xE5";        // "Свежее"
inline constexpr std::string_view MarkerNoSolution =
    "\xED\xE0\xE2\xE8\xE3\xE0\xF6\xE8\xEE\xED\xED\xEE\xE5 \xF0\xE5\xF8\xE5\xED\xE8\xE5";  // "навигационное решение"
inline constexpr std::string_view MarkerExtra = "Extra: ";
inline constexpr std::string_view Marker3D = "3D";
inline constexpr std::string_view Marker2D = "2D";
inline constexpr std::string_view MarkerPU = "PU";

// The data row of a pair: header and text of the main record, text of the
// companion record.
DBEntry BuildDataEntry(const ReportRecord& mainHeader, const Cp1251Text& mainText, const Cp1251Text& companionText);
// The extra row of the companion text; Valid 0 (and all zeros) without a
// 55-character text after "Extra: ".
DBEntryExtra ParseExtraText(const Cp1251Text& companionText);
