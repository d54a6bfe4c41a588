/*
 * Runs systemProxy against an in-memory settings key and a state store in a sandbox folder, then
 * checks what connecting, disconnecting and healing leave behind. Three things are compared: the
 * registry values, the saved record of the user's earlier proxy, and the number of refreshes
 * announced. The record ties the calls together, since enabling fills it from the registry and a
 * later disable or heal restores from it and clears it. Tests seed the registry, and for healing
 * also the record, before the call under test.
 */
#include "desktop/system_proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "support/sandbox.h"

namespace zarn {
namespace {

using value = std::variant<std::string, std::uint32_t, std::vector<unsigned char>>;  // REG_SZ, REG_DWORD, other

// The settings key in memory; a write to the value named in failWrite fails.
struct memoryRegistry final : registry {
    // The variant's alternative plays the part of the registry type, so comparisons check type as
    // well as content: the number 1 and the string "1" differ. An absent name is an absent value.
    std::map<std::string, value> values;
    // Reads and writes to other names keep working, which lets a test break a sequence of writes
    // at a chosen point.
    std::string failWrite;
    bool failOpen = false;

    // Holds a reference, so every key opened from one registry works on the same map and must not
    // outlive it.
    struct key final : registryKey {
        memoryRegistry& reg;
        explicit key(memoryRegistry& r) : reg(r) {}
        std::optional<std::string> readString(const std::string& name) override {
            auto it = reg.values.find(name);
            // A missing value and one of another type give the same empty answer, so the caller
            // cannot tell them apart.
            if (it == reg.values.end() || !std::holds_alternative<std::string>(it->second)) return {};
            return std::get<std::string>(it->second);
        }
        std::optional<std::uint64_t> readNumber(const std::string& name) override {
            auto it = reg.values.find(name);
            if (it == reg.values.end() || !std::holds_alternative<std::uint32_t>(it->second)) return {};
            return std::get<std::uint32_t>(it->second);
        }
        status writeString(const std::string& name, const std::string& v) override { return write(name, v); }
        status writeDword(const std::string& name, std::uint32_t v) override { return write(name, v); }
        // Both typed writes end here. The refusal comes before the map is touched, so a failed
        // write leaves the old value in place.
        status write(const std::string& name, value v) {
            if (name == reg.failWrite) return fail("Отказано в доступе");
            reg.values[name] = std::move(v);
            return {};
        }
    };

    result<std::unique_ptr<registryKey>> openUserKey(const std::string& path) override {
        // A wrong path is reported but the key still opens: the ASSERT macros return without a
        // value and cannot be used in this function.
        EXPECT_EQ(path, kInternetSettingsKey);
        if (failOpen) return fail("Не удается найти указанный файл");
        return std::make_unique<key>(*this);
    }
};

// Declaration order matters: the proxy is constructed from the registry and the store, and the
// store's path from the sandbox, so each must come after what it uses.
struct fixture {
    testing::sandbox box;
    stateStore store{[this] { return box / "state.json"; }};
    memoryRegistry reg;
    int refreshes = 0;
    systemProxy proxy{reg, store, [this] { ++refreshes; }};

