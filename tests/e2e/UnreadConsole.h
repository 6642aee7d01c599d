// The host with its console (standard output and error) on a pipe that
// nobody reads, as under a service manager or a parent that only waits.
#pragma once

#include "Scenario.h"

namespace e2e {

// Asks the platform 3000 queries, one at a time, while nobody reads the
// host's console (each query's lines go to the console: level info there),
// then "quit": every query is answered, the host ends within 10 s, and the
// log file has the line of every request. With gtest assertions.
void RunWithAnUnreadConsole(const HostLauncher& launcher, const Stage& stage, Router& router);

}  // namespace e2e
