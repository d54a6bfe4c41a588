#include "platform/internet_settings.h"

namespace zarn {

// Linux programs read no Internet settings of ours: the emulated registry is only written.
void refreshInternetSettings() {}

}  // namespace zarn
