#include <gtest/gtest.h>

#include "account/server_order.h"

namespace zarn {
namespace {

struct entry {
    std::string tag;
    std::string remark;
    std::int64_t ping;
};

TEST(SortServers, Orders) {
    const std::vector<entry> latencies = {{"a", "", 50}, {"b", "", 0}, {"c", "", -1}, {"d", "", 20}};
    const std::vector<entry> ties = {{"a", "", 30}, {"b", "", 10}, {"c", "", 30}, {"d", "", 10}, {"e", "", 0}};
    const std::vector<entry> names = {{"a", "б", 1}, {"b", "B", 2}, {"c", "a", 3}, {"d", "", 4},
                                      {"e", "A", 5}, {"f", "a", 6}, {"g", "Я", 7}, {"h", "z", 8}};
    for (auto [by, list, order] : {
             std::tuple{"ping", latencies, "dabc"},
             {"", latencies, "dabc"},
             {"Name", latencies, "dabc"},
             {"anything", latencies, "dabc"},
             {"ping", ties, "bdace"},
             {"name", latencies, "abcd"},  // equal remarks keep their order
             {"name", names, "debcfhga"},  // byte order: capitals, small letters, then Cyrillic
         }) {
        SCOPED_TRACE(std::string("by ") + by + ", expecting " + order);
        std::vector<server> servers;
        for (const entry& e : list) servers.push_back(server{.Tag = e.tag, .Remark = e.remark, .Ping = e.ping});
        sortServers(servers, by);
        std::string tags;
        for (const server& s : servers) tags += s.Tag;
        EXPECT_EQ(tags, order);
    }
}

TEST(SortServers, LatencyKey) {
    for (auto [ping, key] : {std::pair<std::int64_t, std::int64_t>{1, 1}, {50, 50}, {0, 1 << 30}, {-1, 1 << 30}})
        EXPECT_EQ(latencyKey(ping), key) << ping;
}

}  // namespace
}  // namespace zarn
