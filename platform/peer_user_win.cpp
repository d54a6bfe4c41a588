// The owner of a TCP connection: the owning process from the TCP table, its token's user SID
// compared with ours, and its start compared with the connection's, since ids are reused.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/handle_win.h"
#include "platform/peer_user.h"

namespace zarn {

namespace {

// One family's extended TCP table. Each call builds the whole table (under Wine about 300 ms on
// a busy machine), so the first call is given room for a usual table instead of being asked its
// size first; only a table that has outgrown that is read again, at the size it reports.
std::vector<unsigned char> tcpTable(ULONG family) {
    std::vector<unsigned char> table(64 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto size = static_cast<DWORD>(table.size());
        DWORD result = GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_MODULE_ALL, 0);
        if (result == NO_ERROR) return table;
        if (result != ERROR_INSUFFICIENT_BUFFER) break;
        table.resize(size + size / 4);  // it may grow before the next call
    }
    return {};
}

// The process that the table names for a connection, and when the connection was made (nullopt:
// the table keeps no times at all).
struct connectionOwner {
    DWORD pid = 0;
    std::optional<std::uint64_t> created;
};

// The rows of one family's table: the matching row's owner, and whether any row has a creation time.
template <class Table, class Row>
void scanRows(const std::vector<unsigned char>& table, const std::function<bool(const Row&)>& match,
              std::optional<connectionOwner>& found, bool& timesKept) {
    if (table.empty()) return;
    const auto* rows = reinterpret_cast<const Table*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const Row& row = rows->table[i];
        timesKept = timesKept || row.liCreateTimestamp.QuadPart != 0;
        if (!found && match(row))
            found = connectionOwner{row.dwOwningPid, static_cast<std::uint64_t>(row.liCreateTimestamp.QuadPart)};
    }
}

// The owner of the first row that `match` accepts, in the one table of the connection's family.
template <class Table, class Row>
std::optional<connectionOwner> findOwner(ULONG family, const std::function<bool(const Row&)>& match) {
    std::optional<connectionOwner> found;
    bool timesKept = false;
    scanRows<Table>(tcpTable(family), match, found, timesKept);
    // Windows stamps every connection; Wine stamps none, not even our own listener's.
    if (found && !timesKept) found->created.reset();
    return found;
}

// When the process started, as a file time; 0 when it cannot be read.
std::uint64_t startTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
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

// The id must still name the process that made the connection, and that process must run as us.
bool ownedByUs(const connectionOwner& owner) {
    if (owner.pid == 0) return false;
    if (owner.pid == GetCurrentProcessId())
        return ownerCanBeMaker(owner.created, startTime(GetCurrentProcess()));
    ownedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner.pid));
    if (!process) return false;  // another user's process is not ours to open
    if (!ownerCanBeMaker(owner.created, startTime(process.get()))) return false;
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

// The owner of the peer's end of the connection between `local` (ours) and `peer`.
std::optional<connectionOwner> peerOwner(const tcpEndpoint& local, const tcpEndpoint& peer) {
    auto localEnd = rawFromText(local.address), peerEnd = rawFromText(peer.address);
    if (!localEnd || !peerEnd) return std::nullopt;
    const in6_addr local6 = mapped(*localEnd), peer6 = mapped(*peerEnd);
    // The peer's row is the one whose own end is the peer's and whose far end is ours. An IPv4
    // connection is in the IPv4 table only, so one table is read.
    std::optional<connectionOwner> owner;
    if (localEnd->family == AF_INET && peerEnd->family == AF_INET) {
        owner = findOwner<MIB_TCPTABLE_OWNER_MODULE>(AF_INET, std::function([&](const MIB_TCPROW_OWNER_MODULE& row) {
            return row.dwLocalAddr == peerEnd->v4.s_addr && samePort(row.dwLocalPort, peer.port) &&
                   row.dwRemoteAddr == localEnd->v4.s_addr && samePort(row.dwRemotePort, local.port);
        }));
    } else {
        owner = findOwner<MIB_TCP6TABLE_OWNER_MODULE>(AF_INET6, std::function([&](const MIB_TCP6ROW_OWNER_MODULE& row) {
            return std::memcmp(row.ucLocalAddr, &peer6, 16) == 0 && samePort(row.dwLocalPort, peer.port) &&
                   std::memcmp(row.ucRemoteAddr, &local6, 16) == 0 && samePort(row.dwRemotePort, local.port);
        }));
    }
    return owner;
}

}  // namespace

bool peerIsSameUser(const tcpEndpoint& local, const tcpEndpoint& peer) {
    std::optional<connectionOwner> owner = peerOwner(local, peer);
    return owner && ownedByUs(*owner);
}

bool listenerMayBeSameUser(const tcpEndpoint& local, const tcpEndpoint& peer) {
    std::optional<connectionOwner> owner = peerOwner(local, peer);
    if (!owner) return false;
    // Wine's table: no process, and no times for any connection. On Windows an open connection
    // always names its process (0 is only for connections no process holds any more).
    if (owner->pid == 0 && !owner->created) return true;
    return ownedByUs(*owner);
}

}  // namespace zarn
