#include "account/qr_image.h"

#include <cstdint>
#include <exception>
#include <vector>

#include <qrcodegen/qrcodegen.hpp>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "base/base64.h"

namespace zarn {

namespace {

constexpr int kImageSide = 512;
constexpr int kQuietZone = 4;

result<qrcodegen::QrCode> encodeLevelM(std::string_view text) {
    using qrcodegen::QrSegment;
    std::string copy(text);
    // A NUL byte would end the text early for the mode chooser, so such a text goes as bytes.
    std::vector<QrSegment> segments =
        copy.find('\0') == std::string::npos
            ? QrSegment::makeSegments(copy.c_str())
            : std::vector<QrSegment>{QrSegment::makeBytes(std::vector<std::uint8_t>(copy.begin(), copy.end()))};
    try {
        // No boost of the level: the symbol stays at M even where a higher one would fit.
        return qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
                                                 qrcodegen::QrCode::MAX_VERSION, -1, false);
    } catch (const std::exception& e) {
        return fail(std::string("QR-код не построился: ") + e.what());
    }
}

// 512 is rarely a multiple of the symbol's width with its quiet zone, so each pixel takes the
// module under its position scaled down: modules are 512 / width pixels wide, rounded up or down
// and spread evenly, and the picture fills the image with exactly four modules of margin.
std::vector<std::uint8_t> drawModules(const qrcodegen::QrCode& code) {
    const int width = code.getSize() + 2 * kQuietZone;
    std::vector<int> moduleAt(kImageSide);
    for (int pixel = 0; pixel < kImageSide; ++pixel) moduleAt[pixel] = pixel * width / kImageSide - kQuietZone;
    std::vector<std::uint8_t> pixels(kImageSide * kImageSide);
    for (int y = 0; y < kImageSide; ++y)
        for (int x = 0; x < kImageSide; ++x)
            pixels[y * kImageSide + x] = code.getModule(moduleAt[x], moduleAt[y]) ? 0 : 255;
    return pixels;
}

void appendBytes(void* target, void* data, int size) {
    static_cast<std::string*>(target)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

result<std::string> qrPng(std::string_view text) {
    result<qrcodegen::QrCode> code = encodeLevelM(text);
    if (!code) return std::unexpected(code.error());
    std::vector<std::uint8_t> pixels = drawModules(*code);
    std::string png;
    if (!stbi_write_png_to_func(appendBytes, &png, kImageSide, kImageSide, 1, pixels.data(), kImageSide))
        return fail("PNG не записался");
    return png;
}

result<std::string> loginQR(std::string_view code) {
    result<std::string> png = qrPng("derozediz://join?c=" + std::string(code));
    if (!png) return std::unexpected(png.error());
    return "data:image/png;base64," + encodeBase64(*png);
}

}  // namespace zarn
