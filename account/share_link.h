#pragma once
// Share links ("vless://…", "trojan://…") and the clean-up of their remarks.
#include <string>
#include <string_view>

#include "base/result.h"
#include "state/server.h"

namespace zarn {

// One server record from one share link, without a tag.
result<server> parseLink(std::string_view line);

// Drops parenthesised labels of six or more name characters together with the blanks in front of
// them, folds runs of blanks into one space and trims the ends.
std::string trimRemark(std::string_view text);

}  // namespace zarn
