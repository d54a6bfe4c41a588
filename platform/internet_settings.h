#pragma once

namespace zarn {

// Tells WinINet that the Internet settings changed, so that running programs take the new
// system proxy at once. Where WinINet is missing nothing is told, and that is not an error.
void refreshInternetSettings();

}  // namespace zarn
