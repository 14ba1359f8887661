#include "lists/protection_lists.h"

#include <iterator>
#include <utility>

#include "state/protection.h"
#include "lists/windows_files_table.h"

namespace zorva {
namespace {

wstr Widen(const char* ascii) {
  wstr s;
  for (; *ascii; ++ascii) s.push_back(char16_t(static_cast<unsigned char>(*ascii)));
  return s;
}

// ---- No-move list ----

// Folders that are never moved, each listed without and with its trailing
// backslash, since a folder reaches the move in either shape.
const char* const kNoMoveFolders[] = {
    ":\\progra~1",
    ":\\progra~1\\common~1",
    ":\\progra~2",
    ":\\progra~2\\common~1",
    ":\\program files (x86)",
    ":\\program files (x86)\\common files",
    ":\\program files",
    ":\\program files\\common files",
    ":\\windows",
    ":\\windows\\sysnative",
    ":\\windows\\system32",
    ":\\windows\\syswow64",
    ":\\winnt",
    ":\\winnt\\system32",
};

// What Windows cannot start or log on without, in each system folder.
const char* const kNoMoveSystemFolders[] = {
    ":\\windows\\sysnative",
    ":\\windows\\system32",
    ":\\windows\\syswow64",
    ":\\winnt\\system32",
};
const char* const kNoMoveSystemItems[] = {
    "config",       "config\\",     "csrss.exe",    "drivers",      "drivers\\",    "hal.dll",
    "kernel32.dll", "lsass.exe",    "ntdll.dll",    "ntoskrnl.exe", "services.exe", "smss.exe",
    "svchost.exe",  "user32.dll",   "userinit.exe", "wininit.dll",  "winlogon.exe", "wscript.exe",
};

// ---- Look-alike folder names ----

// Each name imitates a real folder by swapping Latin letters for Greek
// (U+03xx) or Cyrillic (U+04xx) letters that look the same; written with
// escapes so that the swapped code points can be read.
const char16_t* const kPurityNames[] = {
    // Adobe
    u"\u0391dobe",
    u"\u0410dobe",
    // AppPatch
    u"\u0410ppPatch",
    u"\u0410\u0440pPatch",
    u"\u0391ppPatch",
    u"\u0391\u0440pPatch",
    u"A\u0440pPatch",
    // assembly
    u"a\u0455sembly",
    u"\u0430\u0455sembly",
    // Fonts
    u"F\u03BFnts",
    u"F\u043Ents",
    // plain name
    u"InetGet2",
    // Microsoft.NET
    u"M\u0456crosoft.NET",
    u"\u039Cicrosoft.NET",
    u"\u039C\u0456crosoft.NET",
    u"\u041Cicrosoft.NET",
    u"\u041C\u0456crosoft.NET",
    // Microsoft
    u"M\u0456crosoft",
    u"\u039Cicrosoft",
    u"\u039C\u0456crosoft",
    u"\u041Cicrosoft",
    u"\u041C\u0456crosoft",
    // Oracle
    u"\u039Fracle",
    u"\u041Eracle",
    // plain name
    u"Outerinfo",
    // security
    u"s\u0435curity",
    u"\u0455ecurity",
    u"\u0455\u0435curity",
    // Symantec
    u"S\u0443mantec",
    u"\u0405ymantec",
    u"\u0405\u0443mantec",
    // symbols
    u"\u0455ymbols",
    u"s\u0443mbols",
    u"\u0455\u0443mbols",
    // system
    u"\u0455\u0443stem",
    u"s\u0443stem",
    u"\u0455ystem",
    // system32
    u"\u0455ystem32",
    u"s\u0443stem32",
    u"\u0455\u0443stem32",
    // Tasks
    u"T\u0430sks",
    u"\u03A4asks",
    u"\u03A4\u0430sks",
    u"\u0422asks",
    u"\u0422\u0430sks",
    // WinSxS
    u"W\u0456nSxS",
};

// ---- Cleanup list ----

// Leftovers of other removal and anti-malware tools: their downloaded program
// files, the folders they unpack or keep quarantine in, their logs, and two
// drivers they load. Names and masks are searched in the folders CleanUp!
// walks (drive roots, desktop, system and Windows folders, ...), so every
// mask keeps enough of the tool's own name never to meet a file of Windows
// or of the user.
const char* const kCleanupRows[] = {
    "[nobackups]",
    // Malwarebytes AdwCleaner
    "AdwCleaner",
    "AdwCleaner*.exe",
    "AdwCleaner*.txt",
    "adwcleaner.zip",
    // Malwarebytes one-off tools
    "mbam-setup*.exe",
    "mb3-setup*.exe",
    "mbam-clean*.exe",
    "mb-clean*.exe",
    "mbam-log-*.txt",
    "mbam-rules.exe",
    "mbam-killer.exe",
    "mbam-check*.exe",
    "mbam-check*.txt",
    "mb-check*.exe",
    "mb-support*.exe",
    "mbar",
    "mbar*.exe",
    "mbar-log-*.txt",
    "mbar.zip",
    "FileASSASSIN*.exe",
    "RegASSASSIN*.exe",
    // Junkware Removal Tool
    "JRT.exe",
    "JRT.txt",
    "JRT.zip",
    // RKill
    "rkill.exe",
    "rkill.com",
    "rkill.scr",
    "rkill.txt",
    "rkill.zip",
    // Kaspersky TDSSKiller, Virus Removal Tool and single-threat utilities
    "TDSSKiller*.exe",
    "TDSSKiller.*_log.txt",
    "TDSSKiller_Quarantine          <quarantine folder>",
    "tdsskiller.zip",
    "KVRT*.exe",
    "KVRT_Data                      <quarantine and reports>",
    "KVRT2015_Data                  <quarantine and reports>",
    "KVRT2020_Data                  <quarantine and reports>",
    "kavremover*.exe",
    "kavremvr*.log",
    "SalityKiller*.exe",
    "KidoKiller*.exe",
    "RakhniDecryptor*.exe",
    "RakhniDecryptor.*_log.txt",
    "RectorDecryptor*.exe",
    "XoristDecryptor*.exe",
    "rescue2usb.exe",
    // HitmanPro
    "HitmanPro*.exe",
    "HitmanPro                      <scanner data and quarantine>",
    "hitmanpro37.sys",
    "hitmanpro37                    <scanner driver: delete service>",
    // ESET online scanner and cleaners
    "esetsmartinstaller*.exe",
    "esetonlinescanner*.exe",
    "C:\\Program Files\\ESET\\ESET Online Scanner\\",
    "C:\\Program Files (x86)\\ESET\\ESET Online Scanner\\",
    "ESETPoweliksCleaner*.exe",
    "ESETSirefefCleaner*.exe",
    "ESET*Cleaner.exe.log",
    "ERARemover*.exe",
    "ESETUninstaller*.exe",
    // Emsisoft Emergency Kit
    "EEK                            <Emsisoft Emergency Kit>",
    "EmsisoftEmergencyKit*.exe",
    // RogueKiller
    "RogueKiller*.exe",
    "RogueKiller.zip",
    "RogueKiller                    <reports and quarantine>",
    "RKreport*.txt",
    "TrueSight.sys",
    "TrueSight                      <anti-rootkit driver: delete service>",
    // Zemana, Norton, Microsoft, Sophos, Dr.Web
    "Zemana.AntiMalware.Portable*.exe",
    "Zemana.AntiMalware.Setup*.exe",
    "NPE.exe",
    "NPE*.log",
    "msert*.exe",
    "mssstool32.exe",
    "mssstool64.exe",
    "SophosVirusRemovalTool*.exe",
    "C:\\Program Files\\Sophos\\Sophos Virus Removal Tool\\",
    "C:\\Program Files (x86)\\Sophos\\Sophos Virus Removal Tool\\",
    "sarsetup*.exe",
    "cureit*.exe",
    "drweb-cureit*.exe",
    "CureIt*.log",
    // Avast
    "aswMBR*.exe",
    "aswMBR*.txt",
    "MBR.dat                        <boot record saved by aswMBR>",
    "avastclear*.exe",
    "avast-browser-cleanup*.exe",
    // Anti-rootkit scanners
    "gmer.exe",
    "gmer.zip",
    "gmer*.txt",
    "gmer*.log",
    "RootRepeal.exe",
    "RootRepeal.txt",
    "RootRepeal.zip",
    "RootkitRevealer.exe",
    "RootkitRevealer.zip",
    "RKUnhookerLE.exe",
    "IceSword*.exe",
    "XueTr*.exe",
    "PCHunter32.exe",
    "PCHunter64.exe",
    "PowerTool*.exe",
    "MBRCheck*.exe",
    "MBRCheck_*.txt",
    // McAfee
    "stinger.exe",
    "stinger32.exe",
    "stinger64.exe",
    "Stinger_*.html",
    "RootkitRemover*.exe",
    "RootkitRemover_*.txt",
    "GetSusp*.exe",
    "MCPR.exe",
    // Trend Micro, F-Secure, Comodo, Panda, Bitdefender
    "HousecallLauncher*.exe",
    "RootkitBuster*.exe",
    "fsbl.exe",
    "cce_*.zip",
    "PandaCloudCleaner*.exe",
    "USBVaccine*.exe",
    "BDUSBImmunizer*.exe",
    // Removal tools of installed security products
    "Norton_Removal_Tool*.exe",
    "NRnR*.exe",
    "avg_remover*.exe",
    // Other scanners
    "Norman_Malware_Cleaner*.exe",
    "herdProtectScan*.exe",
    "trjsetup*.exe",
    "SUPERAntiSpyware*.exe",
    "spybotsd*.exe",
    "unhide.exe",
    // This program: its own file under any extension, and its backup store.
    "Zorva.*",
    "_Zorva",
    "[deleteself]",
};

}  // namespace

void LoadCleanupList(std::vector<wstr>& list) {
  std::vector<wstr> rows;
  rows.reserve(std::size(kCleanupRows));
  for (const char* row : kCleanupRows) rows.push_back(Widen(row));
  list = std::move(rows);
}

void LoadNoMoveList(std::vector<wstr>& list) {
  std::vector<wstr> entries;
  entries.reserve(107);
  entries.push_back(u":");
  entries.push_back(u":\\");
  for (const char16_t* file : {u":\\boot.ini", u":\\ntdetect.com", u":\\ntldr"}) entries.push_back(file);
  for (const char* folder : kNoMoveFolders) {
    entries.push_back(Widen(folder));
    entries.push_back(Widen(folder) + u"\\");
  }
  for (const char* folder : kNoMoveSystemFolders) {
    const wstr base = Widen(folder) + u"\\";
    // Windows 7's local session manager and task host are guarded in system32 only.
    const bool system32 = base == u":\\windows\\system32\\";
    for (const char* item : kNoMoveSystemItems) {
      const wstr name = Widen(item);
      entries.push_back(base + name);
      if (system32 && name == u"lsass.exe") entries.push_back(base + u"lsm.exe");
      if (system32 && name == u"svchost.exe") entries.push_back(base + u"taskhost.exe");
    }
  }
  list = std::move(entries);
}

void LoadWindowsFilesList(std::vector<wstr>& list, bool is64BitWindows, wview windowsDirLower,
                          wview programFilesDirLower, wview nativeProgramFilesDirLower) {
  using windows_files::Base;
  std::vector<wstr> entries;
  entries.reserve(is64BitWindows ? 918 : 926);
  for (const windows_files::Group& group : windows_files::Form(is64BitWindows)) {
    wview base = group.base == Base::WindowsDir        ? windowsDirLower
                 : group.base == Base::ProgramFilesDir ? programFilesDirLower
                                                       : nativeProgramFilesDirLower;
    const wstr folder = wstr(base) + Widen(group.folder);
    for (const char* name : group.names) entries.push_back(folder + Widen(name));
  }
  list = std::move(entries);
}

void LoadPurityList(std::vector<wstr>& list) {
  list.assign(std::begin(kPurityNames), std::end(kPurityNames));
}

bool IsNoMoveProtected(const ProtectionLists& lists, bool overrideMode, wview itemPath) {
  if (overrideMode || itemPath.empty()) return false;
  return lists.noMoveIndex.Contains(lists.wlbNoMoveList, Lower(itemPath.substr(1)));
}

bool IsInWindowsFilesList(const std::vector<wstr>& list, wview path) {
  return ListIndex().Contains(list, Lower(path));
}

bool IsInWindowsFilesList(const ProtectionLists& lists, wview path) {
  return lists.msFilesIndex.Contains(lists.wlbMSFilesWhiteList, Lower(path));
}

}  // namespace zorva
