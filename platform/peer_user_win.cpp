// The owner of a TCP endpoint: the owning process from the TCP tables, its token's user SID
// compared with ours.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/handle_win.h"
#include "platform/peer_user.h"

namespace zarn {

namespace {

// One of the extended TCP tables; it may grow between the call that sizes it and the one that fills it.
std::vector<unsigned char> tcpTable(ULONG family, TCP_TABLE_CLASS kind) {
    std::vector<unsigned char> table;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family, kind, 0);
        if (result == NO_ERROR) return table;
        if (result != ERROR_INSUFFICIENT_BUFFER) break;
        table.resize(size);
    }
    return {};
}

// The owning processes of the IPv4 and IPv6 rows that `match` accepts.
void eachOwner(TCP_TABLE_CLASS kind, const std::function<bool(const MIB_TCPROW_OWNER_PID&)>& match4,
               const std::function<bool(const MIB_TCP6ROW_OWNER_PID&)>& match6,
               const std::function<void(DWORD)>& visit) {
    if (auto table = tcpTable(AF_INET, kind); !table.empty()) {
        const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i)
            if (match4(rows->table[i])) visit(rows->table[i].dwOwningPid);
    }
    if (auto table = tcpTable(AF_INET6, kind); !table.empty()) {
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i)
            if (match6(rows->table[i])) visit(rows->table[i].dwOwningPid);
    }
}

// The user SID of a process's token, as bytes; empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE process) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return {};
    ownedHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid)) return {};
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

bool runsAsUs(DWORD pid) {
    if (pid == GetCurrentProcessId()) return true;
    if (pid == 0) return false;
    ownedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;  // another user's process is not ours to open
    static const std::vector<unsigned char> ours = tokenUser(GetCurrentProcess());
    std::vector<unsigned char> theirs = tokenUser(process.get());
    return !ours.empty() && theirs == ours;
}

struct rawEnd {
    int family = AF_UNSPEC;
    in_addr v4{};
    in6_addr v6{};
};

std::optional<rawEnd> rawFromText(const std::string& text) {
    rawEnd end;
    if (InetPtonA(AF_INET, text.c_str(), &end.v4) == 1) {
        end.family = AF_INET;
        return end;
    }
    if (InetPtonA(AF_INET6, text.c_str(), &end.v6) == 1) {
        end.family = AF_INET6;
        return end;
    }
    return std::nullopt;
}

// An IPv4 address as an IPv6 socket sees it: ::ffff:a.b.c.d.
in6_addr mapped(const rawEnd& end) {
    if (end.family == AF_INET6) return end.v6;
    in6_addr v6{};
    v6.s6_addr[10] = v6.s6_addr[11] = 0xff;
    std::memcpy(&v6.s6_addr[12], &end.v4, 4);
    return v6;
}

bool samePort(DWORD tablePort, int port) { return ntohs(static_cast<u_short>(tablePort)) == port; }

}  // namespace

bool peerIsSameUser(const tcpEndpoint& local, const tcpEndpoint& peer) {
    auto localEnd = rawFromText(local.address), peerEnd = rawFromText(peer.address);
    if (!localEnd || !peerEnd) return false;
    const in6_addr local6 = mapped(*localEnd), peer6 = mapped(*peerEnd);
    std::optional<DWORD> pid;
    eachOwner(
        TCP_TABLE_OWNER_PID_CONNECTIONS,
        [&](const MIB_TCPROW_OWNER_PID& row) {
            return localEnd->family == AF_INET && peerEnd->family == AF_INET &&
                   row.dwLocalAddr == peerEnd->v4.s_addr && samePort(row.dwLocalPort, peer.port) &&
                   row.dwRemoteAddr == localEnd->v4.s_addr && samePort(row.dwRemotePort, local.port);
        },
        [&](const MIB_TCP6ROW_OWNER_PID& row) {
            return std::memcmp(row.ucLocalAddr, &peer6, 16) == 0 && samePort(row.dwLocalPort, peer.port) &&
                   std::memcmp(row.ucRemoteAddr, &local6, 16) == 0 && samePort(row.dwRemotePort, local.port);
        },
        [&](DWORD owner) { pid = owner; });
    return pid && runsAsUs(*pid);
}

bool listenerIsSameUser(int port) {
    std::vector<DWORD> owners;
    eachOwner(
        TCP_TABLE_OWNER_PID_LISTENER,
        [&](const MIB_TCPROW_OWNER_PID& row) {
            DWORD address = ntohl(row.dwLocalAddr);
            return samePort(row.dwLocalPort, port) && (address == INADDR_LOOPBACK || address == INADDR_ANY);
        },
        [&](const MIB_TCP6ROW_OWNER_PID& row) {
            static const in6_addr kAny{}, kLoopback = in6addr_loopback;
            return samePort(row.dwLocalPort, port) &&
                   (std::memcmp(row.ucLocalAddr, &kAny, 16) == 0 || std::memcmp(row.ucLocalAddr, &kLoopback, 16) == 0);
        },
        [&](DWORD owner) { owners.push_back(owner); });
    if (owners.empty()) return false;
    for (DWORD pid : owners)
        if (!runsAsUs(pid)) return false;
    return true;
}

}  // namespace zarn
