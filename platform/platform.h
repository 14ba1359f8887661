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

// Told of each access rewrite that stays: the object survived, and its old
// descriptor could not be put back as it was (AccessRestore). The fix run
// notes it in its undo record.
class RewriteWitness {
 public:
  virtual void RewriteStayed(const SecObject& object) = 0;

 protected:
  ~RewriteWitness() = default;
};

struct Platform {
  FilesPort& files;
  RegistryPort& registry;
  SecurityPort& security;
  ProcessPort& processes;
  ServicePort& services;
  VersionPort& version;
  SystemPort& system;
  UiPort& ui;
  RewriteWitness* rewrites = nullptr;  // nobody to tell
};

}  // namespace zorva
