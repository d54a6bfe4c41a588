/*
 * Unpacks gzip data in memory with zlib and reads the size its trailer records. gunzip feeds the
 * whole input to one inflate stream and collects the output 64 KiB at a time, while the inflater
 * class ties the stream's release to a scope. gzipSize looks only at header and trailer, so its
 * answer is what the data claims, not a measured length.
 */
#include "base/gunzip.h"

#include <zlib.h>

#include "base/format.h"

namespace zarn {

namespace {

class inflater {
public:
    inflater() { ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }  // 16: gzip framing
    ~inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    // A copy would end the same zlib state twice.
    inflater(const inflater&) = delete;
    inflater& operator=(const inflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace

result<std::string> gunzip(std::span<const unsigned char> compressed) {
    inflater z;
    if (!z.ok()) return fail("gzip: не хватило памяти");
    z_stream& s = z.stream();
    s.next_in = const_cast<unsigned char*>(compressed.data());
    s.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    unsigned char chunk[64 * 1024];
    for (;;) {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        int rc = inflate(&s, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - s.avail_out);
        // The first member's end finishes the work; bytes after it are not looked at.
        if (rc == Z_STREAM_END) return out;
        if (rc == Z_BUF_ERROR && s.avail_in == 0) return fail("gzip: данные оборваны");
        if (rc != Z_OK) return fail(format("gzip: %s", s.msg ? s.msg : "данные повреждены"));
    }
}

result<std::uint32_t> gzipSize(std::span<const unsigned char> compressed) {
    // A member is a 10-byte header starting 1f 8b 08 (deflate), the data, CRC-32 and ISIZE.
    constexpr std::size_t kHeader = 10, kTrailer = 8;
    if (compressed.size() < kHeader + kTrailer) return fail("gzip: данные оборваны");
    if (compressed[0] != 0x1f || compressed[1] != 0x8b || compressed[2] != 8) return fail("gzip: это не gzip");
    std::uint32_t size = 0;
    // ISIZE is stored low byte first: 00 01 00 00 is 256.
    for (std::size_t i = 0; i < 4; ++i) size |= std::uint32_t{compressed[compressed.size() - 4 + i]} << (8 * i);
    return size;
}

}  // namespace zarn
