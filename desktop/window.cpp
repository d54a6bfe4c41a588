#include "desktop/window.h"

#include "base/constants.h"
#include "base/format.h"

namespace zarn {

std::string interfaceAddress() { return format("http://%s:%d/", kLoopback, kInterfacePort); }

}  // namespace zarn
