#pragma once
#include <optional>
#include <string>

namespace zarn::testing {

// Sets an environment variable of the test process for one scope and puts the old value back.
class scopedEnv {
public:
    scopedEnv(const std::string& name, const std::string& value);
    ~scopedEnv();
    scopedEnv(const scopedEnv&) = delete;
    scopedEnv& operator=(const scopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace zarn::testing
