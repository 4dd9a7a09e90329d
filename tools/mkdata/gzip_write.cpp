// gzip writer for the data generators and test fixtures: the header with its
// optional fields is written here, the data deflated raw by zlib, followed by
// the CRC-32 and length trailer.
#include "tools/mkdata/mkdata.h"

#include <cstdio>
#include <zlib.h>

static void put_le(std::vector<uint8_t> *out, uint32_t v, int bytes);

std::vector<uint8_t> mkdata_gzip_build(const std::vector<uint8_t> &data,
                                       const MkdataGzipOptions &options) {
    // Each bit announces one optional field, and a reader finds those fields by these bits alone.
    // A name plus header CRC gives 8 | 2 = 10.
    uint8_t flags = 0;
    if (options.header_crc)
        flags |= 2;
    if (options.extra)
        flags |= 4;
    if (!options.name.empty())
        flags |= 8;
    if (!options.comment.empty())
        flags |= 16;
    std::vector<uint8_t> out = {0x1F, 0x8B, 8, flags};
    put_le(&out, options.mtime, 4);
    out.push_back(options.level >= 9 ? 2 : 0); // extra flags: best compression
    out.push_back(3);                          // operating system: Unix
    // Tests the switch, not the bytes, so an empty extra field still gets its length of 0,
    // matching flag 4.
    if (options.extra) {
        put_le(&out, uint32_t(options.extra_bytes.size()), 2);
        out.insert(out.end(), options.extra_bytes.begin(), options.extra_bytes.end());
    }
    // Name precedes comment because the gzip format fixes that order; each ends with a zero byte,
    // as no length is stored.
    for (const std::string *text : {&options.name, &options.comment}) {
        if (text->empty())
            continue;
        out.insert(out.end(), text->begin(), text->end());
        out.push_back(0);
    }
    if (options.header_crc) {
        // Covers every header byte so far, so it must follow the optional fields.
        uint32_t crc = uint32_t(crc32(0, out.data(), uInt(out.size())));
        put_le(&out, crc & 0xFFFF, 2);
    }
    z_stream zs = {};
    // Negative window bits make zlib emit raw deflate data, without a wrapper of its own.
    deflateInit2(&zs, options.level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // Sized for the worst case so that one Z_FINISH call can complete the stream.
    std::vector<uint8_t> packed(deflateBound(&zs, uLong(data.size())) + 16);
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = packed.data();
    zs.avail_out = uInt(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    out.insert(out.end(), packed.begin(), packed.end());
    // Taken over the uncompressed input, not the packed bytes.
    put_le(&out, uint32_t(crc32(0, data.data(), uInt(data.size()))), 4);
    put_le(&out, uint32_t(data.size()), 4);
    return out;
}

bool mkdata_gzip_write(const std::string &path, const std::vector<uint8_t> &data,
                       const MkdataGzipOptions &options) {
    return mkdata_write_file(path, mkdata_gzip_build(data, options));
}

// Low byte first: v = 0x1234 with bytes = 2 appends 0x34, then 0x12.
static void put_le(std::vector<uint8_t> *out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++)
        out->push_back(uint8_t(v >> (8 * i)));
}
