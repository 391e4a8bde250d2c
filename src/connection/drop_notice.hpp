#pragma once
// What a workstation's ended SSH session tells the reconnect supervisor.

#include <cstdint>
#include <string>
#include <utility>

namespace connection {

// (workstation identifier, serial of the connection whose session ended).
using DropNotice = std::pair<std::string, std::uint64_t>;

}  // namespace connection
