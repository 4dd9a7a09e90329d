// RIPEMD-160: the standard compression with its two parallel lines of five
// rounds, fed in 64-byte blocks through a caller-owned context.
#include "assets/ripemd.h"

#include <cstring>

// Hashes a byte stream into a 20-byte digest and converts or compares digests as hex text. A
// context goes through rmd160_init, any number of rmd160_update calls and one rmd160_final, and
// needs a new init before the next message. Between calls the block holds the bytes not yet
// compressed, and fill stays below the block size. compress alone mixes message data into the
// state.
static const uint32_t INITIAL_STATE[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                          0xC3D2E1F0u};
// One constant for each round of 16 steps, picked by j / 16.
static const uint32_t LEFT_K[5] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xA953FD4Eu};
static const uint32_t RIGHT_K[5] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x7A6D76E9u,
                                    0x00000000u};
// Message word and rotation of each of the 80 steps, one round per row.
// clang-format off
static const uint8_t LEFT_WORD[80] = {
     0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
     7,  4, 13,  1, 10,  6, 15,  3, 12,  0,  9,  5,  2, 14, 11,  8,
     3, 10, 14,  4,  9, 15,  8,  1,  2,  7,  0,  6, 13, 11,  5, 12,
     1,  9, 11, 10,  0,  8, 12,  4, 13,  3,  7, 15, 14,  5,  6,  2,
     4,  0,  5,  9,  7, 12,  2, 10, 14,  1,  3,  8, 11,  6, 15, 13,
};
static const uint8_t RIGHT_WORD[80] = {
     5, 14,  7,  0,  9,  2, 11,  4, 13,  6, 15,  8,  1, 10,  3, 12,
     6, 11,  3,  7,  0, 13,  5, 10, 14, 15,  8, 12,  4,  9,  1,  2,
    15,  5,  1,  3,  7, 14,  6,  9, 11,  8, 12,  2, 10,  0,  4, 13,
     8,  6,  4,  1,  3, 11, 15,  0,  5, 12,  2, 13,  9,  7, 10, 14,
    12, 15, 10,  4,  1,  5,  8,  7,  6,  2, 13, 14,  0,  3,  9, 11,
};
static const uint8_t LEFT_SHIFT[80] = {
    11, 14, 15, 12,  5,  8,  7,  9, 11, 13, 14, 15,  6,  7,  9,  8,
     7,  6,  8, 13, 11,  9,  7, 15,  7, 12, 15,  9, 11,  7, 13, 12,
    11, 13,  6,  7, 14,  9, 13, 15, 14,  8, 13,  6,  5, 12,  7,  5,
    11, 12, 14, 15, 14, 15,  9,  8,  9, 14,  5,  6,  8,  6,  5, 12,
     9, 15,  5, 11,  6,  8, 13, 12,  5, 12, 13, 14, 11,  8,  5,  6,
};
static const uint8_t RIGHT_SHIFT[80] = {
     8,  9,  9, 11, 13, 15, 15,  5,  7,  7,  8, 11, 14, 14, 12,  6,
     9, 13, 15,  7, 12,  8,  9, 11,  7,  7, 12,  7,  6, 15, 13, 11,
     9,  7, 15, 11,  8,  6,  6, 14, 12, 13,  5, 14, 13, 13,  7,  5,
    15,  5,  8, 11, 14, 14,  6, 14,  6,  9, 12,  9, 12,  5, 15,  8,
     8,  5, 12,  9, 12,  5, 14,  6,  8, 13,  6,  5, 15, 13, 11, 11,
};
// clang-format on

static void compress(uint32_t *state, const uint8_t *block);
static uint32_t round_function(int j, uint32_t x, uint32_t y, uint32_t z);
static uint32_t rotate_left(uint32_t x, int n);
static int hex_digit(char c);

void rmd160_init(Rmd160Context *ctx) {
    memcpy(ctx->state, INITIAL_STATE, sizeof ctx->state);
    memset(ctx->digest, 0, sizeof ctx->digest);
    memset(ctx->block, 0, sizeof ctx->block);
    ctx->count_lo = 0;
    ctx->count_hi = 0;
    ctx->fill = 0;
}

void rmd160_update(Rmd160Context *ctx, const void *data, size_t n) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // The byte count is kept as two 32-bit halves, joined here so that the carry passes between
    // them.
    uint64_t count = (uint64_t(ctx->count_hi) << 32 | ctx->count_lo) + uint64_t(n);
    ctx->count_lo = uint32_t(count);
    ctx->count_hi = uint32_t(count >> 32);
    while (n > 0) {
        // With 60 bytes waiting and 10 arriving, 4 complete the block, it is compressed, and the
        // other 6 start the next one. An empty input never enters the loop.
        size_t take = RMD160_BLOCK_SIZE - ctx->fill;
        if (take > n)
            take = n;
        memcpy(ctx->block + ctx->fill, bytes, take);
        ctx->fill += uint32_t(take);
        bytes += take;
        n -= take;
        if (ctx->fill == RMD160_BLOCK_SIZE) {
            compress(ctx->state, ctx->block);
            ctx->fill = 0;
        }
    }
}

