// The bus as dorrit-bus sees it: the wire module's JSON texts, sequence
// numbers, packages and names, and the router addresses of the bus client,
// under the tool's own namespace. Nothing here touches a socket.
#pragma once

#include "tools/common/BusAddress.h"
#include "wire/Json.h"
#include "wire/Protocol.h"

namespace dorrit_bus {

using TavrinBoard::wire::CompactJson;
using TavrinBoard::wire::IndentedJson;
using TavrinBoard::wire::ParseJson;

using TavrinBoard::wire::GenSequence;

using TavrinBoard::wire::Flag;
using TavrinBoard::wire::Member;
using TavrinBoard::wire::Text;

using TavrinBoard::wire::AppName;
using TavrinBoard::wire::BusinessName;

using TavrinBoard::wire::MakeRegistration;
using TavrinBoard::wire::MakeRequest;
using TavrinBoard::wire::MakeSuccessResponse;

}  // namespace dorrit_bus
