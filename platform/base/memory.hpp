#pragma once
// Room for large texts. The first touch of a fresh page costs far more than the copy into it (on some machines
// ten microseconds a page), and a large answer is written once into memory nobody touched yet; asking the kernel
// for huge pages there turns hundreds of thousands of faults into a few hundred.
#include <cstddef>
#include <string>

namespace platform::base {

// At or above this capacity a reservation asks for huge pages.
inline constexpr std::size_t kLargeReservation = std::size_t{4} << 20;

// `text.reserve(capacity)`, and for a large capacity the hint that its untouched pages be huge ones. A hint only:
// where the kernel has none to give, the reservation is the plain one.
void reserve_large(std::string& text, std::size_t capacity);

// The same hint for an already reserved region (its whole 2 MiB-aligned interior).
void prefer_huge_pages(void* data, std::size_t size);

// The allocator's policy for a process that handles answers of megabytes, one after the other: memory freed stays
// with the process for the next one, instead of going back to the kernel at each free and being faulted in afresh
// (page by page) by the next answer of the same size. Freed memory up to kKeptFreeMemory is kept; allocations up to
// kHeapAllocationMax come from the heap (whose freed chunks are reused) rather than from a mapping of their own.
// Called once at the start of a process, before its threads.
inline constexpr std::size_t kKeptFreeMemory = std::size_t{64} << 20;
inline constexpr std::size_t kHeapAllocationMax = std::size_t{32} << 20;
void keep_freed_memory();

}  // namespace platform::base
