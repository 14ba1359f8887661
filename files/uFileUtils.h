// File helpers shared by every section.
#pragma once
#include <vector>

#include "base/text.h"
#include "platform/platform.h"

namespace zorva {

bool FileExists(FilesPort& files, wview path);       // exists and is not a folder
bool DirectoryExists(FilesPort& files, wview path);  // exists and is a folder
// Creates a folder with every missing folder above it. True when it exists afterwards.
bool ForceDirectories(FilesPort& files, wview path);
wstr ExtractFilePath(wview path);  // up to and including the last backslash
wstr ExtractFileName(wview path);  // after the last backslash

// The folder with one trailing backslash added when it has none (an empty
// folder gives "\\", as the platform's own helper does).
wstr IncludeTrailingBackslash(wview folder);
// folder + "\\" + name, with one backslash between them.
wstr JoinPath(wview folder, wview name);
// Every entry of a folder but "." and ".."; false when the listing failed
// before its end.
bool ListFolder(FilesPort& files, const wstr& folder, std::vector<FindData>& out);
// Seconds from 1601-01-01 00:00:00 to a date and time of the same calendar
// (proleptic Gregorian): date-times compare and subtract as these numbers.
int64_t SecondsOf(const LocalTime& t);

}  // namespace zorva
