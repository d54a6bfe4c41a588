/*
 * Checks that copyTip keeps at most 127 UTF-16 units and ends the text with a zero.
 */
#include "platform/tray_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zarn {
namespace {

TEST(TraySystem, TooltipsAreCutTo127Units) {
    for (std::size_t length : {0, 17, 127, 128, 300}) {
        char16_t room[128];
        // With no zero left in the buffer, the view below can end only where copyTip put one.
        std::fill(std::begin(room), std::end(room), u'?');
        std::u16string tip(length, u'ж');
        copyTip(room, tip);
        std::size_t kept = std::min<std::size_t>(length, 127);
        EXPECT_EQ(std::u16string_view(room), tip.substr(0, kept));
    }
}

}  // namespace
}  // namespace zarn
