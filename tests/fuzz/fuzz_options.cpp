// Fuzz target: the command-line parser over words separated by NUL bytes.
#include "frontend/opt.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> words;
    size_t start = 0;
    // The loop runs one step past the text so the last word is stored without a closing NUL: "a",
    // NUL, "b" gives two words, and empty input gives one empty word.
    for (size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || text[i] == 0) {
            words.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // These pointers borrow from the strings in words, so they are taken only once that vector has
    // stopped growing.
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    OptValues v;
    opt_defaults(&v);
    std::string err;
    opt_parse(static_cast<int32_t>(argv.size()), argv.data(), &v, &err);
    return 0;
}
