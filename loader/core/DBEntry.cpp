#include "loader/core/DBEntry.h"

// DateLocal copies Date, so both carry one reading of the clock.
DBEntry::DBEntry() : Date(OleDateTime::Now()), DateLocal(Date) {}

DBEntry::DBEntry(const OleDateTime& date, const OleDateTime& dateLocal) : Date(date), DateLocal(dateLocal) {}
