#include "desktop/http_client.h"

namespace zarn {

// Built on the first call, thread-safely, and shared from then on.
httpClient& sharedHttpClient() {
    static const std::unique_ptr<httpClient> client = newHttpClient();
    return *client;
}

}  // namespace zarn
