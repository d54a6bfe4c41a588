#pragma once

namespace zarn {

// Libraries loaded later by name come from the system folder only, never from the program's
// own folder (which the program writes into) or the current one. Nothing to do on Linux.
void restrictLibrarySearch();

}  // namespace zarn
