#pragma once
// One proxy server, as made from a share link and stored in the state file.
#include <cstdint>
#include <string>

#include "base/json_text.h"

namespace zarn {

struct server {
    std::string Tag;
    std::string Remark;
    std::string Protocol;
    std::string Address;
    std::int64_t Port = 0;
    std::string ID;
    std::string Network;
    std::string Path;
    std::string Host;
    std::string Security;
    std::string SNI;
    std::string Flow;
    bool Insecure = false;
    // 0 not measured, -1 no answer, otherwise milliseconds (at least 1).
    std::int64_t Ping = 0;

    bool operator==(const server&) const = default;
};

orderedJSON toJSON(const server& s);
// Tolerant: members of the wrong type are left empty.
server serverFromJSON(const orderedJSON& object);

}  // namespace zarn
