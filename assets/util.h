// Shared utilities: allocation that never comes back empty-handed, the table
// of interned strings (kept for the whole run), an in-place heapsort and the
// growable-array record used wherever the game keeps a variable-length list.
// Depends on kobl for the message box of the fatal out-of-memory path.
#pragma once

#include <cstddef>
#include <cstdint>

// Elements a GrowArray holds when it starts; it doubles from there.
constexpr int32_t UTIL_GROW_START = 16;
// Rider slots of a race, numbered from 0; the number UTIL_RIDER_SLOTS itself
// means no slot. Every layer's slot tables are this size.
constexpr int32_t UTIL_RIDER_SLOTS = 160;

// A growable array: element storage on the heap, copied in and out by value.
// Starts with UTIL_GROW_START elements; an append that cannot grow the
// storage is dropped silently. Never shrinks.
struct GrowArray {
    void *data;
    int32_t capacity;
    int32_t count;
    int32_t elem_size;
};

// The fatal out-of-memory path's way to the screen: closes the sound output
// and the game window when they are open, then shows the message box of title
// and text. Installed once by the front end at start-up (it owns sound_device,
// game_window and the window library); without a hook (the headless tools)
// the message goes to standard error only.
using UtilFatalHook = void (*)(const char *title, const char *text);
void util_set_fatal_hook(UtilFatalHook hook);

// Allocates size bytes (at least one). On failure: the message "Error" / "Out
// of virtual memory" through the fatal hook, exit status 1. Never returns null.
void *util_xmalloc(size_t size);
// The fatal out-of-memory sequence of util_xmalloc, for every other
// allocation whose failure is fatal. Does not return.
[[noreturn]] void util_out_of_memory();

// The one durable copy of text (equal by strcmp), made on its first call.
// Callers compare interned strings by pointer and never free them.
const char *util_intern(const char *text);

// Comparison for util_heapsort: greater than zero when a belongs after b.
using UtilCompare = int (*)(const void *a, const void *b);
// Sorts count elements of elem_size bytes at base in place, ascending by cmp.
// Not stable: callers that need a definite order break ties in cmp.
void util_heapsort(void *base, size_t count, size_t elem_size, UtilCompare cmp);

// Sets up an empty array of UTIL_GROW_START elements of elem_size bytes
// (storage allocation failure is fatal as util_xmalloc).
void util_grow_init(GrowArray *array, int32_t elem_size);
// Copies elem_size bytes from elem to the end; returns 1, or 0 when the
// storage could not grow and the element was dropped.
int util_grow_append(GrowArray *array, const void *elem);
// Element i, or null when i is outside 0..count-1.
void *util_grow_at(const GrowArray *array, int32_t i);
// Removes element i, moving the ones behind it down (order kept); an index
// outside 0..count-1 does nothing.
void util_grow_remove(GrowArray *array, int32_t i);
// Frees the storage and empties the record (what elements point to is the
// owner's to free).
void util_grow_free(GrowArray *array);
