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

}  // namespace platform::base
