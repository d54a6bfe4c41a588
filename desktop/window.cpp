#include "desktop/window.h"

#include "app/constants.h"
#include "app/format.h"

namespace zarn {

std::string interfaceAddress() { return format("http://%s:%d/", kLoopback, kInterfacePort); }

}  // namespace zarn
