// The platform at work on a real bus: the router, the host with the plugin
// library and a staged conf/, and clients that play the applications.
#pragma once

#include "E2eSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace e2e {

// How to start the staged host: program and leading arguments (the host
// itself, or a launcher such as Wine followed by the host), extra environment.
struct HostLauncher {
  std::string program;
  std::vector<std::string> leading;
  std::vector<std::pair<std::string, std::string>> env;
};

// Runs the whole scenario with gtest assertions; stops the host with "quit"
// and checks that it exits 0.
void RunPlatformScenario(const HostLauncher& launcher, const Stage& stage, Router& router);

}  // namespace e2e
