// The operator new of the test binaries that refuse allocations on the
// threads; see refuse.h.
#include "tests/support/refuse.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/tassert.h"

namespace {

std::atomic<bool> refusing{false};
std::atomic<long> left{0};
std::atomic<long> refusals{0};

bool refusenow() {
    if (!onworker || !refusing.load()) return false;
    if (left.fetch_sub(1) > 0) return false;
    refusals++;
    return true;
}

}  // namespace

RefuseOnThreads::RefuseOnThreads(long allowed) {
    left = allowed;
    refusals = 0;
    refusing = true;
}

RefuseOnThreads::~RefuseOnThreads() {
    refusing = false;
}

long RefuseOnThreads::refused() const {
    return refusals.load();
}

// As the library's: the new handler is asked for room until it gives some
// or gives up. Every form of new and delete is this file's, so that what
// one takes the other gives back (sanitizers check that they match).
void *operator new(std::size_t n) {
    if (refusenow()) throw std::bad_alloc();
    if (n == 0) n = 1;
    for (;;) {
        if (void *p = std::malloc(n)) return p;
        std::new_handler h = std::get_new_handler();
        if (!h) throw std::bad_alloc();
        h();
    }
}

void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}

void *operator new[](std::size_t n) {
    return operator new(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return operator new(n, std::nothrow);
}

void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
