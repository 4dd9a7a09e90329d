// RIPEMD-160 digests: the track hash, the server-password proof and the
// game-data check. The caller owns the context (usually a local variable).
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes in a digest.
constexpr int RMD160_DIGEST_SIZE = 20;
// Bytes in one compression block.
constexpr int RMD160_BLOCK_SIZE = 64;
// Characters of a digest written as hexadecimal digits, without the NUL.
constexpr int RMD160_HEX_SIZE = 2 * RMD160_DIGEST_SIZE;

struct Rmd160Context {
    uint32_t state[5];
    uint8_t digest[RMD160_DIGEST_SIZE];
    uint32_t count_lo, count_hi; // bytes fed so far
    uint8_t block[RMD160_BLOCK_SIZE];
    uint32_t fill; // bytes waiting in block
};

// Starts a digest: the standard chaining values, zero counts.
void rmd160_init(Rmd160Context *ctx);
// Feeds n bytes; every completed block is compressed at once.
void rmd160_update(Rmd160Context *ctx, const void *data, size_t n);
// Pads and compresses the rest; the 20-byte result is left in ctx->digest.
void rmd160_final(Rmd160Context *ctx);
// 1 when text begins with the digest's RMD160_HEX_SIZE hexadecimal digits
// (two per byte, either case), else 0.
int rmd160_equal_hex(const char *text, const uint8_t *digest);
// Writes the digest as RMD160_HEX_SIZE small hexadecimal digits and a NUL
// into out (RMD160_HEX_SIZE + 1 bytes).
void rmd160_to_hex(const uint8_t *digest, char *out);
