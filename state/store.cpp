/*
 * Turns the persisted record into JSON text and back, and brings changes to the record in memory
 * onto the disk. loadState fills the record at start. Later changes run inside `with`, where
 * saveLocked encodes the record into pending_; as that scope ends, the state lock is released and
 * writePending writes the text through a temporary file. The write mutex is taken before the state
 * mutex, so writePending must not be called with the state lock held.
 */
#include "state/store.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/random_source.h"

namespace zarn {

namespace {

// An unset value is written as null, so its key stays in the file.
orderedJSON optionalJSON(const auto& value) { return value ? orderedJSON(*value) : orderedJSON(nullptr); }

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An empty file gives an empty string, not nullopt: inserting nothing sets the fail bit on
    // bytes, while only in is tested.
    if (in.bad()) return std::nullopt;
    return std::move(bytes).str();
}

struct stateFile {
    bool present = false;  // a file is there, readable or not
    std::optional<std::string> text;
};

// A folder in the file's place counts as no file: it is nothing of ours to read or keep.
stateFile readStateFile(const std::filesystem::path& path, std::chrono::milliseconds patience) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + patience;
    for (;;) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as present and is
        // retried as an unreadable file.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)) ||
            std::filesystem::is_directory(std::filesystem::status(path, ec)))
            return {};
        if (auto text = readWholeFile(path)) return {true, std::move(text)};
        // Tested after the read, so even a patience of zero tries once.
        if (clock::now() >= deadline) return {true, std::nullopt};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Moves the file aside as "<name>.bad", replacing the last one kept; a copy when it cannot move.
std::optional<std::filesystem::path> keepAside(const std::filesystem::path& path) {
    std::filesystem::path bad = path;
    bad += ".bad";
    if (replaceFile(path, bad)) return bad;
    std::error_code ec;
    if (std::filesystem::copy_file(path, bad, std::filesystem::copy_options::overwrite_existing, ec)) return bad;
    return std::nullopt;
}

}  // namespace

std::string encodeState(const state& s) {
    orderedJSON servers = nullptr;
    if (!s.Servers.empty() || s.ServersReadAsList) {
        servers = orderedJSON::array();
        for (const server& each : s.Servers) servers.push_back(toJSON(each));
    }
    orderedJSON doc = {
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
    // Unlike the optional members above, this one is left out altogether when unset.
    if (s.PrevProxy) {
        doc["prev_proxy"] = {
            {"enabled", s.PrevProxy->Enabled},
            {"server", s.PrevProxy->Server},
            {"override", s.PrevProxy->Override},
        };
    }
    return jsonText(doc, 2);
}

state decodeState(std::string_view text) { return readState(text).value_or(state{}); }

std::optional<state> readState(std::string_view text) {
    state s;
    std::optional<orderedJSON> doc = parseJSON(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    readText(*doc, "device_id", s.DeviceID);
    readText(*doc, "subscription_url", s.SubscriptionURL);
    readText(*doc, "subscription_name", s.SubscriptionName);
    if (auto it = doc->find("servers"); it != doc->end() && it->is_array()) {
        s.ServersReadAsList = true;
        for (const orderedJSON& each : *it) s.Servers.push_back(serverFromJSON(each));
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
    // The high half of a byte comes first: 0xA7 gives "a7". Eight bytes make the 16 digits that
    // loadState checks for.
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 0x0f];
    }
    return id;
}

stateStore::stateStore(std::function<std::filesystem::path()> path) : path_(std::move(path)) {}

std::optional<std::filesystem::path> stateStore::loadState() {
    const std::filesystem::path path = path_();
    // Read before the lock is taken: no other task exists yet.
    stateFile file = readStateFile(path, kReadPatience);
    std::optional<state> decoded = file.text ? readState(*file.text) : std::nullopt;
    std::optional<std::filesystem::path> kept;
    // Replaced below by a fresh file: the user's sign-in and saved proxy would be gone for good.
    if (file.present && !decoded) kept = keepAside(path);
    with([&](state& s) {
        s = decoded ? std::move(*decoded) : state{};
        // A fresh record has an empty ID, so a first run comes through here and writes the file.
        // saveLocked is used because the lock is already held.
        if (s.DeviceID.size() != 16) {
            s.DeviceID = newDeviceID();
            saveLocked();
        }
        // A copy outside the record, so deviceID() can return it without the lock.
        deviceID_ = s.DeviceID;
    });
    return kept;
}

// The empty-looking scope does the work: `with` takes the lock and writes the file as it ends.
// Calling this inside another `with` would lock the same mutex twice; use saveLocked there.
void stateStore::save() {
    with([this](state&) { saveLocked(); });
}

void stateStore::saveLocked() {
    pending_ = encodeState(record_);
    // The end of the scope compares this count with the one at its start to see whether anything
    // was saved. Two saves in one `with` replace the same pending text and lead to one write.
    ++saves_;
}

void stateStore::writePending() {
    std::lock_guard order(writeMutex_);
    std::optional<std::string> text;
    {
        std::lock_guard lock(mutex_);
        // Taking the text empties pending_. If A and B both save before A gets here, A writes B's
        // newer record and B then finds nothing to do.
        text = std::exchange(pending_, std::nullopt);
    }
    if (!text) return;  // a later save's writer has written it already
    std::filesystem::path target = path_();
    // The temporary file sits in the target's own folder, so replacing the target need not cross
    // volumes.
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    // A failed write leaves the previous file in place; the next save writes the whole record.
    if (!writePrivateFile(temporary, *text)) {
        std::error_code ec;
        // Only a regular file is removed; a folder or link under that name is left alone.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(temporary, ec)))
            std::filesystem::remove(temporary, ec);  // a full disk gets its room back
        return;
    }
    replaceFile(temporary, target);
}

bool stateStore::ruDirect() {
    std::lock_guard lock(mutex_);
    // The default applies to the answer only: an unset switch stays unset in the record and is
    // saved as null.
    return record_.RuDirect.value_or(true);
}

}  // namespace zarn
