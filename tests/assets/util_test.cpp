// Tests of the shared utilities: fatal allocation, interning, heapsort and
// the GrowArray helpers.
#include "assets/util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Lets the failing allocation of the out-of-memory test return null under
// AddressSanitizer instead of aborting.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

void announce_hook(const char *title, const char *text) {
    fprintf(stderr, "fatal hook ran: %s / %s\n", title, text);
    fflush(stderr);
}

int compare_ints(const void *a, const void *b) {
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

// Only ever greater than zero or zero: the sort must need nothing more.
int compare_ints_after(const void *a, const void *b) {
    return *static_cast<const int *>(a) > *static_cast<const int *>(b);
}

int compare_never_called(const void *, const void *) {
    ADD_FAILURE() << "comparison called";
    return 0;
}

// An odd-sized record: the sort must move every byte of it.
struct Record {
    uint16_t key;
    char payload[5];
};
static_assert(sizeof(Record) == 8 || sizeof(Record) == 7);

int compare_records(const void *a, const void *b) {
    return int(static_cast<const Record *>(a)->key) - int(static_cast<const Record *>(b)->key);
}

} // namespace

TEST(Util, XmallocGivesWritableMemory) {
    for (size_t size : {size_t(0), size_t(1), size_t(4096)}) {
        unsigned char *p = static_cast<unsigned char *>(util_xmalloc(size));
        ASSERT_NE(p, nullptr);
        memset(p, 0xab, size ? size : 1);
        free(p);
    }
}

TEST(UtilDeathTest, XmallocFailureShowsBoxAndExits) {
    // No sound output or window (no hook): only the message line, status 1.
    EXPECT_EXIT(util_xmalloc(SIZE_MAX / 2), testing::ExitedWithCode(1),
                "(^|\n)Error: Out of virtual memory\n$");
    // With the front end's hook: it gets the message, nothing else is written.
    EXPECT_EXIT(
        {
            util_set_fatal_hook(announce_hook);
            util_xmalloc(SIZE_MAX / 2);
        },
        testing::ExitedWithCode(1), "(^|\n)fatal hook ran: Error / Out of virtual memory\n$");
    EXPECT_EXIT(util_out_of_memory(), testing::ExitedWithCode(1), "Out of virtual memory");
}

TEST(Util, InternKeepsOneCopyPerText) {
    char a[] = "track/billboards";
    char b[] = "track/billboards";
    const char *pa = util_intern(a);
    const char *pb = util_intern(b);
    EXPECT_EQ(pa, pb);
    EXPECT_NE(pa, a);
    EXPECT_STREQ(pa, "track/billboards");
    a[0] = 'X'; // the copy does not follow its source
    EXPECT_STREQ(pa, "track/billboards");
    EXPECT_NE(util_intern("track/statues"), pa);
    EXPECT_STREQ(util_intern(""), "");
    EXPECT_EQ(util_intern(""), util_intern(std::string().c_str()));

    // Beyond the starting capacity every pointer stays valid and unique.
    std::vector<const char *> first;
    for (int i = 0; i < 200; i++)
        first.push_back(util_intern(("name" + std::to_string(i)).c_str()));
    for (int i = 0; i < 200; i++) {
        std::string text = "name" + std::to_string(i);
        EXPECT_EQ(util_intern(text.c_str()), first[size_t(i)]) << text;
        EXPECT_EQ(first[size_t(i)], text);
    }
    EXPECT_EQ(util_intern(b), pa);
}

TEST(Util, HeapsortEmptyAndSingleAreUntouched) {
    util_heapsort(nullptr, 0, sizeof(int), compare_never_called);
    int one = 7;
    util_heapsort(&one, 1, sizeof one, compare_never_called);
    EXPECT_EQ(one, 7);
}

