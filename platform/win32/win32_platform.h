// One instance of every real adapter (the window brings the UI port itself).
// The program and the Windows test programs build their Platform from it.
#pragma once
#include "platform/platform.h"
#include "platform/win32/win32_ports.h"

namespace zorva::win32 {

struct Win32Platform {
  Win32Files files;
  Win32Registry registry;
  Win32Security security;
  Win32Processes processes;
  Win32Services services;
  Win32Version version;
  Win32System system;

  Platform With(UiPort& ui) {
    return Platform{files, registry, security, processes, services, version, system, ui};
  }
};

}  // namespace zorva::win32
