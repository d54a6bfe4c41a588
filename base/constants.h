#pragma once
// The program's fixed numbers and names, kept in one place.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace zarn {

// The project's version in CMakeLists.txt, which the version resource of zarn.exe carries too.
inline constexpr std::string_view kVersion = ZARN_VERSION;
inline constexpr std::string_view kBrand = "zarn";

inline constexpr int kInterfacePort = 48713;
inline constexpr int kSocksPort = 10831;
inline constexpr int kHttpProxyPort = 10832;
inline constexpr std::string_view kLoopback = "127.0.0.1";

// Build settings (CMake cache variables ZARN_BACKEND_URL and ZARN_RESOLVER_URL).
inline constexpr std::string_view kBackendURL = ZARN_BACKEND_URL;
inline constexpr std::string_view kResolverURL = ZARN_RESOLVER_URL;
// A build made with ZARN_CORE_PLACEHOLDER carries a stand-in that exits at once instead of the core.
inline constexpr bool kPlaceholderCore = ZARN_PLACEHOLDER_CORE;

// Outgoing HTTP: one limit for connection, redirects and body together.
inline constexpr std::chrono::milliseconds kHttpTimeout{25'000};
inline constexpr int kHttpMaxRedirects = 10;
// Bodies past these sizes are not read: a longer subscription is parsed as if it ended there.
inline constexpr std::size_t kSubscriptionBodyLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kBackendBodyLimit = 1024 * 1024;

inline constexpr std::string_view kSubscriptionUserAgent = "xray-client/1.0";
inline constexpr int kSubscriptionAttempts = 3;
inline constexpr std::chrono::milliseconds kSubscriptionRetryPause{1'500};

}  // namespace zarn
