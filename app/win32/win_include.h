// The window code's door to <windows.h>: the adapter's door (which removes the
// macros that would rename the ports' methods) plus the common controls.
#pragma once
#include "platform/win32/win_common.h"
// After <windows.h>, which it needs.
#include <commctrl.h>
