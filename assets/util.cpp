// Shared utilities: fatal allocation, the interned-string table (kept for the
// whole run, its strings never freed), heapsort and the GrowArray helpers.
// The fatal path reaches sound, window and message box through the front
// end's hook.
#include "assets/util.h"

#include "kobl/kobl.h"

#include <cstdlib>
#include <cstring>

// Supplies allocation that never returns null, shared copies of strings, an in-place sort and
// growable arrays of fixed-size elements. util_xmalloc ends the program when memory runs out,
// whereas util_grow_append returns 0 and leaves the decision to its caller. A GrowArray must pass
// through util_grow_init before its first append. Pointers into its data hold only until an append
// moves the block or a removal shifts the elements.
static struct {
    UtilFatalHook fatal_hook;
    bool strings_ready;
    GrowArray interned_strings; // of const char *
} util_state;

static void sift_down(unsigned char *base, size_t start, size_t count, size_t elem_size,
                      UtilCompare cmp);
static void swap_bytes(unsigned char *a, unsigned char *b, size_t n);

void util_set_fatal_hook(UtilFatalHook hook) {
    util_state.fatal_hook = hook;
}

void *util_xmalloc(size_t size) {
    // malloc(0) may return null, which would be taken for exhausted memory, so at least one byte
    // is requested.
    void *p = malloc(size ? size : 1);
    if (!p)
        util_out_of_memory();
    return p;
}

// Does not return: even if the hook comes back, the program exits with status 1.
void util_out_of_memory() {
    if (util_state.fatal_hook)
        util_state.fatal_hook("Error", "Out of virtual memory");
    else
        kobl_stderr_message("Error", "%s", "Out of virtual memory");
    exit(1);
}

// Equal texts yield the same pointer, so results can be compared by address. The table stores
// pointers to separate copies, so its growth does not move the strings.
const char *util_intern(const char *text) {
    GrowArray *table = &util_state.interned_strings;
    if (!util_state.strings_ready) {
        util_grow_init(table, int32_t(sizeof(const char *)));
        util_state.strings_ready = true;
    }
    const char *const *entries = static_cast<const char *const *>(table->data);
    for (int32_t i = 0; i < table->count; i++)
        if (strcmp(entries[i], text) == 0)
            return entries[i];
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(util_xmalloc(n));
    memcpy(copy, text, n);
    const char *entry = copy;
    util_grow_append(table, &entry);
    return copy;
}

// Sorts ascending by cmp, which returns a positive value when its first argument is the greater.
// Equal elements may change their order.
void util_heapsort(void *base, size_t count, size_t elem_size, UtilCompare cmp) {
    if (count < 2)
        return;
    unsigned char *bytes = static_cast<unsigned char *>(base);
    // Builds the heap from the last parent down to the root; for count 5 that is elements 1 and 0.
    for (size_t a = count / 2; a-- > 0;)
        sift_down(bytes, a, count, elem_size, cmp);
    // The root is the largest remaining element, so it moves to slot n and the heap shrinks by
    // one.
    for (size_t n = count - 1; n > 0; n--) {
        swap_bytes(bytes, bytes + n * elem_size, elem_size);
        sift_down(bytes, 0, n, elem_size, cmp);
    }
}

void util_grow_init(GrowArray *array, int32_t elem_size) {
    array->elem_size = elem_size;
    array->count = 0;
    array->capacity = UTIL_GROW_START;
    array->data = util_xmalloc(size_t(UTIL_GROW_START) * size_t(elem_size));
}

// Copies elem_size bytes from elem, so an array of pointers is given the address of the pointer.
// On 0 the array is unchanged.
int util_grow_append(GrowArray *array, const void *elem) {
    if (array->count >= array->capacity) {
        if (array->capacity > INT32_MAX / 2)
            return 0;
        int32_t capacity = array->capacity * 2;
        uint64_t bytes = uint64_t(capacity) * uint64_t(array->elem_size);
        if (bytes > SIZE_MAX)
            return 0;
        // Kept in its own variable because a failed realloc returns null while the old block stays
        // valid.
        void *data = realloc(array->data, size_t(bytes));
        if (!data)
            return 0;
        array->data = data;
        array->capacity = capacity;
    }
    unsigned char *at =
        static_cast<unsigned char *>(array->data) + size_t(array->count) * size_t(array->elem_size);
    memcpy(at, elem, size_t(array->elem_size));
    array->count++;
    return 1;
}

// Returns the address of the slot, so arrays of pointers need one more dereference; null when i is
// out of range.
void *util_grow_at(const GrowArray *array, int32_t i) {
    if (i < 0 || i >= array->count)
        return nullptr;
    return static_cast<unsigned char *>(array->data) + size_t(i) * size_t(array->elem_size);
}

// Keeps the order of the rest and does not free what a removed pointer refers to.
void util_grow_remove(GrowArray *array, int32_t i) {
    if (i < 0 || i >= array->count)
        return;
    size_t size = size_t(array->elem_size);
    unsigned char *at = static_cast<unsigned char *>(array->data) + size_t(i) * size;
    // With count 5 and i 1, three elements move down; for the last element nothing does.
    memmove(at, at + size, size_t(array->count - 1 - i) * size);
    array->count--;
}

// Needs util_grow_init before any further append, since doubling a capacity of zero gives zero.
void util_grow_free(GrowArray *array) {
    free(array->data);
    array->data = nullptr;
    array->capacity = 0;
    array->count = 0;
}

// Sifts element start down the max-heap of count elements.
static void sift_down(unsigned char *base, size_t start, size_t count, size_t elem_size,
                      UtilCompare cmp) {
    size_t a = start;
    for (;;) {
        size_t child = 2 * a + 1;
        if (child >= count)
            return;
        // Takes the larger of the children 2a + 1 and 2a + 2; swapping up the smaller one would
        // break the heap order between them.
        if (child + 1 < count && cmp(base + (child + 1) * elem_size, base + child * elem_size) > 0)
            child++;
        if (cmp(base + child * elem_size, base + a * elem_size) <= 0)
            return;
        swap_bytes(base + child * elem_size, base + a * elem_size, elem_size);
        a = child;
    }
}

static void swap_bytes(unsigned char *a, unsigned char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}
