#include "support/environment.h"

#include <stdlib.h>

#ifdef _WIN32
#include "platform/wide.h"
#endif

namespace zarn::testing {

namespace {

// The C runtime's copy of the environment is the one the program reads (getEnv) and hands on.
void setVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _wputenv_s(widen(name).c_str(), value ? widen(*value).c_str() : L"");
#else
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
#endif
}

}  // namespace

scopedEnv::scopedEnv(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name.c_str())) old_ = old;
    setVariable(name_, value);
}

scopedEnv::~scopedEnv() { setVariable(name_, old_); }

}  // namespace zarn::testing
