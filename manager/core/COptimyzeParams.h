#pragma once
// The optimisation's options, handed by value from its options dialog to its
// progress dialog.
#include "platform/OleDateTime.h"

// Midnight of now's day and month one year back. On 29 February, which the
// year before lacks, 28 February.
OleDateTime DefaultOptimyzeDate(const OleDateTime& now);

struct COptimyzeParams {
    bool Optimize = true;    // VACUUM FULL
    bool DeleteOld = false;  // delete the reports older than Date first
    OleDateTime Date = DefaultOptimyzeDate(OleDateTime::Now());
};