TEST(Util, HeapsortMatchesStdSort) {
    std::mt19937 gen(1234);
    for (size_t n : {2, 3, 4, 5, 15, 16, 17, 64, 100, 1000, 1001}) {
        for (int spread : {1, 3, 1000000}) {
            std::vector<int> v(n);
            for (int &x : v)
                x = int(gen() % unsigned(spread)) - spread / 2;
            std::vector<int> expect = v;
            std::sort(expect.begin(), expect.end());
            std::vector<int> w = v;
            util_heapsort(v.data(), n, sizeof(int), compare_ints);
            EXPECT_EQ(v, expect) << "n=" << n << " spread=" << spread;
            util_heapsort(w.data(), n, sizeof(int), compare_ints_after);
            EXPECT_EQ(w, expect) << "n=" << n << " spread=" << spread;
        }
    }
    std::vector<int> sorted = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<int> reversed(sorted.rbegin(), sorted.rend());
    util_heapsort(reversed.data(), reversed.size(), sizeof(int), compare_ints);
    EXPECT_EQ(reversed, sorted);
}

TEST(Util, HeapsortMovesWholeRecords) {
    std::mt19937 gen(99);
    std::vector<Record> v(300);
    for (size_t i = 0; i < v.size(); i++) {
        v[i].key = uint16_t(gen() % 50);
        snprintf(v[i].payload, sizeof v[i].payload, "%04u", unsigned(i % 1000));
    }
    std::vector<Record> before = v;
    util_heapsort(v.data(), v.size(), sizeof(Record), compare_records);
    for (size_t i = 1; i < v.size(); i++)
        EXPECT_LE(v[i - 1].key, v[i].key);
    // Same multiset of records: every payload still sits with its own key.
    std::vector<std::string> a, b;
    for (const Record &r : before)
        a.push_back(std::to_string(r.key) + "/" + r.payload);
    for (const Record &r : v)
        b.push_back(std::to_string(r.key) + "/" + r.payload);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

TEST(Util, GrowArrayAppendAccessRemove) {
    GrowArray arr;
    util_grow_init(&arr, int32_t(sizeof(int)));
    EXPECT_EQ(arr.count, 0);
    EXPECT_EQ(arr.capacity, UTIL_GROW_START);
    EXPECT_EQ(arr.elem_size, int32_t(sizeof(int)));
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(util_grow_append(&arr, &i), 1);
    EXPECT_EQ(arr.count, 100);
    EXPECT_EQ(arr.capacity, 128);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(*static_cast<int *>(util_grow_at(&arr, i)), i);
    EXPECT_EQ(util_grow_at(&arr, -1), nullptr);
    EXPECT_EQ(util_grow_at(&arr, 100), nullptr);

    util_grow_remove(&arr, 10);
    util_grow_remove(&arr, 0);
    util_grow_remove(&arr, arr.count - 1);
    util_grow_remove(&arr, arr.count); // outside: nothing happens
    util_grow_remove(&arr, -1);
    ASSERT_EQ(arr.count, 97);
    std::vector<int> expect;
    for (int i = 1; i < 99; i++)
        if (i != 10)
            expect.push_back(i);
    std::vector<int> got(static_cast<int *>(arr.data), static_cast<int *>(arr.data) + arr.count);
    EXPECT_EQ(got, expect);
    util_grow_free(&arr);
    EXPECT_EQ(arr.data, nullptr);
    EXPECT_EQ(arr.count, 0);
}

TEST(Util, GrowArrayDropsWhatCannotFit) {
    // A capacity that cannot double within int32 drops the element and keeps
    // the storage and count.
    int storage[1] = {5};
    GrowArray arr = {storage, INT32_MAX / 2 + 1, INT32_MAX / 2 + 1, int32_t(sizeof(int))};
    int x = 9;
    EXPECT_EQ(util_grow_append(&arr, &x), 0);
    EXPECT_EQ(arr.count, INT32_MAX / 2 + 1);
    EXPECT_EQ(arr.data, storage);
    EXPECT_EQ(storage[0], 5);
}
