/*
 * Writes a whole file through a descriptor that closes itself on early returns. Success is
 * reported only once every byte is written and the close has succeeded too.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/paths.h"
#include "platform/asset_file.h"

namespace zarn {

namespace {

// Sole owner of its descriptor: a copy would close the same number twice, perhaps after it had
// been reused.
class fileDescriptor {
public:
    explicit fileDescriptor(int fd) : fd_(fd) {}
    ~fileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    fileDescriptor(const fileDescriptor&) = delete;
    fileDescriptor& operator=(const fileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closing reports the write-back errors that a plain write may not.
    bool close() {
        int fd = fd_;
        // Cleared first, so the destructor does not close the number again even when this close
        // fails.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

status writeAssetFile(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms permission) {
    auto failure = [&path] { return fail(format("не записать %s: %s", pathToUtf8(path), std::strerror(errno))); };
    fileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(permission)));
    if (file.get() < 0) return failure();
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return failure();
        // A write may take only a part: with 4 of 10 bytes taken, the next starts at offset 4 and
        // offers 6.
        done += static_cast<std::size_t>(wrote);
    }
    if (!file.close()) return failure();
    return {};
}

}  // namespace zarn
