#include "core/real_core.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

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
    s.Path = "/ws";
    s.Security = security;
    s.SNI = "localhost";
    s.Insecure = true;
    return s;
}

namespace {

std::string v2rayServer(const sandbox& box, const server& s) {
    std::string stream = R"({"network":")" + s.Network + R"(")";
    if (s.Network == "ws") stream += R"(,"wsSettings":{"path":"/ws"})";
    if (s.Security == "tls")
        stream += R"(,"security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" + (box / "cert.pem").string() +
                  R"(","keyFile":")" + (box / "key.pem").string() + R"("}]})";
    stream += "}";
    return R"({"log":{"loglevel":"warning","access":")" + (box / "server.log").string() + R"("},
 "inbounds":[{"listen":"127.0.0.1","port":)" + std::to_string(s.Port) + R"(,"protocol":"vless",
  "settings":{"clients":[{"id":")" + kUserID + R"("}],"decryption":"none"},"streamSettings":)" + stream + R"(}],
 "outbounds":[{"protocol":"freedom"}]})";
}

std::string trojanServer(const sandbox& box, const server& s, int fallbackPort) {
    return R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" + std::to_string(s.Port) +
           R"(,"remote_addr":"127.0.0.1","remote_port":)" + std::to_string(fallbackPort) + R"(,"password":[")" + kUserID +
           R"("],"log_level":1,"ssl":{"cert":")" + (box / "cert.pem").string() + R"(","key":")" + (box / "key.pem").string() +
           R"("}})";
}

}  // namespace

bool makeCertificate(const sandbox& box) {
    finished cert = runToEnd({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                              (box / "key.pem").string(), "-out", (box / "cert.pem").string(), "-subj", "/CN=localhost",
                              "-days", "2"},
                             {});
    return cert.status == 0;
}

peerServer::peerServer(const sandbox& box, const server& s) : box_(box), port_(static_cast<int>(s.Port)) {
    bool trojan = s.Protocol == "trojan";
    // Trojan hands unauthenticated streams to its fallback: a closed port, so only real requests reach the web server.
    box.write("server.json", trojan ? trojanServer(box, s, freeLoopbackPort()) : v2rayServer(box, s));
    box.write("server.log", "");
    std::vector<std::string> command = trojan
                                           ? std::vector<std::string>{"/usr/bin/trojan", "-c", (box / "server.json").string()}
                                           : std::vector<std::string>{"/usr/bin/v2ray", "-config", (box / "server.json").string()};
    process_ = std::make_unique<childProcess>(command, childProcess::options{.output = box / (trojan ? "server.log" : "server.out")});
}

bool peerServer::ready() {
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
    coreAssets assets(coreFiles(), log, {.program = [folder] { return folder; }, .data = [folder] { return folder; }});
    status laid = assets.ensureAssets();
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
          s.Get(".*", [](const httplib::Request&, httplib::Response& response) {
              response.set_content(kWebAnswer, "text/plain");
          });
      }) {}

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

struct curlHandle {
    CURL* handle = curl_easy_init();
    ~curlHandle() { curl_easy_cleanup(handle); }
};

}  // namespace

std::optional<std::string> fetchThrough(const std::string& proxy, const std::string& url) {
    curlHandle curl;
    std::string body;
    curl_easy_setopt(curl.handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_NOPROXY, "");  // loopback too goes through the proxy
    curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl.handle) != CURLE_OK) return std::nullopt;
    long code = 0;
    curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) return std::nullopt;
    return body;
}

}  // namespace zarn::testing
