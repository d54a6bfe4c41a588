#include "state/store.h"

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/random_source.h"

namespace zarn {

namespace {

recordJSON optionalJSON(const auto& value) { return value ? recordJSON(*value) : recordJSON(nullptr); }

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(bytes).str();
}

}  // namespace

std::string encodeState(const state& s) {
    recordJSON servers = nullptr;
    if (!s.Servers.empty() || s.ServersReadAsList) {
        servers = recordJSON::array();
        for (const server& each : s.Servers) servers.push_back(toJSON(each));
    }
    recordJSON doc = {
        {"device_id", s.DeviceID},
        {"subscription_url", s.SubscriptionURL},
        {"subscription_name", s.SubscriptionName},
        {"servers", std::move(servers)},
        {"selected", s.SelectedTag},
        {"ru_direct", optionalJSON(s.RuDirect)},
        {"routing_version", s.RoutingVersion},
        {"routing", s.Routing},
        {"days_left", optionalJSON(s.DaysLeft)},
        {"username", s.Username},
    };
    if (s.PrevProxy) {
        doc["prev_proxy"] = {
            {"enabled", s.PrevProxy->Enabled},
            {"server", s.PrevProxy->Server},
            {"override", s.PrevProxy->Override},
        };
    }
    return jsonText(doc, 2);
}

state decodeState(std::string_view text) {
    state s;
    std::optional<recordJSON> doc = parseJSON(text);
    if (!doc || !doc->is_object()) return s;
    readText(*doc, "device_id", s.DeviceID);
    readText(*doc, "subscription_url", s.SubscriptionURL);
    readText(*doc, "subscription_name", s.SubscriptionName);
    if (auto it = doc->find("servers"); it != doc->end() && it->is_array()) {
        s.ServersReadAsList = true;
        for (const recordJSON& each : *it) s.Servers.push_back(serverFromJSON(each));
    }
    readText(*doc, "selected", s.SelectedTag);
    readOptionalFlag(*doc, "ru_direct", s.RuDirect);
    readInt(*doc, "routing_version", s.RoutingVersion);
    if (auto it = doc->find("routing"); it != doc->end()) s.Routing = *it;
    readOptionalInt(*doc, "days_left", s.DaysLeft);
    readText(*doc, "username", s.Username);
    if (auto it = doc->find("prev_proxy"); it != doc->end() && it->is_object()) {
        savedProxy saved;
        readFlag(*it, "enabled", saved.Enabled);
        readText(*it, "server", saved.Server);
        readText(*it, "override", saved.Override);
        s.PrevProxy = saved;
    }
    return s;
}

std::string newDeviceID() {
    unsigned char bytes[8];
    if (!secureRandom(bytes, sizeof bytes)) return "0000000000000000";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 0x0f];
    }
    return id;
}

stateStore::stateStore(std::function<std::filesystem::path()> path) : path_(std::move(path)) {}

void stateStore::loadState() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> text = readWholeFile(path_());
    record_ = text ? decodeState(*text) : state{};
    if (record_.DeviceID.size() != 16) {
        record_.DeviceID = newDeviceID();
        saveLocked();
    }
    deviceID_ = record_.DeviceID;
}

void stateStore::save() {
    std::lock_guard lock(mutex_);
    saveLocked();
}

void stateStore::saveLocked() {
    std::filesystem::path target = path_();
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    // A failed write leaves the previous file in place; the next save writes the whole record.
    if (!writePrivateFile(temporary, encodeState(record_))) return;
    replaceFile(temporary, target);
}

bool stateStore::ruDirect() {
    std::lock_guard lock(mutex_);
    return record_.RuDirect.value_or(true);
}

}  // namespace zarn
