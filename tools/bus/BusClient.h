// dorrit-bus's connections: the one bus client of tools/common, with the
// tool's wire helpers beside it.
#pragma once

#include "tools/buscore/BusWire.h"
#include "tools/common/BusClient.h"
