#include "api/state_document.h"

#include "base/constants.h"

namespace zarn {

recordJSON toJSON(const uiState& document) {
    recordJSON servers = nullptr;
    for (const server& each : document.Servers) servers.push_back(toJSON(each));
    recordJSON login = nullptr;
    if (document.Login)
        login = {{"code", document.Login->Code}, {"qr", document.Login->QR}, {"seconds", document.Login->Seconds}};
    return {
        {"authorized", document.Authorized},
        {"connected", document.Connected},
        {"seconds", document.Seconds},
        {"servers", std::move(servers)},
        {"selected", document.Selected},
        {"days_left", document.DaysLeft ? recordJSON(*document.DaysLeft) : recordJSON(nullptr)},
        {"ru_direct", document.RuDirect},
        {"version", kVersion},
        {"brand", kBrand},
        {"notice", document.Notice},
        {"busy", document.Busy},
        {"login", std::move(login)},
        {"proxy_ports", {kSocksPort, kHttpProxyPort}},
    };
}

}  // namespace zarn
