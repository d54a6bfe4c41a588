#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/share_link.h"

namespace zarn {
namespace {

constexpr const char* kID = "b831381d-6324-4d53-ad4f-8cda48b30811";

// The record a bare link "vless://ID@example.com:443" gives; cases change what they test.
server base() {
    return server{.Tag = "", .Remark = "example.com", .Protocol = "vless", .Address = "example.com", .Port = 443,
                  .ID = kID, .Network = "tcp", .Path = "", .Host = "", .Security = "none", .SNI = "example.com",
                  .Flow = "", .Insecure = false, .Ping = 0};
}

template <class Change>
server with(Change change) {
    server s = base();
    change(s);
    return s;
}

struct linkCase {
    std::string name;
    std::string line;
    std::optional<server> want;  // nullopt: rejected with `error`
    std::string error;
};

std::string link(const std::string& rest) { return std::string("vless://") + kID + "@example.com:443" + rest; }

TEST(ShareLink, Table) {
    const linkCase cases[] = {
        {"bare link", link(""), base(), ""},
        {"every parameter",
         link("?type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example.net&security=tls&sni=sni.example.org"
              "&flow=xtls-rprx-vision&allowInsecure=1#Germany"),
         with([](server& s) {
             s.Remark = "Germany";
             s.Network = "ws";
             s.Path = "/ws?ed=2048";
             s.Host = "cdn.example.net";
             s.Security = "tls";
             s.SNI = "sni.example.org";
             s.Flow = "xtls-rprx-vision";
             s.Insecure = true;
         }),
         ""},
        {"trojan with a password", "trojan://secret@203.0.113.7:8443?security=tls#NL",
         server{.Tag = "", .Remark = "NL", .Protocol = "trojan", .Address = "203.0.113.7", .Port = 8443,
                .ID = "secret", .Network = "tcp", .Path = "", .Host = "", .Security = "tls", .SNI = "203.0.113.7",
                .Flow = "", .Insecure = false, .Ping = 0},
         ""},
        {"scheme in capitals", std::string("VLESS://") + kID + "@example.com:443", base(), ""},
        {"vmess is not supported", "vmess://eyJhZGQiOiJleGFtcGxlLmNvbSJ9", std::nullopt,
         "протокол \"vmess\" не поддерживается"},
        {"scheme quoted in lower case", "SS://abc@example.com:443", std::nullopt, "протокол \"ss\" не поддерживается"},
        {"no scheme", "example.com/path", std::nullopt, "протокол \"\" не поддерживается"},
        {"no port", std::string("trojan://secret@example.com"), std::nullopt, "нет порта"},
        {"empty port", std::string("vless://") + kID + "@example.com:", std::nullopt, "нет порта"},
        {"port not decimal", std::string("vless://") + kID + "@example.com:https", std::nullopt, "нет порта"},
        {"port beyond 64 bits", std::string("vless://") + kID + "@example.com:99999999999999999999", std::nullopt,
         "нет порта"},
        {"port 0 accepted", std::string("vless://") + kID + "@example.com:0", with([](server& s) { s.Port = 0; }), ""},
        {"port above 65535 accepted", std::string("vless://") + kID + "@example.com:70000",
         with([](server& s) { s.Port = 70000; }), ""},
        {"IPv6 literal", std::string("vless://") + kID + "@[2001:db8::1]:443", with([](server& s) {
             s.Address = "2001:db8::1";
             s.Remark = "2001:db8::1";
             s.SNI = "2001:db8::1";
         }),
         ""},
        {"IPv6 literal without closing bracket", std::string("vless://") + kID + "@[2001:db8::1:443", std::nullopt,
         "нет закрывающей скобки в адресе"},
        {"broken escape in the fragment", link("#100%"), std::nullopt, "неверная %-последовательность во фрагменте"},
        {"broken escape in the user", "trojan://pa%zzss@example.com:443", std::nullopt,
         "неверная %-последовательность в имени пользователя"},
        {"broken escape in the path", link("/a%2"), std::nullopt, "неверная %-последовательность в пути"},
        {"a query pair that does not decode is dropped", link("?type=%zz&type=grpc"),
         with([](server& s) { s.Network = "grpc"; }), ""},
        {"first value wins", link("?sni=a.example&sni=b.example"), with([](server& s) { s.SNI = "a.example"; }), ""},
        {"plus is a space in the query, not in the fragment", link("?path=/a+b#x+y"), with([](server& s) {
             s.Path = "/a b";
             s.Remark = "x+y";
         }),
         ""},
        {"parameter names keep their case", link("?Type=ws&SNI=x"), base(), ""},
        {"host stands in for a missing sni", link("?security=tls&host=cdn.example.net"), with([](server& s) {
             s.Security = "tls";
             s.Host = "cdn.example.net";
             s.SNI = "cdn.example.net";
         }),
         ""},
        {"empty sni falls back to host", link("?sni=&host=cdn.example.net"), with([](server& s) {
             s.Host = "cdn.example.net";
             s.SNI = "cdn.example.net";
         }),
         ""},
        {"empty type and security", link("?type=&security="), base(), ""},
        {"values are not checked", link("?type=carrier-pigeon&security=rot13"), with([](server& s) {
             s.Network = "carrier-pigeon";
             s.Security = "rot13";
         }),
         ""},
        {"allowinsecure TRUE", link("?allowinsecure=TRUE"), with([](server& s) { s.Insecure = true; }), ""},
        {"allowInsecure true is not 1", link("?allowInsecure=true"), base(), ""},
        {"allowInsecure 0", link("?allowInsecure=0"), base(), ""},
        {"label of six characters dropped", link("#Germany%20(acc_123)"), with([](server& s) { s.Remark = "Germany"; }),
         ""},
        {"blank runs fold", link("#word%20%20%204"), with([](server& s) { s.Remark = "word 4"; }), ""},
        {"short label stays", link("#Paris%20(abc)"), with([](server& s) { s.Remark = "Paris (abc)"; }), ""},
        {"remark emptied by the clean-up stays empty", link("#(premium_user)"), with([](server& s) { s.Remark = ""; }),
         ""},
        {"user information up to the first colon, decoded", "trojan://p%40ss:w%3Ard@example.com:443",
         with([](server& s) {
             s.Protocol = "trojan";
             s.ID = "p@ss";
         }),
         ""},
        {"escaped colon belongs to the user", "trojan://p%3Ass@example.com:443", with([](server& s) {
             s.Protocol = "trojan";
             s.ID = "p:ss";
         }),
         ""},
        {"no user information", "vless://example.com:443", with([](server& s) { s.ID = ""; }), ""},
        {"empty host accepted", std::string("vless://") + kID + "@:443", with([](server& s) {
             s.Address = "";
             s.Remark = "";
             s.SNI = "";
         }),
         ""},
        {"path is ignored", link("/some/path?type=grpc"), with([](server& s) { s.Network = "grpc"; }), ""},
        {"blank in the host", std::string("vless://") + kID + "@exa mple.com:443", std::nullopt,
         "недопустимый символ в адресе"},
        {"control character", link("#a\tb"), std::nullopt, "управляющий символ в адресе"},
        {"NUL byte", link(std::string("#a\0b", 4)), std::nullopt, "управляющий символ в адресе"},
    };
    for (const auto& [name, line, want, error] : cases) {
        SCOPED_TRACE(name);
        auto got = parseLink(line);
        if (want) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(toJSON(*got).dump(), toJSON(*want).dump());
        } else {
            ASSERT_FALSE(got.has_value()) << toJSON(*got).dump();
            EXPECT_EQ(got.error().message, error);
        }
    }
}

TEST(TrimRemark, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"Germany (acc_12345)", "Germany"},
        {"Germany\t\n(a.b-c_d)", "Germany"},
        {"word   4", "word 4"},
        {"Paris (abc)", "Paris (abc)"},
        {"(premium_user)", ""},
        {"x (has blanks inside)", "x (has blanks inside)"},
        {"x (ünïcödé)", "x (ünïcödé)"},
        {"((abcdefg))", "()"},
        {"a (abcdef) b (ghijkl) c", "a b c"},
        {"a\tb", "a\tb"},
        {"  padded  \t", "padded"},
        {"\xC2\xA0Name\xE3\x80\x80", "Name"},
        {"\xFF\xFE (abcdefgh) \x80", "\xFF\xFE \x80"},
    };
    for (const auto& [input, want] : cases) EXPECT_EQ(trimRemark(input), want) << input;
}

}  // namespace
}  // namespace zarn
