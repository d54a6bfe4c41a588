/*
 * Does the file work through Win32 handles held in ownedHandle, which closes them on every return
 * path. A private write creates, writes and flushes in turn, and a failing step is named in the
 * error text. An appender keeps its handle for its whole life and reports failure only as false.
 */
#include <windows.h>

#include "base/format.h"
#include "base/paths.h"
#include "platform/files.h"
#include "platform/handle_win.h"
#include "platform/system_message_win.h"

namespace zarn {

status writePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
    auto failure = [&](const char* operation) {
        // The code is fetched first, since the calls that build the message may change the
        // thread's last error.
        DWORD code = GetLastError();
        return fail(format("%s %s: %s", operation, pathToUtf8(path), systemMessage(code)));
    };
    // Share mode 0 keeps others from opening the file until this handle closes.
    ownedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failure("open");
    DWORD wrote = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) || wrote != bytes.size() ||
        !FlushFileBuffers(file.get()))
        return failure("write");
    return {};
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through holds the call back until the move has reached the disk.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace zarn

namespace zarn {

namespace {

class winAppendFile final : public appendFile {
public:
    explicit winAppendFile(ownedHandle file) : file_(std::move(file)) {}
    bool write(std::string_view bytes) override {
        DWORD wrote = 0;
        return WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
               wrote == bytes.size();
    }

private:
    ownedHandle file_;
};

}  // namespace

std::unique_ptr<appendFile> openAppendFile(const std::filesystem::path& path) {
    // Append access without general write access makes the system place each write at the end,
    // with no seek here. The share flags let others read, write, rename or delete the file while
    // it is open.
    ownedHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    return std::make_unique<winAppendFile>(std::move(file));
}

}  // namespace zarn
