// File helpers shared by every section.
#pragma once
#include "base/text.h"
#include "platform/platform.h"

namespace zorva {

bool FileExists(FilesPort& files, wview path);       // exists and is not a folder
bool DirectoryExists(FilesPort& files, wview path);  // exists and is a folder
// Creates a folder with every missing folder above it. True when it exists afterwards.
bool ForceDirectories(FilesPort& files, wview path);
wstr ExtractFilePath(wview path);  // up to and including the last backslash
wstr ExtractFileName(wview path);  // after the last backslash

}  // namespace zorva
