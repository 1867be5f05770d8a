#pragma once
// Makes the login dialog the access layer's login prompt.
#include "access/ui/CDBAuthDlg.h"

// Every later login prompt shows a CDBAuthDlg of that variant, from any
// thread (it runs on the GUI thread; the caller waits).
void InstallDBAuthPrompt(LoginVariant variant);
