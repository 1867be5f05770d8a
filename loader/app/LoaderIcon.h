#pragma once
// The loader's icon (window, task bar and notification area).
#include <QIcon>

QIcon LoaderIcon();