    fixture() { store.loadState(); }
    std::optional<savedProxy> saved() { return store.with([](state& s) { return s.PrevProxy; }); }
    // Decodes the file itself instead of asking the store, so a record changed only in memory
    // shows up as a difference.
    std::optional<savedProxy> savedOnDisk() { return decodeState(box.read("state.json")).PrevProxy; }
    value get(const std::string& name) { return reg.values.at(name); }
    bool has(const std::string& name) { return reg.values.count(name) > 0; }
};

const std::string own = "127.0.0.1:10832";

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which does not search an unnamed namespace,
// hence the gap between the two.
void PrintTo(const savedProxy& p, std::ostream* out) {
    *out << "{" << p.Enabled << ", " << p.Server << ", " << p.Override << "}";
}

namespace {

TEST(SystemProxy, OwnAddressAndBypassList) {
    EXPECT_EQ(ownProxyAddress(), own);
    // An edit that changes the list's length fails here; one of equal length does not.
    EXPECT_EQ(kBypassList.size(), 182u);
}

TEST(SystemProxy, NoProxyBefore) {
    fixture f;
    ASSERT_TRUE(f.proxy.enableSystemProxy());
    EXPECT_EQ(f.get("ProxyServer"), value(own));
    EXPECT_EQ(f.get("ProxyOverride"), value(kBypassList));
    EXPECT_EQ(f.get("ProxyEnable"), value(1u));
    // Absent values are recorded as off and empty. That is still a record, distinct from having
    // none.
    EXPECT_EQ(f.saved(), (savedProxy{false, "", ""}));
    EXPECT_EQ(f.savedOnDisk(), f.saved());  // persisted at once

    ASSERT_TRUE(f.proxy.disableSystemProxy());
    EXPECT_EQ(f.get("ProxyEnable"), value(0u));
    EXPECT_EQ(f.get("ProxyServer"), value(own));  // left inactive
    EXPECT_EQ(f.get("ProxyOverride"), value(kBypassList));
    EXPECT_FALSE(f.saved());
    EXPECT_FALSE(f.savedOnDisk());
    EXPECT_EQ(f.refreshes, 2);
}

TEST(SystemProxy, TheUsersProxyComesBack) {
    for (std::string override : {"*.corp;<local>", ""}) {
        SCOPED_TRACE(override);
        fixture f;
        f.reg.values = {{"ProxyEnable", 1u}, {"ProxyServer", "corp:3128"}};
        // In the second round the value stays absent instead of being stored empty.
        if (!override.empty()) f.reg.values["ProxyOverride"] = override;
        ASSERT_TRUE(f.proxy.enableSystemProxy());
        EXPECT_EQ(f.saved(), (savedProxy{true, "corp:3128", override}));
        // Connecting again sees the own address and keeps the first record.
        ASSERT_TRUE(f.proxy.enableSystemProxy());
        EXPECT_EQ(f.saved(), (savedProxy{true, "corp:3128", override}));

        ASSERT_TRUE(f.proxy.disableSystemProxy());
        EXPECT_EQ(f.get("ProxyServer"), value("corp:3128"));
        EXPECT_EQ(f.get("ProxyEnable"), value(1u));
        // An empty saved bypass list leaves ours in place.
        EXPECT_EQ(f.get("ProxyOverride"), value(override.empty() ? kBypassList : override));
        EXPECT_FALSE(f.savedOnDisk());
    }
}

TEST(SystemProxy, TheUserChangesTheProxyWhileConnected) {
    fixture f;
    f.reg.values = {{"ProxyEnable", 1u}, {"ProxyServer", "old:1"}};
    ASSERT_TRUE(f.proxy.enableSystemProxy());

    // Another proxy switched on by hand stays, and so does the record.
    f.reg.values["ProxyServer"] = std::string("other:8080");
    ASSERT_TRUE(f.proxy.disableSystemProxy());
    EXPECT_EQ(f.get("ProxyServer"), value("other:8080"));
    EXPECT_EQ(f.saved(), (savedProxy{true, "old:1", ""}));
    // The single refresh came from connecting; a disconnect that leaves a foreign proxy alone
    // announces nothing.
    EXPECT_EQ(f.refreshes, 1);

    // The next connect saves the user's new settings (with our bypass list, still in place).
    ASSERT_TRUE(f.proxy.enableSystemProxy());
    EXPECT_EQ(f.saved(), (savedProxy{true, "other:8080", kBypassList}));

    // Switched off by hand: disconnect restores the record.
    f.reg.values["ProxyEnable"] = 0u;
    // The server value is still our own address, so this does not count as a foreign proxy. The
    // record says enabled, so the restore switches the proxy on again.
    ASSERT_TRUE(f.proxy.disableSystemProxy());
    EXPECT_EQ(f.get("ProxyServer"), value("other:8080"));
    EXPECT_EQ(f.get("ProxyEnable"), value(1u));
}

TEST(SystemProxy, UnreadableValues) {
    fixture f;
    // Both values have the wrong type, a string for the number and bytes for the string, so they
    // are recorded as if absent.
    f.reg.values = {{"ProxyEnable", std::string("1")}, {"ProxyServer", std::vector<unsigned char>{1, 2}}};
    ASSERT_TRUE(f.proxy.enableSystemProxy());
    EXPECT_EQ(f.saved(), (savedProxy{false, "", ""}));
    f.reg.values["ProxyServer"] = std::vector<unsigned char>{};  // unreadable is not foreign
    ASSERT_TRUE(f.proxy.disableSystemProxy());
    EXPECT_EQ(f.get("ProxyEnable"), value(0u));
}

TEST(SystemProxy, Heal) {
    struct testCase {
        const char* name;
        std::map<std::string, value> registry;
        std::optional<savedProxy> saved;
        bool healed;
        std::map<std::string, value> after;
    };
    // Healing takes both an enabled proxy and our own address. The third row has the address but
    // is off, the fourth is on but foreign, and both stay untouched.
    const testCase cases[] = {
        {"crash while connected", {{"ProxyEnable", 1u}, {"ProxyServer", own}}, savedProxy{true, "corp:1", "x"}, true,
         {{"ProxyEnable", 1u}, {"ProxyServer", "corp:1"}, {"ProxyOverride", "x"}}},
        {"crash with nothing saved", {{"ProxyEnable", 1u}, {"ProxyServer", own}}, std::nullopt, true,
         {{"ProxyEnable", 0u}, {"ProxyServer", own}}},
        {"after a normal exit", {{"ProxyEnable", 0u}, {"ProxyServer", own}}, std::nullopt, false,
         {{"ProxyEnable", 0u}, {"ProxyServer", own}}},
        {"another program's proxy", {{"ProxyEnable", 1u}, {"ProxyServer", "other:1"}}, savedProxy{true, "a:1", ""},
         false, {{"ProxyEnable", 1u}, {"ProxyServer", "other:1"}}},
        {"nothing set", {}, std::nullopt, false, {}},
    };
    for (const auto& [name, before, saved, healed, after] : cases) {
        SCOPED_TRACE(name);
        fixture f;
        f.reg.values = before;
        f.store.with([&](state& s) { s.PrevProxy = saved; });
        healResult result = f.proxy.healStaleProxy();
        // Finding nothing to heal is a success too; only the healed flag tells the cases apart.
        EXPECT_TRUE(result.outcome);
        EXPECT_EQ(result.healed, healed);
        // Compares the whole map, so a stray extra value, such as a bypass list nobody saved,
        // fails as well.
        EXPECT_EQ(f.reg.values, after);
        // A heal uses the record up: the first row ends with none, while the fourth keeps a:1.
        EXPECT_EQ(f.saved().has_value(), !healed && saved.has_value());
        EXPECT_EQ(f.refreshes, healed ? 1 : 0);
    }
}

TEST(SystemProxy, FailingWrites) {
    // Enable stops at the failing write: earlier values stay, the record stays, no refresh.
    for (const char* failing : {"ProxyServer", "ProxyOverride", "ProxyEnable"}) {
        SCOPED_TRACE(failing);
        fixture f;
        f.reg.values = {{"ProxyEnable", 1u}, {"ProxyServer", "corp:1"}};
        f.reg.failWrite = failing;
        status s = f.proxy.enableSystemProxy();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "Отказано в доступе");
        // Once ProxyServer has been overwritten, the record is the only place that still knows
        // corp:1.
        EXPECT_EQ(f.saved(), (savedProxy{true, "corp:1", ""}));
        EXPECT_EQ(f.refreshes, 0);
    }
    {
        SCOPED_TRACE("disable cannot switch off");
        fixture f;
        f.reg.values = {{"ProxyEnable", 1u}, {"ProxyServer", own}};
        f.reg.failWrite = "ProxyEnable";
        EXPECT_FALSE(f.proxy.disableSystemProxy());
        // The failed disable left the proxy on with our address, so healing still finds work and
        // meets the same refusal.
        EXPECT_FALSE(f.proxy.healStaleProxy().outcome);
        EXPECT_EQ(f.refreshes, 0);
    }
    {
        SCOPED_TRACE("a restore whose switch-on fails writes 0 instead, which fails too");
        fixture f;
        f.reg.values = {{"ProxyEnable", 1u}, {"ProxyServer", own}};
        f.store.with([](state& s) { s.PrevProxy = savedProxy{true, "corp:1", ""}; });
        f.reg.failWrite = "ProxyEnable";
        healResult result = f.proxy.healStaleProxy();
        EXPECT_FALSE(result.healed);
        EXPECT_FALSE(result.outcome);
        EXPECT_FALSE(f.saved());  // used up all the same
        // Only ProxyEnable refuses writes, so the server was already restored when the switch-on
        // failed.
        EXPECT_EQ(f.get("ProxyServer"), value("corp:1"));
    }
    {
        SCOPED_TRACE("the key cannot be opened");
        fixture f;
        // Without a key nothing can be read or written, so all three operations must report the
        // failure.
        f.reg.failOpen = true;
        EXPECT_EQ(f.proxy.enableSystemProxy().error().message, "Не удается найти указанный файл");
        EXPECT_FALSE(f.proxy.disableSystemProxy());
        EXPECT_FALSE(f.proxy.healStaleProxy().outcome);
    }
}

}  // namespace
}  // namespace zarn
