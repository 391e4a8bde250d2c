#include "platform/base/time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace platform::base {
namespace {

using namespace std::chrono;

TEST(Time, UnixMillisecondsRoundDownAndStopAtTheEpoch) {
  struct Case {
    WallClock::duration since_epoch;
    std::uint64_t want;
  };
  const Case cases[] = {
      {duration_cast<WallClock::duration>(nanoseconds(0)), 0},
      {duration_cast<WallClock::duration>(nanoseconds(999'999)), 0},
      {duration_cast<WallClock::duration>(seconds(1) + nanoseconds(1'999'999)), 1001},
      {duration_cast<WallClock::duration>(seconds(1'700'000'000) + milliseconds(123)), 1'700'000'000'123},
      {duration_cast<WallClock::duration>(-nanoseconds(1000)), 0},  // clock set before 1970
      {duration_cast<WallClock::duration>(-hours(24 * 365)), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_ms(WallClock::time_point(c.since_epoch)), c.want);
}

TEST(Time, ClocksMove) {
  const std::uint64_t wall = now_ms();
  EXPECT_GT(wall, 1'600'000'000'000u);  // after 2020
  const Instant start = monotonic_now();
  EXPECT_LE(start, monotonic_now());
  EXPECT_LT(elapsed_ms(start), 60'000u);
  EXPECT_EQ(elapsed_ms(start + hours(1)), 0u);  // a start in the future gives no negative time
}

TEST(Time, WholeMillisecondsOfDurations) {
  EXPECT_EQ(whole_ms(nanoseconds(2'999'999)), 2u);
  EXPECT_EQ(whole_ms(seconds(3)), 3000u);
  EXPECT_EQ(whole_ms(-milliseconds(5)), 0u);
  EXPECT_EQ(whole_ms(nanoseconds(std::numeric_limits<nanoseconds::rep>::max())),
            static_cast<std::uint64_t>(std::numeric_limits<nanoseconds::rep>::max() / 1'000'000));
}

}  // namespace
}  // namespace platform::base
