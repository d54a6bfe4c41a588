/*
 * Implements private writes, replacement and appending on POSIX calls. A private write loops until
 * every byte is accepted, then syncs and closes, and any failure comes back as text built from
 * errno. An appender instead keeps its descriptor until it is destroyed and reports failure only
 * as false.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace zarn {

status writePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
    auto failure = [&](const char* operation) { return fail(std::string(operation) + " " + path.string() + ": " + std::strerror(errno)); };
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return failure("open");
    // write may take only part of the bytes: if it accepts 6 of 10, the next call sends the
    // remaining 4 from offset 6.
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            // The message is built before close, which may overwrite errno.
            status failed = failure("write");
            ::close(fd);
            return failed;
        }
        done += static_cast<std::size_t>(wrote);
    }
    bool synced = ::fsync(fd) == 0;
    // close comes first in the test so that the descriptor is released even when the sync failed.
    if (::close(fd) != 0 || !synced) return failure("write");
    return {};
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace zarn

namespace zarn {

namespace {

class posixAppendFile final : public appendFile {
public:
    explicit posixAppendFile(int fd) : fd_(fd) {}
    ~posixAppendFile() override { ::close(fd_); }
    bool write(std::string_view bytes) override {
        // One call and no loop: O_APPEND moves to the end for each call, so the rest of a split
        // record could land after another writer's data.
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<appendFile> openAppendFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::make_unique<posixAppendFile>(fd);
}

}  // namespace zarn
