#pragma once
// Helpers for tests that run inside tests/fixtures/desktop/keyring-session.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace keyring_fixture {

// Runs keyring-ctl with one of its commands (lock, restart); true when it succeeded.
inline bool ctl(const std::string& command) {
  const char* tool = std::getenv("QUARN_KEYRING_CTL");
  if (tool == nullptr) return false;
  const std::string line = std::string(tool) + " " + command;
  return std::system(line.c_str()) == 0;
}

}  // namespace keyring_fixture
