// Every port the core talks to, passed in by the program or by a test.
#pragma once
#include "platform/files_port.h"
#include "platform/process_port.h"
#include "platform/registry_port.h"
#include "platform/security_port.h"
#include "platform/service_port.h"
#include "platform/system_port.h"
#include "platform/ui_port.h"
#include "platform/version_port.h"

namespace zorva {

struct Platform {
  FilesPort& files;
  RegistryPort& registry;
  SecurityPort& security;
  ProcessPort& processes;
  ServicePort& services;
  VersionPort& version;
  SystemPort& system;
  UiPort& ui;
};

}  // namespace zorva
