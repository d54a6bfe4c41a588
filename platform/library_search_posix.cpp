#include "platform/library_search.h"

namespace zarn {

void restrictLibrarySearch() {}

}  // namespace zarn
