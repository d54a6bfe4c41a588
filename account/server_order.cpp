#include "account/server_order.h"

#include <algorithm>

namespace zarn {

std::int64_t latencyKey(std::int64_t ping) { return ping >= 1 ? ping : std::int64_t{1} << 30; }

void sortServers(std::vector<server>& servers, std::string_view by) {
    if (by == "name") {
        // std::string compares its bytes as unsigned char: UTF-8 byte order.
        std::ranges::stable_sort(servers, {}, &server::Remark);
    } else {
        std::ranges::stable_sort(servers, {}, [](const server& s) { return latencyKey(s.Ping); });
    }
}

}  // namespace zarn
