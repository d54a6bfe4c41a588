#pragma once
// What the platforms' HTTP clients do alike: redirects are followed by our own code under the
// request's one deadline, and the failures a user meets most are worded the same everywhere.
#include <string>
#include <string_view>

namespace zarn {

namespace httpFailure {
inline constexpr std::string_view Timeout = "время ожидания истекло";
inline constexpr std::string_view NameNotFound = "имя сервера не найдено";
inline constexpr std::string_view CannotConnect = "не удалось подключиться";
inline constexpr std::string_view ConnectionBroken = "соединение прервано";
inline constexpr std::string_view TooManyRedirects = "слишком много перенаправлений";
inline constexpr std::string_view SecureFailure = "ошибка защищённого соединения";
inline constexpr std::string_view UnusableURL = "адрес не годится для запроса";
}  // namespace httpFailure

bool isRedirect(long status);

// Where a redirect leads: the Location header resolved against the URL it answered. A Location
// with a scheme, in any letter case, is absolute; the result's scheme is in lower case.
std::string redirectTarget(const std::string& from, const std::string& location);

// The method of the request after a redirect: as libcurl has it, 303 asks for a GET, and so do
// 301 and 302 after a POST; 307 and 308 repeat the request. A GET carries no body.
std::string methodAfterRedirect(long status, const std::string& method);

// A request's path and query as it goes on the wire: as given, so that "+", ";", "," and "'"
// stay what the URL says (RFC 3986 makes them other URLs when escaped), and a "%" escape stays
// as written. Only bytes that no URL may hold raw (controls, space, non-ASCII, and `"<>\^`{|}`)
// are escaped; a URL in the state file or a subscription is meant to hold none of them.
std::string requestTargetAsGiven(std::string_view target);

// The log's line for proxies that the environment names and the client passes by, since it
// speaks only to plain HTTP proxies without credentials; empty when there are none.
std::string unusableProxyNote(std::string_view client);

}  // namespace zarn
