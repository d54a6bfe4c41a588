/*
 * Converts a server to and from a JSON object. Both directions use the same keys, so a field added
 * to one function must be added to the other, or it is lost over a save and a load.
 */
#include "state/server.h"

namespace zarn {

orderedJSON toJSON(const server& s) {
    return orderedJSON{
        {"tag", s.Tag},         {"remark", s.Remark}, {"protocol", s.Protocol}, {"address", s.Address},
        {"port", s.Port},       {"id", s.ID},         {"network", s.Network},   {"path", s.Path},
        {"host", s.Host},       {"security", s.Security}, {"sni", s.SNI},       {"flow", s.Flow},
        {"insecure", s.Insecure}, {"ping", s.Ping},
    };
}

server serverFromJSON(const orderedJSON& object) {
    // Starts from the defaults, so a port of the wrong type stays 0 and such a ping reads as not
    // measured.
    server s;
    readText(object, "tag", s.Tag);
    readText(object, "remark", s.Remark);
    readText(object, "protocol", s.Protocol);
    readText(object, "address", s.Address);
    readInt(object, "port", s.Port);
    readText(object, "id", s.ID);
    readText(object, "network", s.Network);
    readText(object, "path", s.Path);
    readText(object, "host", s.Host);
    readText(object, "security", s.Security);
    readText(object, "sni", s.SNI);
    readText(object, "flow", s.Flow);
    readFlag(object, "insecure", s.Insecure);
    readInt(object, "ping", s.Ping);
    return s;
}

}  // namespace zarn
