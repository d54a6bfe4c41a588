// The sign-in QR image, read back by a real QR reader (zbarimg) and a PNG decoder.
#include <gtest/gtest.h>

#include <memory>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "account/qr_image.h"
#include "base/base64.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace zarn {
namespace {

constexpr int kSide = 512;

struct image {
    int width = 0, height = 0;
    std::vector<unsigned char> gray;  // one byte a pixel, row by row

    unsigned char at(int x, int y) const { return gray[static_cast<std::size_t>(y * width + x)]; }
};

image decodePng(const std::string& png) {
    image decoded;
    int channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()),
                              &decoded.width, &decoded.height, &channels, 1),
        stbi_image_free);
    if (pixels) decoded.gray.assign(pixels.get(), pixels.get() + decoded.width * decoded.height);
    return decoded;
}

// zbarimg's standard output alone: it complains on standard error when there is no D-Bus. It is
// run with -Sbinary because its guess of the text's encoding takes short UTF-8 for Shift JIS.
testing::finished runInShell(const testing::sandbox& box, const std::string& command) {
    return testing::runToEnd({"/bin/sh", "-c", command + " 2>/dev/null"}, {.workingDir = box.path()});
}

std::string readQR(const testing::sandbox& box, const std::string& png) {
    box.write("qr.png", png);
    testing::finished read = runInShell(box, "zbarimg --raw -q -Sbinary qr.png");
    return read.status == 0 ? read.output : "(zbarimg status " + std::to_string(read.status) + ")";
}

// The pixel at the middle of a module, counted with the quiet zone, of a symbol `modules` wide.
int middleOf(int module, int modules) { return (2 * module + 1) * kSide / (2 * (modules + 8)); }

TEST(QrImage, ReadBackByARealReader) {
    testing::sandbox box;
    // Version 1 holds 14 bytes or 34 digits at level M, version 2 26 bytes, version 6 106 bytes.
    const std::string longCode(80, 'z');
    for (auto [text, modules] : {std::pair{std::string("derozediz://join?c=123456"), 25},
                                 {std::string("12345678"), 21},
                                 {"derozediz://join?c=" + longCode, 41},
                                 {std::string("Код: ёлка"), 25}}) {
        SCOPED_TRACE(text);
        result<std::string> png = qrPng(text);
        ASSERT_TRUE(png) << png.error().message;
        EXPECT_EQ(readQR(box, *png), text);

        image decoded = decodePng(*png);
        ASSERT_EQ(decoded.width, kSide);
        ASSERT_EQ(decoded.height, kSide);
        int left = kSide, right = -1, top = kSide, bottom = -1;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                unsigned char value = decoded.at(x, y);
                ASSERT_TRUE(value == 0 || value == 255) << x << "," << y;
                if (value == 0) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                                bottom = std::max(bottom, y);
            }
        // The finder patterns reach the symbol's edges; around them lie exactly four white modules.
        const int first = (4 * kSide + modules + 7) / (modules + 8);
        const int last = ((modules + 4) * kSide - 1) / (modules + 8);
        EXPECT_EQ(std::tuple(left, top, right, bottom), std::tuple(first, first, last, last));
        // The format information's level bits beside the top-left finder: dark, light means M.
        EXPECT_EQ(decoded.at(middleOf(4 + 0, modules), middleOf(4 + 8, modules)), 0);
        EXPECT_EQ(decoded.at(middleOf(4 + 1, modules), middleOf(4 + 8, modules)), 255);
    }
}

TEST(QrImage, LoginImageCarriesTheDeepLink) {
    testing::sandbox box;
    result<std::string> qr = loginQR("042 517");
    ASSERT_TRUE(qr) << qr.error().message;
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(qr->starts_with(prefix));
    box.write("qr.b64", qr->substr(prefix.size()));
    testing::finished decoded = runInShell(box, "base64 -d qr.b64 > qr.png && zbarimg --raw -q -Sbinary qr.png");
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.output, "derozediz://join?c=042 517");
}

TEST(QrImage, TextTooLongForAnySymbol) {
    EXPECT_FALSE(qrPng(std::string(3000, 'x')));
}

TEST(Base64Encode, StandardAlphabetPadded) {
    for (auto [bytes, text] : {std::pair{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                               {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"}}) {
        EXPECT_EQ(encodeBase64(bytes), text) << bytes;
    }
}

}  // namespace
}  // namespace zarn
