// A long polling loop: quorin_update allocates nothing and the resident size stays flat.
// The allocator is replaced in this program to count its calls, which a sanitizer's own
// allocator does not allow: the sanitizer build leaves this program out.
#include "pademu.h"
#include "quorin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef QUORIN_SOAK_UPDATES
#define QUORIN_SOAK_UPDATES 10000000L
#endif

// A dynamic program replaces the allocator outright. A static one cannot (the C library's
// allocator would be linked beside it), so the linker wraps its calls instead (--wrap).
#ifdef QUORIN_WRAPPED_ALLOCATOR
#define ALLOCATOR(name) __wrap_##name
#define REAL(name) __real_##name
#define REAL_ALIGNED(alignment, n) __real_memalign(alignment, n)
#else
#define ALLOCATOR(name) name
#define REAL(name) __libc_##name
#define REAL_ALIGNED(alignment, n) __libc_memalign(alignment, n)
#endif

extern "C" {
void* REAL(malloc)(size_t);
void* REAL(calloc)(size_t, size_t);
void* REAL(realloc)(void*, size_t);
void* REAL(memalign)(size_t, size_t);
void REAL(free)(void*);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void note() {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void* new_block(size_t n) {
    note();
    void* p = REAL(malloc)(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

extern "C" {

void* ALLOCATOR(malloc)(size_t n) {
    note();
    return REAL(malloc)(n);
}

void* ALLOCATOR(calloc)(size_t count, size_t n) {
    note();
    return REAL(calloc)(count, n);
}

void* ALLOCATOR(realloc)(void* p, size_t n) {
    note();
    return REAL(realloc)(p, n);
}

void* ALLOCATOR(memalign)(size_t alignment, size_t n) {
    note();
    return REAL_ALIGNED(alignment, n);
}

void* ALLOCATOR(aligned_alloc)(size_t alignment, size_t n) {
    note();
    return REAL_ALIGNED(alignment, n);
}

int ALLOCATOR(posix_memalign)(void** out, size_t alignment, size_t n) {
    note();
    void* p = REAL_ALIGNED(alignment, n);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

void ALLOCATOR(free)(void* p) {
    REAL(free)(p);
}

} // extern "C"

void* operator new(size_t n) {
    return new_block(n);
}
void* operator new[](size_t n) {
    return new_block(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    note();
    return REAL(malloc)(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    note();
    return REAL(malloc)(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept {
    REAL(free)(p);
}
void operator delete[](void* p) noexcept {
    REAL(free)(p);
}
void operator delete(void* p, size_t) noexcept {
    REAL(free)(p);
}
void operator delete[](void* p, size_t) noexcept {
    REAL(free)(p);
}

namespace {

long resident_kib() {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "VmRSS:", 6) == 0) {
            kib = strtol(line + 6, nullptr, 10);
        }
    }
    if (f != nullptr) {
        fclose(f);
    }
    return kib;
}

TEST(Soak, CountingSeesAllocations) {
    g_allocations = 0;
    g_counting = true;
    void* volatile p = malloc(10); // volatile: a malloc whose block is unused may be left out
    int* q = new int(3);
    g_counting = false;
    free(p);
    delete q;
    EXPECT_EQ(g_allocations.load(), 2);
}

TEST(Soak, UpdatesAllocateNothingAndKeepTheResidentSizeFlat) {
    const long updates = QUORIN_SOAK_UPDATES;
    pademu::reset();
    pademu::set_logging(false); // the log allocates for every request
    pademu::press(0, pademu::button::cross);
    quorin_initialize();
    for (long i = 0; i < updates / 100; ++i) { // warm-up
        quorin_update();
    }
    const long rss_before = resident_kib();
    const uint64_t reads = pademu::view(0).reads;
    uint32_t seen = 0;

    g_allocations = 0;
    g_counting = true;
    for (long i = 0; i < updates; ++i) {
        quorin_update();
        seen |= quorin_get_joypad_buttons(0, nullptr, 0);
    }
    g_counting = false;

    const long rss_after = resident_kib();
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(pademu::view(0).reads - reads, static_cast<uint64_t>(updates));
    EXPECT_EQ(seen, pademu::button::cross);
    ASSERT_GT(rss_before, 0);
    EXPECT_LE(rss_after - rss_before, 64) << "KiB, from " << rss_before << " KiB";
    quorin_shutdown();
}

} // namespace
