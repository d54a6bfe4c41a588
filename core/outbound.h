#pragma once
// The proxy outbound: how the core reaches the chosen server.
#include "account/server.h"
#include "app/json_text.h"
#include "app/result.h"

namespace zarn {

// The outbound tagged "proxy" for a VLESS or Trojan server over TCP, WebSocket or gRPC, with
// TLS or without. REALITY and other protocols are refused with a message for the user.
result<answerJSON> buildOutbound(server s);

}  // namespace zarn
