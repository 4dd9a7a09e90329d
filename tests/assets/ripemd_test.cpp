// Tests of RIPEMD-160: the published test vectors, and random inputs fed
// whole, byte by byte and in pieces, checked against the openssl tool.
#include "assets/ripemd.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The buffer has one byte beyond the hex digits for the terminating NUL, which the conversion to
// std::string relies on to find the end. Call it after rmd160_final, when the digest is complete.
std::string hex_of(const Rmd160Context &ctx) {
    char out[RMD160_HEX_SIZE + 1];
    rmd160_to_hex(ctx.digest, out);
    return out;
}

std::string digest_whole(const std::string &data) {
    Rmd160Context ctx;
    rmd160_init(&ctx);
    rmd160_update(&ctx, data.data(), data.size());
    rmd160_final(&ctx);
    return hex_of(ctx);
}

// Blocks of 64 bytes fill up across many calls here, so a context that lost its partial block
// between updates would give a wrong digest.
std::string digest_bytewise(const std::string &data) {
    Rmd160Context ctx;
    rmd160_init(&ctx);
    for (char c : data)
        rmd160_update(&ctx, &c, 1);
    rmd160_final(&ctx);
    return hex_of(ctx);
}

// Feeds the data in pieces of the given sizes (cycled), empty pieces included.
std::string digest_pieces(const std::string &data, const std::vector<size_t> &sizes) {
    Rmd160Context ctx;
    rmd160_init(&ctx);
    size_t at = 0;
    // Progress comes from k as well as from at: an empty piece leaves at alone, but k still moves
    // on to the next size. The list must not be empty and needs at least one nonzero size, or the
    // loop would not end.
    for (size_t k = 0; at < data.size(); k++) {
        // The last piece is cut to what is left, so a size may be larger than the data.
        size_t n = std::min(sizes[k % sizes.size()], data.size() - at);
        rmd160_update(&ctx, data.data() + at, n);
        at += n;
    }
    // A closing empty update must leave the digest unchanged. For empty data it is the one update
    // made, as the loop does not run.
    rmd160_update(&ctx, data.data(), 0);
    rmd160_final(&ctx);
    return hex_of(ctx);
}

std::string repeat(const char *text, int times) {
    std::string s;
    for (int i = 0; i < times; i++)
        s += text;
    return s;
}

} // namespace

TEST(Ripemd, PublishedTestVectors) {
    struct Case {
        std::string input;
        const char *digest;
    } cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {repeat("1234567890", 8), "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {repeat("a", 1000000), "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const Case &c : cases) {
        // The label holds at most 40 characters of the input plus its length, which keeps the
        // million-byte case readable on failure.
        std::string what = c.input.substr(0, 40) + " (" + std::to_string(c.input.size()) + ")";
        EXPECT_EQ(digest_whole(c.input), c.digest) << what;
        // 1 + 63 completes a block exactly, 64 is a whole block, and 65 leaves one byte over. One
        // round takes 200 bytes, so the next begins 8 bytes into a block.
        EXPECT_EQ(digest_pieces(c.input, {1, 63, 64, 65, 0, 7}), c.digest) << what;
        if (c.input.size() < 1000) {
            EXPECT_EQ(digest_bytewise(c.input), c.digest) << what;
        }
    }
}

TEST(Ripemd, RandomInputsMatchOpenssl) {
    std::vector<size_t> lengths;
    // Lengths 0 to 200 pass every position within a 64-byte block, including 55 and 56: 55 + 1
    // padding byte + 8 length bytes just fill a block, while 56 needs another.
    for (size_t n = 0; n <= 200; n++)
        lengths.push_back(n);
    for (size_t n : {255, 256, 257, 511, 512, 513, 1000, 4095, 4096, 65536 + 17})
        lengths.push_back(n);

    std::string pattern = (std::filesystem::temp_directory_path() / "ripemd_XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern holds the real directory name only after
    // this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;

    // The fixed seed gives the same inputs in each run, so a failing length can be reproduced.
    std::mt19937 gen(160);
    std::vector<std::string> inputs;
    std::string command = "openssl dgst -ripemd160";
    for (size_t i = 0; i < lengths.size(); i++) {
        std::string data(lengths[i], '\0');
        for (char &c : data)
            c = char(gen());
        inputs.push_back(data);
        std::string file = dir + "/in" + std::to_string(i);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before openssl reads it.
        std::ofstream(file, std::ios::binary) << data;
        command += " '" + file + "'";
    }
    // Error output joins the pipe, so a complaint from openssl fails the parse below and is shown
    // in the message.
    command += " 2>&1";
    std::map<std::string, std::string> expected; // file -> digest
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        // "RIPEMD-160(<file>)= <hex>" (older versions: "RIPEMD160(...)")
        std::string s(line);
        size_t open = s.find('('), close = s.find(")= ");
        ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << s;
        expected[s.substr(open + 1, close - open - 1)] = s.substr(close + 3, RMD160_HEX_SIZE);
    }
    EXPECT_EQ(pclose(pipe), 0);
    std::filesystem::remove_all(dir);
    // Past this point a digest is known for each input; operator[] below would otherwise insert an
    // empty string.
    ASSERT_EQ(expected.size(), inputs.size());

    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string &data = inputs[i];
        const std::string &want = expected[dir + "/in" + std::to_string(i)];
        ASSERT_EQ(want.size(), size_t(RMD160_HEX_SIZE));
        EXPECT_EQ(digest_whole(data), want) << "length " << data.size();
        EXPECT_EQ(digest_bytewise(data), want) << "length " << data.size();
        // Splits around the block boundary, and uneven pieces.
        for (size_t split : {size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65),
                             data.size() / 2}) {
            // Empty data skips these splits. For length 1, half the size is 0, so the pieces are
            // {0, 1}: an empty update, then the byte.
            if (split < data.size()) {
                EXPECT_EQ(digest_pieces(data, {split, data.size()}), want)
                    << "length " << data.size() << " split " << split;
            }
        }
        EXPECT_EQ(digest_pieces(data, {3, 61, 100, 1}), want) << "length " << data.size();
    }
}

TEST(Ripemd, EqualHex) {
    Rmd160Context ctx;
    rmd160_init(&ctx);
    rmd160_update(&ctx, "abc", 3);
    rmd160_final(&ctx);
    // The comparison ignores letter case and anything after the 40th digit, but fails on a shorter
    // text or a character that is not a hex digit.
    struct Case {
        const char *text;
        int expect;
    } cases[] = {
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 1},
        {"8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", 1},
        {"8eB208f7E05d987a9b044a8e98c6b087f15a0bFc", 1},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfc trailing", 1},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfd", 0},
        {"9eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 0},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bf", 0},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0b", 0},
        {"", 0},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bxc", 0},
        {"zzb208f7e05d987a9b044a8e98c6b087f15a0bfc", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rmd160_equal_hex(c.text, ctx.digest), c.expect) << c.text;
    EXPECT_EQ(hex_of(ctx), cases[0].text);
}

TEST(Ripemd, ByteCountCarriesIntoHighWord) {
    // The length in the padding is 64 bits; the count must carry past 2^32.
    Rmd160Context a;
    rmd160_init(&a);
    // Setting the low word to its maximum makes one more byte wrap it to 0 and carry 1 into the
    // high word, without feeding 4 GiB.
    a.count_lo = 0xffffffffu;
    rmd160_update(&a, "x", 1);
    EXPECT_EQ(a.count_lo, 0u);
    EXPECT_EQ(a.count_hi, 1u);
}
