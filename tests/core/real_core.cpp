#include "core/real_core.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "app/applog.h"
#include "core/assets.h"

namespace zarn::testing {

server loopbackServer(const std::string& protocol, const std::string& network, const std::string& security, int port) {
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

webServer::webServer() {
    server_.Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kWebAnswer, "text/plain");
    });
    // Bound before the thread starts: early requests wait in the backlog.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

webServer::~webServer() {
    server_.stop();
    thread_.join();
}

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
