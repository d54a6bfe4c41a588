#pragma once
// The proxy outbound: how the core reaches the chosen server.
#include "base/json_text.h"
#include "base/result.h"
#include "state/server.h"

namespace zarn {

// The outbound tagged "proxy" for a VLESS or Trojan server over TCP, WebSocket or gRPC, with
// TLS or without. REALITY and other protocols are refused with a message for the user.
result<sortedJSON> buildOutbound(server s);

}  // namespace zarn
