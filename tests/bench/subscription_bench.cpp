// parseSubscription on a 4 MiB document of realistic share links, as plain text and in the
// Base64 forms subscription hosts serve. Throughput is reported as bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "account/subscription.h"

namespace {

constexpr std::size_t kDocumentSize = 4 * 1024 * 1024;

// The four link shapes take turns by i % 4, so one document mixes percent-encoded names, an IPv6
// host, several transports and query keys in different letter case. The moduli keep the numbers
// well formed: 1000 + i % 9000 has four digits, which complete the twelve of the UUID's last
// group, and i % 250 stays within an IPv4 octet.
std::string link(int i) {
    std::string n = std::to_string(i);
    switch (i % 4) {
        case 0:
            return "vless://b831381d-6324-4d53-ad4f-8cda48b3" + std::to_string(1000 + i % 9000) + "@de-" + n +
                   ".example.net:443?type=ws&path=%2Fws%3Fed%3D2048&host=cdn-" + n +
                   ".example.net&security=tls&sni=cdn-" + n +
                   ".example.net&fp=chrome&alpn=h2%2Chttp%2F1.1#%F0%9F%87%A9%F0%9F%87%AA%20%D0%93%D0%B5%D1%80%D0%BC"
                   "%D0%B0%D0%BD%D0%B8%D1%8F%20" + n + "%20(user_" + n + ")";
        case 1:
            return "vless://0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9@203.0.113." + std::to_string(i % 250) +
                   ":8443?type=tcp&security=reality&sni=www.example.com&fp=firefox&pbk=Zm9vYmFyYmF6cXV4cXV1eA"
                   "&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision&allowInsecure=0#NL%20Amsterdam%20%20%23" + n;
        case 2:
            return "trojan://p4ssw0rd-" + n + "@[2001:db8::" + std::to_string(i % 9999) +
                   "]:443?security=tls&type=grpc&serviceName=grpc&sni=jp.example.org&allowinsecure=TRUE#Tokyo%20" + n;
        default:
            // The %40 inside the password stands for '@', so the host starts only after the
            // literal '@' that follows it.
            return "trojan://secret%40" + n + "@fi-" + n + ".example.com:443?security=tls&host=fi.example.com#" +
                   "Finland%20%E2%80%94%20Helsinki%20(premium.plan-2024)";
    }
}

// Adds whole links until the target is reached, then cuts to exactly kDocumentSize bytes, so the
// last line may be a partial link.
std::string plainDocument() {
    std::string document;
    for (int i = 0; document.size() < kDocumentSize; ++i) document += link(i) + "\r\n";
    document.resize(kDocumentSize);
    return document;
}

std::string encode(const std::string& bytes, bool urlSafe, bool padded, bool wrap) {
    const char* alphabet = urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                   : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    auto put = [&](char c) {
        out += c;
        // The size includes the line breaks already written, so a full line takes 78 bytes: breaks
        // come at size 76, then at 154, because 154 % 78 is again 76.
        if (wrap && out.size() % 78 == 76) out += "\r\n";
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) put(alphabet[v >> shift & 63]);
    }
    // One or two bytes may remain. The 4194304 bytes of the document leave one, which gives two
    // characters and, when padded, two '='.
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        put(alphabet[v >> 18 & 63]);
        put(alphabet[v >> 12 & 63]);
        if (rest == 2) put(alphabet[v >> 6 & 63]);
        if (padded)
            for (std::size_t p = rest; p < 3; ++p) put('=');
    }
    return out;
}

void run(benchmark::State& state, const std::string& document) {
    std::size_t servers = 0;
    for (auto _ : state) {
        auto parsed = zarn::parseSubscription(document);
        // SkipWithError does not leave the loop body, so the lines below still run and have to
        // cope with a failed result.
        if (!parsed) state.SkipWithError("document gave no servers");
        servers = parsed ? parsed->size() : 0;
        benchmark::DoNotOptimize(parsed);
    }
    // Counts the text as the parser receives it. For the Base64 runs that is the encoded size,
    // about 4/3 of the plain document.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
    state.counters["servers"] = static_cast<double>(servers);
}

void plain(benchmark::State& state) { run(state, plainDocument()); }
void base64Standard(benchmark::State& state) { run(state, encode(plainDocument(), false, true, true)); }
void base64URLSafe(benchmark::State& state) { run(state, encode(plainDocument(), true, false, false)); }

BENCHMARK(plain)->Unit(benchmark::kMillisecond);
BENCHMARK(base64Standard)->Name("base64/standard_padded_wrapped")->Unit(benchmark::kMillisecond);
BENCHMARK(base64URLSafe)->Name("base64/urlsafe_unpadded")->Unit(benchmark::kMillisecond);

}  // namespace
