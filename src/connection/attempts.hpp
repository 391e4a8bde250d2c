#pragma once
// The failure cache of connection attempts: per workstation its last observed state and the generations that
// tell stale work from current work. Fed by the workstation lists the interface fetches, cleared at sign-in,
// session restore, sign-out and organization switch.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/rt/sync.hpp"

namespace connection::attempts {

namespace rt = platform::rt;

// A remembered dial failure. The dial itself records these; what the lists and resets need of one is whether
// trying again later may succeed.
struct Failure {
  bool retryable = false;
};

struct Workstation {
  std::optional<std::string> observed;  // the state last seen in a workstation list, compared as text
  std::optional<Failure> failure;
  std::uint64_t generation = 0;  // raised whenever the observed state changes
};

struct Memory {
  std::map<std::string, Workstation> workstations;
  std::uint64_t generation = 0;  // raised by every reset
};

class Attempts {
 public:
  // The table generation (takes and releases the lock).
  boost::asio::awaitable<std::uint64_t> generation();
  // Forgets every workstation and raises the table generation.
  boost::asio::awaitable<void> reset();
  // Records the states of a workstation list fetched while the table generation was `noted`; a list fetched across
  // a reset is ignored. A changed state forgets a failure that is not retryable.
  boost::asio::awaitable<void> observe(std::uint64_t noted, std::vector<std::pair<std::string, std::string>> states);

  rt::Guarded<Memory> memory;
};

}  // namespace connection::attempts
