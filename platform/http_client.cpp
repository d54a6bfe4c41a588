#include "platform/http_client.h"

#include "base/url.h"

namespace zarn {

std::string requestFailure(std::string_view method, std::string_view url, std::string_view reason) {
    std::string host = urlHost(url);
    std::string text(method);
    if (!host.empty()) text += " " + host;
    return text + ": " + std::string(reason);
}

httpClient& sharedHttpClient() {
    static const std::unique_ptr<httpClient> client = newHttpClient();
    return *client;
}

}  // namespace zarn
