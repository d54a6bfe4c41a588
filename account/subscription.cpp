/*
 * Turns a subscription address into a list of servers, downloading again while an attempt gives
 * none. Each attempt passes the body to the parser, which decodes it if needed and reads it line
 * by line. A body without one usable link is an error like a failed download, so it is retried
 * too.
 */
#include "account/subscription.h"

#include <thread>

#include "account/share_link.h"
#include "base/base64.h"
#include "base/constants.h"
#include "base/format.h"
#include "base/unicode_space.h"

namespace zarn {

namespace {

// The first decoding that succeeds wins; the text stays as it is when none does.
std::string decodeDocument(std::string_view text) {
    constexpr std::pair<base64Alphabet, bool> kDecoders[] = {
        {base64Alphabet::standard, true},
        {base64Alphabet::standard, false},
        {base64Alphabet::urlSafe, true},
        {base64Alphabet::urlSafe, false},
    };
    for (auto [alphabet, padded] : kDecoders)
        if (auto decoded = decodeBase64(text, alphabet, padded)) return std::move(*decoded);
    return std::string(text);
}

}  // namespace

void sleepFor(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

result<std::vector<server>> parseSubscription(std::string_view document) {
    std::string_view text = trimUnicodeSpace(document);
    // Declared outside the block below because text becomes a view into it and is read until the
    // loop ends.
    std::string decoded;
    // A colon is in neither Base64 alphabet, so "://" can only come from plain text.
    if (text.find("://") == std::string_view::npos) {
        decoded = decodeDocument(text);
        text = decoded;
    }
    std::vector<server> servers;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trimUnicodeSpace(text.substr(0, end));
        // Without a line feed, end + 1 would wrap to 0 and give the same last line for ever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        auto link = parseLink(line);
        if (!link) continue;
        link->Tag = format("srv-%d", servers.size());
        servers.push_back(std::move(*link));
    }
    if (servers.empty()) return fail("в подписке нет ни одного сервера");
    return servers;
}

result<std::vector<server>> tryFetchServers(httpClient& client, const std::string& url) {
    auto answer = client.get(url, {{"User-Agent", std::string(kSubscriptionUserAgent)}}, kSubscriptionBodyLimit);
    if (!answer) return std::unexpected(answer.error());
    return parseSubscription(answer->Body);
}

result<std::vector<server>> fetchServers(httpClient& client, const std::string& url, const pauseFunction& pause) {
    result<std::vector<server>> last = tryFetchServers(client, url);
    // Counts the downloads already made: with a limit of 3 the body runs for 1 and 2, and no pause
    // follows the last failure.
    for (int attempt = 1; attempt < kSubscriptionAttempts && !last; ++attempt) {
        pause(kSubscriptionRetryPause);
        last = tryFetchServers(client, url);
    }
    return last;
}

}  // namespace zarn
