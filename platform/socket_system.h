#pragma once
// The system's socket declarations, for the platform code that Windows and POSIX share: Winsock
// on Windows, the BSD socket headers elsewhere.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/connection_socket.h"

namespace zarn {

#ifdef _WIN32
using systemSocket = SOCKET;
using socketLength = int;
#else
using systemSocket = int;
using socketLength = socklen_t;
#endif

inline systemSocket systemHandle(nativeSocket socket) { return static_cast<systemSocket>(socket); }

}  // namespace zarn
