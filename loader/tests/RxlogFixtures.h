/*
 * RxlogColumns names RXLOG's nine columns, RxlogRow gives a row's nine values in that same order,
 * and RxlogFile fills RXLOG with such rows and puts AddressTable beside it, so a test writes both
 * tables as one file.
 */
#pragma once
// The Access files of the import's tests: an RXLOG as the import reads it
// and the ADDRESS table it checks for.
#include "testsupport/AccessWriter.h"

#include <string>
#include <vector>

// The types are those the reader takes as each column's own: Long for MOBILE and FLAGS, DateTime
// for both dates, Double for the coordinates, course and speed, and a Memo for MESSAGE.
inline std::vector<AccessColumn> RxlogColumns()
{
    return {{"MOBILE", AccessType::Long},     {"MESSAGE", AccessType::Memo},   {"DATELOCAL", AccessType::DateTime},
            {"DATE", AccessType::DateTime},   {"FLAGS", AccessType::Long},     {"XCOORD", AccessType::Double},
            {"YCOORD", AccessType::Double},   {"COURSE", AccessType::Double},  {"SPEED", AccessType::Double}};
}

inline AccessTable AddressTable()
{
    // MOBILE 7 and 9 are the two objects that RxlogFile's rows carry.
    return {"ADDRESS",
            {{"MOBILE", AccessType::Long}, {"NAME", AccessType::Text, 50}},
            {{int64_t{7}, std::string("Иванов И. И.")}, {int64_t{9}, std::string("Петров П. П.")}}};
}

// MOBILE and MESSAGE take an AccessValue, so a test can pass NULL for them.
inline AccessRow RxlogRow(AccessValue mobile, AccessValue message, double dateLocal, double date, int64_t flags,
                          double x, double y, double course, double speed)
{
    return {mobile, message, dateLocal, date, flags, x, y, course, speed};
}

// Two objects' pairs interleaved, a NULL MESSAGE, a row without MOBILE,
// FLAGS with bit 31 set.
inline std::vector<AccessTable> RxlogFile()
{
    // A default AccessValue, the NULL of the second row's MESSAGE and the fourth row's MOBILE.
    const AccessValue null;
    auto text = [](const char* s) { return AccessValue(std::string(s)); };
    // As 32 bits, FLAGS -2147483644 is 0x80000004, bit 31 with 4, and -2147483648 is bit 31 alone.
    return {{"RXLOG",
             RxlogColumns(),
             {RxlogRow(int64_t{7}, text("Свежее навигационное решение 3D"), 45299.5, 45299.39600694444, 4, 37.617635,
                       55.755814, 90.5, 42.25),
              RxlogRow(int64_t{7}, null, 45299.5, 45299.39600694444, 0, 0, 0, 0, 0),
              RxlogRow(int64_t{9}, text("Свежее 3D"), 45299.50001157407, 45299.40000011574, -2147483644, 30.315868,
                       59.939095, 359.9, 61.7),
              RxlogRow(null, text("Сообщение без номера машины"), 45299.6, 45299.6, 4, 1, 2, 3, 4),
              RxlogRow(int64_t{9}, text("Входы: 0000 Выходы: 00"), 45299.50001157407, 45299.40000011574, -2147483648, 0,
                       0, 0, 0),
              RxlogRow(int64_t{7}, text("Водитель сообщает: затор на трассе М-4 «Дон», пломба №7781 цела"), 45299.75,
                       45299.625, 4, 39.7015, 47.2357, 12.0, 88.125),
              RxlogRow(int64_t{7}, text("Входы: 0001"), 45299.75, 45299.625, 0, 0, 0, 0, 0),
              RxlogRow(int64_t{9}, text("Устаревшее"), 45300.1, 45300.0, 4, 30.4, 59.8, 270.25, 120.0),
              RxlogRow(int64_t{9}, text("Входы: 0002"), 45300.1, 45300.00001157407, 0, 0, 0, 0, 0)}},
            AddressTable()};
}
