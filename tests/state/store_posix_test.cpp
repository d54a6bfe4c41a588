// The store's behaviour where only POSIX files can show it: a file that cannot be opened for a
// moment, and a write that waits on the disk.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "state/state_file.h"
#include "support/wait.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::stateFile;

// A file that is there but cannot be opened for a moment (on Windows a scanner may hold it) is
// tried again. Here a symbolic link to itself stands for the moment: opening it fails.
TEST(StateStore, AFileThatCannotBeOpenedForAMomentIsTriedAgain) {
    stateFile file;
    const std::string saved = "{\"device_id\": \"aaaaaaaaaaaaaaaa\", \"username\": \"u\"}";
    file.box.write("ready.json", saved);
    std::filesystem::create_symlink("state.json", file.box / "state.json");
    auto loaded = std::async(std::launch::async, [&] { return file.store.loadState(); });
    std::this_thread::sleep_for(300ms);
    std::filesystem::rename(file.box / "ready.json", file.box / "state.json");
    EXPECT_FALSE(loaded.get());
    EXPECT_EQ(file.store.deviceID(), "aaaaaaaaaaaaaaaa");
    EXPECT_EQ(file.text(), saved);

    // One that stays so is given up after a second and kept aside like a damaged one.
    stateFile stuck;
    std::filesystem::create_symlink("state.json", stuck.box / "state.json");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stuck.store.loadState(), stuck.box / "state.json.bad");
    EXPECT_GE(std::chrono::steady_clock::now() - start, stateStore::kReadPatience);
    EXPECT_TRUE(std::filesystem::is_symlink(stuck.box / "state.json.bad"));
    EXPECT_TRUE(readState(stuck.text()));
}

// Saving writes and syncs the file; readers of the state must not wait for the disk.
TEST(StateStore, ReadersDoNotWaitForASaveOnDisk) {
    stateFile file;
    file.store.loadState();
    // A pipe in the temporary file's place: the write of a record larger than the pipe holds
    // waits until the test reads it.
    const std::filesystem::path temporary = file.box / "state.json.tmp";
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    int reader = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string big(1 << 20, 'x');
    file.store.with([&](state& s) { s.Username = "first" + big; });
    auto saving = std::async(std::launch::async, [&] { file.store.save(); });
    pollfd waiting{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);  // the write is under way
    // A later save goes on under the lock and waits for the disk outside it.
    auto later = std::async(std::launch::async, [&] {
        file.store.with([&](state& s) {
            s.Username = "second";
            file.store.saveLocked();
        });
    });
    auto reading = std::async(std::launch::async, [&] {
        testing::waitFor([&] { return file.store.with([](const state& s) { return s.Username; }) == "second"; }, 5s);
    });
    const bool prompt = reading.wait_for(10s) == std::future_status::ready;
    EXPECT_EQ(saving.wait_for(0s), std::future_status::timeout);
    // Release the write: the name goes first, so the next write makes a plain file.
    std::filesystem::remove(temporary);
    ::fcntl(reader, F_SETFL, 0);
    std::string first;
    char buffer[65536];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) first.append(buffer, got);
    ::close(reader);
    saving.get();
    later.get();
    EXPECT_TRUE(prompt) << "a reader waited for the disk";
    EXPECT_NE(first.find("\"username\": \"first"), std::string::npos);
    // The later record is the one on disk, never overwritten by the earlier.
    EXPECT_NE(file.text().find("\"username\": \"second\""), std::string::npos);
}

}  // namespace
}  // namespace zarn
