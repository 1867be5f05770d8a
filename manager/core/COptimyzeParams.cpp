/*
 * Works out the optimisation's default cut-off: midnight of the same day and month one year before
 * now. When that day does not exist in the earlier year, it takes the day before.
 */
#include "manager/core/COptimyzeParams.h"

OleDateTime DefaultOptimyzeDate(const OleDateTime& now)
{
    OleDateTime::Parts p{};
    // If now cannot be split into its parts, now itself is returned unchanged.
    if (!now.GetParts(p))
        return now;
    OleDateTime date = OleDateTime::FromParts(p.Year - 1, p.Month, p.Day, 0, 0, 0);
    if (!date.Valid)
        date = OleDateTime::FromParts(p.Year - 1, p.Month, p.Day - 1, 0, 0, 0);
    return date;
}