void rmd160_final(Rmd160Context *ctx) {
    // The padding records the length in bits, modulo 2^64.
    uint64_t bits = (uint64_t(ctx->count_hi) << 32 | ctx->count_lo) * 8u;
    // There is always room for this byte, because update empties a block as soon as it is full.
    ctx->block[ctx->fill++] = 0x80;
    // The last 8 bytes are reserved for the length. After 55 leftover bytes the marker makes 56
    // and the length still fits; after 56 it makes 57, so this block is closed with zeros and
    // another one carries the length.
    if (ctx->fill > RMD160_BLOCK_SIZE - 8) {
        memset(ctx->block + ctx->fill, 0, RMD160_BLOCK_SIZE - ctx->fill);
        compress(ctx->state, ctx->block);
        ctx->fill = 0;
    }
    memset(ctx->block + ctx->fill, 0, RMD160_BLOCK_SIZE - 8 - ctx->fill);
    // The length is stored low byte first, as are the state words below: 0x67452301 would come out
    // as 01 23 45 67.
    for (int i = 0; i < 8; i++)
        ctx->block[RMD160_BLOCK_SIZE - 8 + i] = uint8_t(bits >> (8 * i));
    compress(ctx->state, ctx->block);
    ctx->fill = 0;
    for (int i = 0; i < 5; i++)
        for (int b = 0; b < 4; b++)
            ctx->digest[4 * i + b] = uint8_t(ctx->state[i] >> (8 * b));
}

int rmd160_equal_hex(const char *text, const uint8_t *digest) {
    for (int i = 0; i < RMD160_DIGEST_SIZE; i++) {
        int hi = hex_digit(text[2 * i]);
        // A terminator is not a hex digit, so a text that is too short ends the comparison before
        // anything behind it is read. Upper and lower case both match.
        if (hi < 0)
            return 0;
        int lo = hex_digit(text[2 * i + 1]);
        if (lo < 0 || hi * 16 + lo != digest[i])
            return 0;
    }
    return 1;
}

// Writes lower-case digits, high half first, so 0xAF becomes "af". The buffer needs
// RMD160_HEX_SIZE + 1 bytes for the terminator.
void rmd160_to_hex(const uint8_t *digest, char *out) {
    static const char DIGITS[] = "0123456789abcdef";
    for (int i = 0; i < RMD160_DIGEST_SIZE; i++) {
        out[2 * i] = DIGITS[digest[i] >> 4];
        out[2 * i + 1] = DIGITS[digest[i] & 15];
    }
    out[RMD160_HEX_SIZE] = '\0';
}

static void compress(uint32_t *state, const uint8_t *block) {
    uint32_t x[16];
    // Assembling the words from bytes gives the same result on any host byte order.
    for (int i = 0; i < 16; i++)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Both lines start from the same state and meet only in the final sums.
    uint32_t ar = a, br = b, cr = c, dr = d, er = e;
    for (int j = 0; j < 80; j++) {
        // The new word is computed in full before the five variables move along, since it needs
        // their old values.
        uint32_t t = rotate_left(a + round_function(j, b, c, d) + x[LEFT_WORD[j]] + LEFT_K[j / 16],
                                 LEFT_SHIFT[j]) +
                     e;
        a = e;
        e = d;
        d = rotate_left(c, 10);
        c = b;
        b = t;
        // The right line uses the round functions in reverse order: step 0 passes 79, which
        // selects the last function, and step 79 passes 0, the first.
        t = rotate_left(ar + round_function(79 - j, br, cr, dr) + x[RIGHT_WORD[j]] +
                            RIGHT_K[j / 16],
                        RIGHT_SHIFT[j]) +
            er;
        ar = er;
        er = dr;
        dr = rotate_left(cr, 10);
        cr = br;
        br = t;
    }
    // The new first word waits in t because the old state[0] is still needed for state[4].
    uint32_t t = state[1] + c + dr;
    state[1] = state[2] + d + er;
    state[2] = state[3] + e + ar;
    state[3] = state[4] + a + br;
    state[4] = state[0] + b + cr;
    state[0] = t;
}

static uint32_t round_function(int j, uint32_t x, uint32_t y, uint32_t z) {
    switch (j / 16) {
    case 0:
        return x ^ y ^ z;
    case 1:
        return (x & y) | (~x & z);
    case 2:
        return (x | ~y) ^ z;
    case 3:
        return (x & z) | (y & ~z);
    default:
        return x ^ (y | ~z);
    }
}

static uint32_t rotate_left(uint32_t x, int n) {
    // n must lie between 1 and 31, as a shift by 32 is undefined; the callers pass 10 or table
    // values from 5 to 15.
    return (x << n) | (x >> (32 - n));
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Negative, so that callers can tell it from the digit value 0.
    return -1;
}
