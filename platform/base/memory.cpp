#include "platform/base/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace platform::base {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
}

void prefer_huge_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  // Ignored when it fails: without transparent huge pages the region keeps small ones.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void reserve_large(std::string& text, std::size_t capacity) {
  if (capacity <= text.capacity()) return;
  if (capacity < kLargeReservation) {
    text.reserve(capacity);
    return;
  }
  // The hint goes on before the bytes held so far are copied in: reserving in place would touch the pages first.
  std::string room;
  room.reserve(capacity);
  prefer_huge_pages(room.data(), room.capacity());
  room.append(text);
  text.swap(room);
}

void keep_freed_memory() {
  // Setting either also ends glibc's own adjustment of both (which trims above twice the largest mapping freed).
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeMemory));
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapAllocationMax));
}

}  // namespace platform::base
