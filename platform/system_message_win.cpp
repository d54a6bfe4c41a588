/*
 * Asks Windows for the text of an error code, trims it, and falls back to the bare number when no
 * text is left.
 */
#include "platform/system_message_win.h"

#include <memory>

#include "base/format.h"
#include "platform/wide.h"

namespace zarn {

namespace {

struct localFreer {
    void operator()(wchar_t* text) const { LocalFree(text); }
};

}  // namespace

std::string systemMessage(DWORD code, HMODULE module) {
    wchar_t* raw = nullptr;
    // Windows allocates the buffer itself and stores its address in raw, hence the odd cast below.
    // Placeholders such as %1 stay as they are, since no arguments are passed for them.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    DWORD length = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    // Frees the buffer on return; after a failed call raw is still null and nothing is freed.
    std::unique_ptr<wchar_t, localFreer> text(raw);
    std::string message = length ? trimSpace(narrow(std::wstring_view(text.get(), length))) : "";
    while (!message.empty() && message.back() == '.') message.pop_back();
    return message.empty() ? format("код ошибки %d", static_cast<unsigned long>(code)) : message;
}

}  // namespace zarn
