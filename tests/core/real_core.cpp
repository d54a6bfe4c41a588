/*
 * Builds the surroundings for tests with the real core: a peer server run from a generated
 * configuration, the core's own folder and command line, a local web server and a curl client that
 * goes through a proxy. Everything works in the caller's sandbox, where files have fixed names.
 * For TLS, makeCertificate must run before a peerServer is built, because the server configuration
 * points at cert.pem and key.pem there. A request then goes from fetchThrough to the core's
 * listener, on to the peer and out to webServer, and the peer's access log proves the route.
 */
#include "core/real_core.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/assets.h"
#include "state/applog.h"
#include "support/wait.h"

namespace zarn::testing {

server loopbackPeer(const std::string& protocol, const std::string& network, const std::string& security, int port) {
    server s;
    s.Tag = "srv-0";
    s.Remark = "loopback";
    s.Protocol = protocol;
    s.Address = "127.0.0.1";
    s.Port = port;
    s.ID = kUserID;
    s.Network = network;
    // One field serves both transports: gRPC reads it as the service name, WebSocket as the path.
    // For plain TCP xrayServer ignores it.
    s.Path = network == "grpc" ? "zarn.Tunnel" : "/ws";
    s.Security = security;
    s.SNI = "localhost";
    // The certificate is self-signed, so a client that verified it would refuse the connection.
    s.Insecure = true;
    return s;
}

namespace {

// The same core as the program's, as a server: one inbound of the link's protocol and transport,
// every request it carries in its access log, and out directly.
std::string xrayServer(const sandbox& box, const server& s) {
    // In this library a braced list whose items are all pairs starting with a string becomes an
    // object, and other lists become arrays. That is why a single-key object needs double braces,
    // and why dropping or adding a pair changes the shape of the document.
    nlohmann::json stream = {{"network", s.Network}};
    if (s.Network == "ws") stream["wsSettings"] = {{"path", s.Path}};
    if (s.Network == "grpc") stream["grpcSettings"] = {{"serviceName", s.Path}};
    if (s.Security == "tls")
        stream.update({{"security", "tls"},
                       {"tlsSettings",
                        {{"certificates", {{{"certificateFile", (box / "cert.pem").string()}, {"keyFile", (box / "key.pem").string()}}}}}}});
    nlohmann::json client = s.Protocol == "trojan" ? nlohmann::json{{"password", s.ID}} : nlohmann::json{{"id", s.ID}};
    // Flow goes to the server only for VLESS, and only when set, to match what the client side
    // sends.
    if (s.Protocol == "vless" && !s.Flow.empty()) client["flow"] = s.Flow;
    nlohmann::json settings = {{"clients", {client}}};
    if (s.Protocol == "vless") settings["decryption"] = "none";
    nlohmann::json document = {
        {"log", {{"loglevel", "warning"}, {"access", (box / "server.log").string()}}},
        {"inbounds", {{{"listen", "127.0.0.1"}, {"port", s.Port}, {"protocol", s.Protocol}, {"settings", settings},
                       {"streamSettings", stream}}}},
        {"outbounds", {{{"protocol", "freedom"}}}}};
    return document.dump(2);
}

}  // namespace

bool makeCertificate(const sandbox& box) {
    // The -nodes option leaves the key unencrypted, so the server can load it without a
    // passphrase.
    finished cert = runToEnd({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                              (box / "key.pem").string(), "-out", (box / "cert.pem").string(), "-subj", "/CN=localhost",
                              "-days", "2"},
                             {});
    return cert.status == 0;
}

// The configuration must be on disk before the process starts, since its path is on the command
// line.
peerServer::peerServer(const sandbox& box, const server& s) : box_(box), port_(static_cast<int>(s.Port)) {
    box.write("server.json", xrayServer(box, s));
    // Tests may start several peers in one sandbox, all reaching the same web server. Emptying the
    // log first keeps an entry of an earlier peer from satisfying reached() for this one.
    box.write("server.log", "");
    process_ = std::make_unique<childProcess>(std::vector<std::string>{ZARN_XRAY, "run", "-c", (box / "server.json").string()},
                                              childProcess::options{.output = box / "server.out"});
}

bool peerServer::ready() {
    // An early exit ends the wait too, so a bad configuration fails at once instead of after 20
    // seconds. The result is dropped because the next line tells the two outcomes apart.
    waitFor([&] { return loopbackConnects(port_) || process_->exited(); }, std::chrono::seconds(20));
    return !process_->exited() && loopbackConnects(port_);
}

bool peerServer::reached(const std::string& destination) const {
    return box_.read("server.log").find(destination) != std::string::npos;
}

std::string peerServer::output() const { return box_.read("server.out") + box_.read("server.log"); }

std::filesystem::path layCore(const sandbox& box) {
    appLog log([&box] { return box / "zarn.log"; });
    std::filesystem::path folder = box / "core";
    // Program and data folders are the same here, so the executable and the geo data end up side
    // by side, where coreOptions points XRAY_LOCATION_ASSET.
    coreAssets assets(coreFiles(), log, {.program = [folder] { return folder; }, .data = [folder] { return folder; }});
    status laid = assets.ensureAssets();
    // A failure marks the test as failed but does not stop it; the folder is returned either way.
    EXPECT_TRUE(laid) << (laid ? "" : laid.error().message);
    return folder;
}

std::vector<std::string> coreCommand(const std::filesystem::path& coreDir, const std::filesystem::path& config,
                                     bool test) {
    std::vector<std::string> command{(coreDir / std::string(kCoreExeName)).string(), "run"};
    if (test) command.push_back("-test");
    command.insert(command.end(), {"-c", config.string()});
    return command;
}

childProcess::options coreOptions(const std::filesystem::path& coreDir, const std::filesystem::path& output) {
    return {.env = {"XRAY_LOCATION_ASSET=" + coreDir.string()}, .workingDir = coreDir, .output = output};
}

webServer::webServer()
    : server_([](httplib::Server& s) {
          // The pattern matches any path, so the answer does not depend on the URL asked for.
          s.Get(".*", [](const httplib::Request&, httplib::Response& response) {
              response.set_content(kWebAnswer, "text/plain");
          });
      }) {}

namespace {

// The write callback for curl, which may call it several times for one body. Returning a count
// other than the one received would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// Frees the handle on each of the early returns in fetchOnce.
struct curlHandle {
    CURL* handle = curl_easy_init();
    ~curlHandle() { curl_easy_cleanup(handle); }
};

std::optional<std::string> fetchOnce(const std::string& proxy, const std::string& url) {
    curlHandle curl;
    std::string body;
    curl_easy_setopt(curl.handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_NOPROXY, "");  // loopback too goes through the proxy
    curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &body);
    // A timeout or an answer cut short ends here, so a partly filled body is never returned.
    if (curl_easy_perform(curl.handle) != CURLE_OK) return std::nullopt;
    // Must be a long: curl writes the code through a pointer to that type.
    long code = 0;
    curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) return std::nullopt;
    return body;
}

}  // namespace

std::optional<std::string> fetchThrough(const std::string& proxy, const std::string& url) {
    // Xray-core 25.12.8 as a VLESS server over WebSocket now and then drops the answer to a plain
    // HTTP request, or cuts it short (whichever core is the client; never with 25.2.21 as the
    // server, nor for a tunnel), and the client's HTTP listener answers 503 or ends
    // the answer early (up to one request in five, and a few in a row): the server's fault, so a
    // fetch is tried up to ten times.
    std::optional<std::string> body;
    // Stops at the first good answer. Each try uses a new handle with its own 20-second limit, so
    // a proxy that never answers can hold a test for about 200 seconds.
    for (int attempt = 0; !body && attempt < 10; ++attempt) body = fetchOnce(proxy, url);
    return body;
}

}  // namespace zarn::testing
