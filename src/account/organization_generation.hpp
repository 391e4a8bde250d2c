#pragma once
// The organization snapshot a service call is made for: the selected organization and the organization
// generation, read together under the organization lock.

#include <cstdint>
#include <optional>
#include <string>

namespace organization_generation {

struct Selection {
  std::optional<std::string> organization;
  std::uint64_t generation = 0;
};

}  // namespace organization_generation
