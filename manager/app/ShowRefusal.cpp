/*
 * An empty refusal means allowed: no box, and false.
 */
#include "manager/app/ShowRefusal.h"

bool ShowRefusal(const std::string& refusal, unsigned type)
{
    if (refusal.empty())
        return false;
    AfxMessageBox(refusal, type);
    return true;
}
