// The window code's door to <windows.h>. The ports use some names as methods
// that <windows.h> defines as macros (their A/W forms); the macros go, so the
// core's headers can be included before or after this one.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Each after <windows.h>, which they need.
#include <commctrl.h>
#include <shellapi.h>
#undef CreateDirectory
#undef RemoveDirectory
#undef DeleteFile
#undef MoveFileEx
#undef CopyFile
#undef ShellExecute
#undef OpenService
#undef ExitWindows
#undef LookupAccountSid
#undef GetEnvironmentVariable
