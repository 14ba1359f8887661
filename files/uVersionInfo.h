// Version resources of executable files: who made a file.
#pragma once
#include "base/text.h"
#include "platform/platform.h"

namespace zorva {
// The "CompanyName" string of the file's version resource, in the first
// language and code page the resource lists. Empty when the path names no
// file (a folder, nothing), when the shell cannot describe the file, when the
// file has no version resource or that string, or when any step fails: an
// empty company never reads as Microsoft's.
wstr FileCompany(const Platform& platform, wview path);

}  // namespace zorva
