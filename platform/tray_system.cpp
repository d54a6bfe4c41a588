/*
 * Fits text into a fixed UTF-16 buffer.
 */
#include "platform/tray_system.h"

#include <algorithm>

namespace zarn {

void copyTip(std::span<char16_t> room, std::u16string_view tip) {
    if (room.empty()) return;
    // One unit stays for the zero: a room of 4 takes 3.
    std::size_t length = std::min(tip.size(), room.size() - 1);
    std::copy_n(tip.begin(), length, room.begin());
    room[length] = u'\0';
}

}  // namespace zarn
