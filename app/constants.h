#pragma once
// The program's fixed numbers and names, kept in one place.
#include <string_view>

namespace zarn {

inline constexpr std::string_view kVersion = "2.3.4";
inline constexpr std::string_view kBrand = "zarn";

inline constexpr int kInterfacePort = 48713;
inline constexpr int kSocksPort = 10831;
inline constexpr int kHttpProxyPort = 10832;
inline constexpr std::string_view kLoopback = "127.0.0.1";

// Build settings (CMake cache variables ZARN_BACKEND_URL and ZARN_RESOLVER_URL).
inline constexpr std::string_view kBackendURL = ZARN_BACKEND_URL;
inline constexpr std::string_view kResolverURL = ZARN_RESOLVER_URL;

}  // namespace zarn
