/*
 * Finds template rows by id and converts dialog units to pixels with the fixed base units.
 */
#include "ui/DialogResource.h"

ControlResource* DialogResource::Find(int id)
{
    for (auto& c : Controls)
        if (c.Id == id)
            return &c;
    return nullptr;
}

namespace {
// Rounded like the platform's own conversion.
int Scale(int du, int base, int div)
{
    // Halves round away from zero: 10 units across give (70+2)/4 = 18 pixels, and -10 give
    // (-70-2)/4 = -18.
    return (du * base + (du >= 0 ? div / 2 : -div / 2)) / div;
}
}

int DialogUnitsToPixelsX(int du) { return Scale(du, BaseUnitX, 4); }
int DialogUnitsToPixelsY(int du) { return Scale(du, BaseUnitY, 8); }

QRect DialogUnitsToPixels(int x, int y, int cx, int cy)
{
    return QRect(DialogUnitsToPixelsX(x), DialogUnitsToPixelsY(y), DialogUnitsToPixelsX(cx),
                 DialogUnitsToPixelsY(cy));
}
