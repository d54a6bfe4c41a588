#include "app/startup.h"
#include "base/constants.h"

// The version resource of zarn.exe is made from the project's version.
static_assert(zarn::kVersion == ZARN_PROJECT_VERSION);

int main() { zarn::runApp(); }
