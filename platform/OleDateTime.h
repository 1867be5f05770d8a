#pragma once
// A date-time as OLE Automation dates hold it: days since 1899-12-30 00:00 in
// the whole part, the time of day in the fraction (for days before 1899-12-30
// the fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00).
struct OleDateTime {
    double Date = 0;
    // False for a value outside the years 100 to 9999 or not a number.
    bool Valid = true;

    struct Parts {
        int Year, Month, Day, Hour, Minute, Second;
    };

    OleDateTime() = default;
    explicit OleDateTime(double date);
    // The current local time.
    static OleDateTime Now();
    // Invalid when a part is out of its range.
    static OleDateTime FromParts(int year, int month, int day, int hour, int minute, int second);
    // The calendar date and time of day rounded to the nearest whole second;
    // false for an invalid date.
    bool GetParts(Parts& out) const;
};
