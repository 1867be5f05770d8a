#pragma once
// The loader's icon (window, task bar, notification area and, written out
// at build time, the desktop entry's).
#include <QIcon>

QIcon LoaderIcon();
