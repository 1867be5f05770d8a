#pragma once
// The machine's time zone, from the C library (the TZ variable is honoured).

// UTC minus local time, in minutes, at this moment (daylight saving included):
// -180 in UTC+3.
int LocalTimeBiasMinutes();
