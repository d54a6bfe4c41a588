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
        if (rc == Z_STREAM_END) return out;
        if (rc == Z_BUF_ERROR && s.avail_in == 0) return fail("gzip: данные оборваны");
        if (rc != Z_OK) return fail(format("gzip: %s", s.msg ? s.msg : "данные повреждены"));
    }
}

std::optional<std::uint32_t> gzipRecordedSize(std::span<const unsigned char> compressed) {
    // A member is at least a 10-byte header and an 8-byte trailer: CRC-32, then the size.
    if (compressed.size() < 18 || compressed[0] != 0x1f || compressed[1] != 0x8b) return std::nullopt;
    const unsigned char* size = compressed.data() + compressed.size() - 4;
    return static_cast<std::uint32_t>(size[0]) | static_cast<std::uint32_t>(size[1]) << 8 |
           static_cast<std::uint32_t>(size[2]) << 16 | static_cast<std::uint32_t>(size[3]) << 24;
}

}  // namespace zarn
