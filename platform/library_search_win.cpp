/*
 * Changes the default DLL search for the whole process in one call.
 */
#include <windows.h>

#include "platform/library_search.h"

namespace zarn {

void restrictLibrarySearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace zarn
