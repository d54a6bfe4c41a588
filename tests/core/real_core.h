#pragma once
// The real core in tests: the core we build in, laid out as the program lays it out, with the same
// core as the server on the other side and a web server on loopback as the only destination.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

#include "state/server.h"
#include "support/child_process.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace zarn::testing {

inline constexpr const char* kUserID = "b831381d-6324-4d53-ad4f-8cda48b30811";

// A server on 127.0.0.1 with the test's user ID as its id or password, "/ws" as the WebSocket path
// (a service name for gRPC) and "localhost" as TLS name, which it allows unverified.
server loopbackPeer(const std::string& protocol, const std::string& network, const std::string& security, int port);

// Lays the embedded core and geo data out in box/"core" and gives that folder.
std::filesystem::path layCore(const sandbox& box);

// "xray.exe run [-test] -c CONFIG" in the core folder, as the program starts the core.
std::vector<std::string> coreCommand(const std::filesystem::path& coreDir, const std::filesystem::path& config,
                                     bool test);
childProcess::options coreOptions(const std::filesystem::path& coreDir, const std::filesystem::path& output);

// Answers every GET with kWebAnswer on a free loopback port while it exists.
inline constexpr const char* kWebAnswer = "hello from loopback";
class webServer {
public:
    webServer();
    int port() const { return server_.port(); }
    std::string url() const { return server_.url("/"); }

private:
    loopbackServer server_;
};

// A self-signed certificate for "localhost" in box/"cert.pem" and box/"key.pem".
bool makeCertificate(const sandbox& box);

// The real server behind a share link: our core built for this machine, serving s's protocol,
// transport and flow on s.Port (with box's certificate for TLS).
class peerServer {
public:
    peerServer(const sandbox& box, const server& s);
    // Listening within the start-up limit.
    bool ready();
    // The server's log names this destination: it, not the core, reached it.
    bool reached(const std::string& destination) const;
    std::string output() const;

private:
    const sandbox& box_;
    int port_;
    std::unique_ptr<childProcess> process_;
};

// The body of a GET of url through the proxy ("http://…" or "socks5h://…"), tried up to three
// times (real_core.cpp says why); nullopt when none gave it.
std::optional<std::string> fetchThrough(const std::string& proxy, const std::string& url);

}  // namespace zarn::testing
