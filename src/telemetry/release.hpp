#pragma once
// The telemetry release: the application version, stored once at start-up. Until it is stored, the version built
// into the program stands in; a second store is ignored.

#include <atomic>
#include <string>
#include <string_view>

namespace telemetry {

class Release {
 public:
  // False (and nothing changes) when a release was stored already.
  bool store(std::string version);
  std::string_view get() const noexcept;

 private:
  std::atomic<const std::string*> stored_{nullptr};
};

extern Release RELEASE;

}  // namespace telemetry
