/*
 * Replaces a file's content in a single write, and treats a short count as a failure just like a
 * refused call.
 */
#include <windows.h>

#include "base/format.h"
#include "base/paths.h"
#include "platform/asset_file.h"
#include "platform/handle_win.h"
#include "platform/system_message_win.h"

namespace zarn {

status writeAssetFile(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms) {
    auto failure = [&path] {
        // Read first, since building the text may itself change the thread's last error.
        DWORD code = GetLastError();
        return fail(format("не записать %s: %s", pathToUtf8(path), systemMessage(code)));
    };
    // Share mode 0 keeps others from opening the file while it is being written.
    ownedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failure();
    DWORD wrote = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) || wrote != bytes.size())
        return failure();
    return {};
}

}  // namespace zarn
