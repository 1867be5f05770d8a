#pragma once
// The two rows one paired report becomes: a row of the object's data table
// and a row of its extra table.
#include "loader/core/Cp1251Text.h"
#include "platform/OleDateTime.h"

#include <array>
#include <cstdint>

// The RFID column's largest text, in Windows-1251 bytes.
constexpr size_t DBEntryRfidMax = 15;

struct DBEntry {
    int32_t Index = 0;
    int32_t ObjectId = 0;  // chooses the object's tables
    OleDateTime Date;
    OleDateTime DateLocal;
    int32_t Flags = 0;
    int32_t AdvFlags = 0;
    int32_t Valid = 0;  // 1 when the position is known
    double X = 0;
    double Y = 0;
    double Course = 0;
    double Speed = 0;
    double Height = 0;
    int32_t Counter = 0;
    std::array<double, 3> Analog{};
    std::array<double, 3> Lls{};
    Cp1251Text Rfid;  // at most DBEntryRfidMax bytes; UTF-8 only in the COPY row
    int32_t Counter2 = 0;
    int32_t Counter3 = 0;
    std::array<int32_t, 3> CanPress{};
    double CanWT = 0;
    double CanFF = 0;
    double CanFL = 0;
    int32_t CanTC = 0;
    double CanPR = 0;
    int32_t CanF = 0;
    std::array<double, 8> Tp{};
    OleDateTime Pict{25569.0};  // 1970-01-01 00:00:00
    int32_t Odometr = 0;
    int32_t Mcc = 0;
    int32_t Mnc = 0;
    int32_t Lac = 0;
    int32_t Cid = 0;

    // Date and DateLocal are the time of construction.
    DBEntry();
    // The given dates, every other field its default (saves reading the clock).
    DBEntry(const OleDateTime& date, const OleDateTime& dateLocal);
};

// The fields after Valid are named after the extra table's columns and
// follow their order after INDEX.
struct DBEntryExtra {
    int32_t Valid = 0;  // 0: no extra row
    int32_t DEVICEINFO = 0;
    int32_t VCC = 0;
    int32_t VBAT = 0;
    int32_t VBATCHARGE = 0;
    int32_t FUEL0IS = 0;
    int32_t FUEL1IS = 0;
    int32_t FUEL2IS = 0;
    int32_t GPSON = 0;
    int32_t CFGNACK = 0;
    int32_t GSM_RSSI_DBM = 0;
    double GSM_BER = 0;
    int32_t SMSOUTCNT = 0;
    int32_t SMSINCNT = 0;
    int32_t SMSINGOODCNT = 0;
    int32_t POWERUPCNT = 0;
    int32_t RESETCNT = 0;
    int32_t WORKTIME = 0;
    int32_t SIMPLUGCNT = 0;
    int32_t AUTHERRCNT = 0;

    bool operator==(const DBEntryExtra&) const = default;
};
