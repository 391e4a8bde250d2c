#include "platform/base/memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace platform::base {
namespace {

TEST(ReserveLarge, KeepsTheTextAndGivesAtLeastTheRoomAsked) {
  struct Case {
    std::size_t held;
    std::size_t asked;
  };
  const Case cases[] = {
      {0, 0}, {5, 100}, {100, 5}, {0, kLargeReservation - 1}, {0, kLargeReservation}, {3000, 3 * kLargeReservation + 17},
  };
  for (const Case& c : cases) {
    std::string text(c.held, 'a');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::string before = text;
    reserve_large(text, c.asked);
    EXPECT_EQ(text, before) << c.held << " held, " << c.asked << " asked";
    EXPECT_GE(text.capacity(), c.asked) << c.held << " held, " << c.asked << " asked";
    // The room is usable to its end.
    text.append(text.capacity() - text.size(), 'z');
    EXPECT_EQ(text.compare(0, before.size(), before), 0);
  }
}

}  // namespace
}  // namespace platform::base
