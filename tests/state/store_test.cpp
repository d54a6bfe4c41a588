/*
 * Exercises stateStore, and the encoding and decoding under it, with real files in a sandbox. The
 * usual path is that bytes go into state.json, loadState reads them, `with` reads or changes the
 * record in memory, save writes it out, and the file's text is compared. Loading is expected to be
 * forgiving: a member that cannot be used is left empty, while a document that cannot be parsed is
 * kept as state.json.bad and a fresh record takes its place. Tests that touch the disk make their
 * own sandbox, so they can run in any order.
 */
#include "state/store.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "state/state_file.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::sandbox;
using testing::stateFile;

// The length is checked as well as the characters, so an empty string, which holds no wrong
// character, still fails.
bool isDeviceID(const std::string& id) {
    return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(StateStore, FirstStartWritesAFreshRecordWithADeviceID) {
    stateFile file;
    file.store.loadState();
    const std::string id = file.store.deviceID();
    EXPECT_TRUE(isDeviceID(id)) << id;
    // The whole text is compared, which fixes the key order, the two-space indent and the missing
    // newline at the end. A list never read or filled is null, and prev_proxy is left out
    // altogether while it is unset.
    EXPECT_EQ(file.text(), "{\n"
                           "  \"device_id\": \"" + id + "\",\n"
                           "  \"subscription_url\": \"\",\n"
                           "  \"subscription_name\": \"\",\n"
                           "  \"servers\": null,\n"
                           "  \"selected\": \"\",\n"
                           "  \"ru_direct\": null,\n"
                           "  \"routing_version\": 0,\n"
                           "  \"routing\": null,\n"
                           "  \"days_left\": null,\n"
                           "  \"username\": \"\"\n"
                           "}");
    // A finished save leaves no temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(file.box / "state.json.tmp"));
}

TEST(StateStore, FullRecordRoundTripsInFieldOrder) {
    state s;
    s.DeviceID = "0123456789abcdef";
    s.SubscriptionURL = "https://sub.example/x?a=1&b=<2>";
    s.SubscriptionName = "Семья";
    s.Servers = {server{.Tag = "srv-0", .Remark = "Нидерланды", .Protocol = "vless", .Address = "::1", .Port = 443,
                        .ID = "uuid", .Network = "ws", .Path = "/ws", .Host = "h", .Security = "tls", .SNI = "s",
                        .Flow = "", .Insecure = true, .Ping = -1}};
    s.SelectedTag = "srv-0";
    s.RuDirect = false;
    s.RoutingVersion = 7;
    // The key "z" stands before "a" on purpose: a container that sorts its keys would swap them
    // and fail the text comparison below.
    s.Routing = orderedJSON::parse(R"({"z":[1,{"a":null}],"a":{}})");
    // Zero days is a set value and must come back as 0, not as the null of an unset one.
    s.DaysLeft = 0;
    s.Username = "ivan";
    s.PrevProxy = savedProxy{true, "proxy:3128", "<local>"};

    const std::string text = encodeState(s);
    EXPECT_NE(text.find(R"("subscription_url": "https://sub.example/x?a=1\u0026b=\u003c2\u003e")"), std::string::npos);
    EXPECT_NE(text.find("  \"routing\": {\n    \"z\": [\n      1,\n      {\n        \"a\": null\n      }\n    ],\n"
                        "    \"a\": {}\n  },\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"prev_proxy\": {\n    \"enabled\": true,\n    \"server\": \"proxy:3128\",\n"
                        "    \"override\": \"\\u003clocal\\u003e\"\n  }\n}"),
              std::string::npos);

    const state back = decodeState(text);
    // Encoding again compares every written member at once. A member lost by the encoder would go
    // unnoticed here, so some are also compared with the original record below.
    EXPECT_EQ(encodeState(back), text);
    EXPECT_EQ(back.SubscriptionURL, s.SubscriptionURL);
    EXPECT_EQ(back.Servers, s.Servers);
    EXPECT_EQ(back.PrevProxy, s.PrevProxy);
    EXPECT_EQ(back.DaysLeft, 0);
}

// Each row is loaded into a fresh store, put through the common checks and then through its own,
// if it has one. An ID of 15 or 17 characters is replaced, but the username beside it survives.
TEST(StateStore, TolerantLoading) {
    struct testCase {
        const char* name;
        std::string file;
        // True when the ID in the bytes is usable; the file must then be left exactly as it was,
        // since loading has nothing to write.
        bool keepsID;
        std::function<void(const state&)> check;
    };
    const std::string id = R"("device_id": "aaaaaaaaaaaaaaaa")";
    const testCase cases[] = {
        {"not JSON", "{\"device_id\": \"aaaaaaaaaaaaaaaa\"", false, [](const state& s) { EXPECT_TRUE(s.Servers.empty()); }},
        {"not an object", "[1,2]", false, {}},
        {"empty file", "", false, {}},
        {"id too short", R"({"device_id": "aaaaaaaaaaaaaaa", "username": "u"})", false,
         [](const state& s) { EXPECT_EQ(s.Username, "u"); }},
        {"id too long", R"({"device_id": "aaaaaaaaaaaaaaaaa", "username": "u"})", false,
         [](const state& s) { EXPECT_EQ(s.Username, "u"); }},
        {"wrong-typed members are left empty",
         "{" + id + R"(, "username": 5, "days_left": "3", "ru_direct": "yes", "servers": {}, "selected": "srv-1"})", true,
         [](const state& s) {
             EXPECT_EQ(s.Username, "");
             EXPECT_FALSE(s.DaysLeft);
             EXPECT_FALSE(s.RuDirect);
             // An object in place of the list leaves this flag unset, which tells it apart from a
             // list that was read and is empty.
             EXPECT_FALSE(s.ServersReadAsList);
             // The selection is kept even though no server was loaded for it to match.
             EXPECT_EQ(s.SelectedTag, "srv-1");
         }},
        {"a server with a wrong-typed port keeps its other members",
         "{" + id + R"(, "servers": [{"tag": "srv-0", "port": "443", "address": "a"}]})", true,
         [](const state& s) {
             ASSERT_EQ(s.Servers.size(), 1u);
             EXPECT_EQ(s.Servers[0].Address, "a");
             // The text "443" is not converted to a number; the port stays at 0 and the address
             // next to it is still read.
             EXPECT_EQ(s.Servers[0].Port, 0);
         }},
        {"null and absent optionals", "{" + id + R"(, "ru_direct": null})", true,
         [](const state& s) {
             EXPECT_FALSE(s.RuDirect);
             EXPECT_FALSE(s.PrevProxy);
         }},
        {"an empty list stays a list", "{" + id + R"(, "servers": []})", true,
         [](const state& s) { EXPECT_NE(encodeState(s).find("\"servers\": [],"), std::string::npos); }},
    };
    for (const auto& [name, bytes, keepsID, check] : cases) {
        SCOPED_TRACE(name);
        stateFile file;
        const state s = file.load(bytes);
        EXPECT_TRUE(isDeviceID(s.DeviceID));
        // The rows with a usable ID all carry this one, so equality shows whether the loaded ID
        // came from the file or was newly made.
        EXPECT_EQ(s.DeviceID == "aaaaaaaaaaaaaaaa", keepsID);
        // A new device ID is written at once, with whatever could be decoded.
        EXPECT_EQ(file.text() == bytes, keepsID);
        // A file that did not parse is kept beside; one that did needs no keeping.
        bool parsed = !std::string(name).starts_with("not") && std::string(name) != "empty file";
        // Whether a row counts as parsed is taken from its name, so a new row with unparseable
        // bytes needs a name that starts with "not". The row holding [1,2] is valid JSON but
        // belongs with these, because the top level must be an object.
        EXPECT_EQ(std::filesystem::exists(file.box / "state.json.bad"), !parsed);
        if (!parsed) {
            EXPECT_EQ(file.box.read("state.json.bad"), bytes);
        }
        // Both sides go through the encoder because a file left untouched has its own spacing and
        // may lack members, so its raw text would differ from the encoded record.
        EXPECT_EQ(encodeState(decodeState(file.text())), encodeState(s));
        if (check) check(s);
    }
}

TEST(StateStore, RoutingIsCarriedThroughEverySave) {
    stateFile file;
    // The characters <&> inside the routing rules are escaped on saving, so the comparison below
    // also shows that they decode to the same text.
    file.load(R"({"device_id": "abcdefabcdefabcd", "routing_version": 12, "routing": {"rules": [{"x": "<&>"}]}})");
    file.store.with([](state& s) { s.SelectedTag = "srv-3"; });
    file.store.save();
    const state s = decodeState(file.text());
    EXPECT_EQ(s.RoutingVersion, 12);
    EXPECT_EQ(s.Routing, orderedJSON::parse(R"({"rules": [{"x": "<&>"}]})"));
    EXPECT_EQ(s.SelectedTag, "srv-3");
    EXPECT_EQ(file.text().find("prev_proxy"), std::string::npos);
}

TEST(StateStore, RuDirectIsOnUntilSet) {
    stateFile file;
    file.store.loadState();
    // A fresh record holds null for ru_direct, and the accessor reads that as true; only an
    // explicit false turns it off.
    EXPECT_TRUE(file.store.ruDirect());
    file.store.with([](state& s) { s.RuDirect = false; });
    EXPECT_FALSE(file.store.ruDirect());
}

// A reader that saw a revision before knows the record unchanged while it stays; every `with`,
// a save among them, may change the record and moves it on.
TEST(StateStore, RevisionMovesWithEveryChange) {
    stateFile file;
    file.store.loadState();
    // `read` passes the record and its revision to the callback together. Unlike `with`, it leaves
    // the revision alone, so two calls in a row give the same number.
    auto revision = [&] { return file.store.read([](const state&, std::uint64_t r) { return r; }); };
    const std::uint64_t first = revision();
    EXPECT_EQ(revision(), first);
    EXPECT_EQ(file.store.read([](const state& s, std::uint64_t) { return s.DeviceID; }), file.store.deviceID());
    file.store.with([](state& s) { s.Servers.push_back(server{.Tag = "srv-0"}); });
    const std::uint64_t second = revision();
    EXPECT_NE(second, first);
    file.store.save();
    EXPECT_NE(revision(), second);
}

TEST(StateStore, InvalidUtf8IsWrittenAsReplacementCharacters) {
    stateFile file;
    file.store.loadState();
    // The literal is in two pieces because a hex escape takes in every hex digit that follows:
    // "\xfeb" would be read as one escape.
    file.store.with([](state& s) { s.Username = "a\xff\xfe" "b"; });
    file.store.save();
    // Each bad byte becomes its own U+FFFD, which is EF BF BD in UTF-8, so two bytes give two of
    // them.
    EXPECT_NE(file.text().find("\"username\": \"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\""), std::string::npos);
    EXPECT_TRUE(parseJSON(file.text()));
}

TEST(StateStore, AFailedWriteKeepsThePreviousFile) {
    stateFile file;
    file.store.loadState();
    const std::string before = file.text();
    // A folder in the temporary file's place makes the write fail.
    std::filesystem::create_directory(file.box / "state.json.tmp");
    file.store.with([](state& s) { s.Username = "changed"; });
    file.store.save();
    EXPECT_EQ(file.text(), before);
    std::filesystem::remove(file.box / "state.json.tmp");
    // The change outlived the failed save in memory, so the same store can write it as soon as the
    // way is clear.
    file.store.save();
    EXPECT_NE(file.text().find("changed"), std::string::npos);
}

// A damaged file, as a user's disk may hold one: the sign-in in it is not thrown away unseen.
TEST(StateStore, AnUnparseableFileIsKeptAsBad) {
    stateFile file;
    // The closing brace is missing, so nothing is taken from the file, not even the ID that is
    // plainly there.
    file.box.write("state.json", "{\"device_id\": \"aaaaaaaaaaaaaaaa\", \"subscription_url\": \"https://sub/x\"");
    std::optional<std::filesystem::path> kept = file.store.loadState();
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, file.box / "state.json.bad");
    EXPECT_EQ(file.box.read("state.json.bad"), "{\"device_id\": \"aaaaaaaaaaaaaaaa\", \"subscription_url\": \"https://sub/x\"");
    EXPECT_NE(file.store.deviceID(), "aaaaaaaaaaaaaaaa");
    EXPECT_TRUE(readState(file.text()));
    // The last one is kept.
    file.box.write("state.json", "second");
    // A new store over the same path acts as the program's next start. Its damaged file replaces
    // the earlier one under the same .bad name.
    stateStore again{[&] { return file.box / "state.json"; }};
    EXPECT_TRUE(again.loadState());
    EXPECT_EQ(file.box.read("state.json.bad"), "second");
    // A readable file is not kept.
    stateStore third{[&] { return file.box / "state.json"; }};
    // The store before this one wrote a fresh record, so this load finds a readable file and
    // returns no path.
    EXPECT_FALSE(third.loadState());
    EXPECT_EQ(file.box.read("state.json.bad"), "second");
}

// A user's damaged file nested 50,000 levels deep once made the program write a 5 GB file.
TEST(StateStore, DeepNestingIsRefusedAsMalformed) {
    stateFile file;
    // The brackets are balanced, so depth alone is what makes this document unacceptable.
    const std::string deep = "{\"device_id\": \"aaaaaaaaaaaaaaaa\", \"routing\": " + std::string(50000, '[') +
                             std::string(50000, ']') + "}";
    file.box.write("state.json", deep);
    EXPECT_TRUE(file.store.loadState());
    EXPECT_EQ(file.box.read("state.json.bad"), deep);
    // The file now holds just a fresh record, with none of the nesting carried over.
    EXPECT_LT(file.text().size(), 1000u);
    EXPECT_TRUE(file.store.with([](const state& s) { return s.Routing.is_null(); }));

    // Nesting up to the limit is kept: the document is one level, "routing" the rest.
    const std::string limit = "{\"device_id\": \"aaaaaaaaaaaaaaaa\", \"routing\": " + std::string(63, '[') +
                              std::string(63, ']') + "}";
    stateFile within;
    within.box.write("state.json", limit);
    EXPECT_FALSE(within.store.loadState());
    EXPECT_EQ(within.store.deviceID(), "aaaaaaaaaaaaaaaa");
}

// A stray byte in one server's remark spoils that character only, not the sign-in and the list.
TEST(StateStore, InvalidUtf8IsReadAsReplacementCharacters) {
    stateFile file;
    const state s = file.load("{\"device_id\": \"aaaaaaaaaaaaaaaa\", \"subscription_url\": \"https://sub/x\", "
                              "\"servers\": [{\"tag\": \"srv-0\", \"remark\": \"Рига \xff\xfe 1\", \"port\": 443}]}");
    EXPECT_EQ(s.DeviceID, "aaaaaaaaaaaaaaaa");
    EXPECT_EQ(s.SubscriptionURL, "https://sub/x");
    ASSERT_EQ(s.Servers.size(), 1u);
    EXPECT_EQ(s.Servers[0].Remark, "Рига \uFFFD\uFFFD 1");
    EXPECT_EQ(s.Servers[0].Port, 443);
    // Replaced bytes do not make the document a damaged one, so nothing is set aside.
    EXPECT_FALSE(std::filesystem::exists(file.box / "state.json.bad"));
}

// So does an escaped surrogate without its partner, which the JSON reader alone would refuse.
TEST(StateStore, LoneSurrogateEscapesAreReadAsReplacementCharacters) {
    stateFile file;
    const state s = file.load(R"({"device_id": "aaaaaaaaaaaaaaaa", "username": "\ud800",)"
                              R"( "servers": [{"tag": "srv-0", "remark": "Рига \udc00 1", "port": 443}]})");
    EXPECT_EQ(s.DeviceID, "aaaaaaaaaaaaaaaa");
    EXPECT_EQ(s.Username, "\uFFFD");
    ASSERT_EQ(s.Servers.size(), 1u);
    EXPECT_EQ(s.Servers[0].Remark, "Рига \uFFFD 1");
    EXPECT_FALSE(std::filesystem::exists(file.box / "state.json.bad"));
}

// A folder in the file's place is not ours to move: the program runs on, saves fail quietly.
TEST(StateStore, AFolderInTheFilesPlace) {
    stateFile file;
    std::filesystem::create_directory(file.box / "state.json");
    // The file inside shows later that the folder was neither moved nor emptied.
    file.box.write("state.json/inside", "x");
    // No path is returned, because nothing was set aside.
    EXPECT_FALSE(file.store.loadState());
    EXPECT_TRUE(isDeviceID(file.store.deviceID()));
    file.store.with([](state& s) { s.Username = "u"; });
    file.store.save();
    EXPECT_EQ(file.box.read("state.json/inside"), "x");
    // The record in memory goes on working although the save before it could not reach the disk.
    EXPECT_EQ(file.store.with([](const state& s) { return s.Username; }), "u");
}

}  // namespace
}  // namespace zarn
