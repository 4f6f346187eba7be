#pragma once
// Everything the portable core may ask of the operating system.

#include "base/clock.h"
#include "platform/companion.h"
#include "platform/credentials.h"
#include "platform/http.h"
#include "platform/interface_table.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/resolver.h"

namespace nerolan {

struct Platform {
  ProcessRunner& processes;
  CompanionLauncher& companions;
  Paths& paths;
  Clock& clock;
  Sleeper& sleeper;
  InterfaceTable& interfaces;
  Resolver& resolver;
  CredentialStore& credentials;
  HttpClient& http;
  TcpConnector& tcp;
};

}  // namespace nerolan
