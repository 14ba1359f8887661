// The reboot book: items that wait for the next boot, recorded in the registry
// together with a run-once start of the program that retries them.
#pragma once
#include "base/text.h"

namespace zorva {
class FormState;

inline constexpr char16_t kBookKey[] = u"Software\\Tolvane Tools\\Zorva";
inline constexpr char16_t kBookFilesKey[] = u"Software\\Tolvane Tools\\Zorva\\Files";
inline constexpr char16_t kBookRegKey[] = u"Software\\Tolvane Tools\\Zorva\\Reg";
inline constexpr char16_t kRunOnceKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Records a file or folder path, a registry text starting "REG:" (any case),
// or nothing (an empty item only arranges the report). Sets rebootNeeded;
// every failure is one result line. A file or folder value holds the run
// folder of the run that recorded it (a book of an older version holds
// nothing there: its items belong to "FixFolder").
void RecordForReboot(FormState& form, wview item);

// The run folder a file or folder of the book goes into: the one its value
// names when that is a run folder of this program's store, else `fixFolder`.
wstr BookItemRunFolder(const FormState& form, wview named, const wstr& fixFolder);

}  // namespace zorva
