#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// Counts allocations on the calling thread, to show that a path allocates nothing. Replaces the
// global operator new and delete: include it in exactly one source file of a test program.
namespace countingallocator {
inline thread_local std::size_t t_allocations = 0;
inline std::size_t allocations() {
    return t_allocations;
}
} // namespace countingallocator

void* operator new(std::size_t size) {
    ++countingallocator::t_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
