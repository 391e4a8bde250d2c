/*
 * Turns a random number and a reported home folder into the bridge's socket path, and that path
 * into a shell prefix. RemoteHome::parse does the checking: RemoteSocket joins home and name as
 * they come. bridge_prefix quotes the finished path for the shell.
 */
#include "src/connection/bridge_socket.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/quoting.hpp"
#include "platform/base/text.hpp"
#include "platform/crypto/hash.hpp"
#include "src/agent/quote.hpp"

namespace bridge::socket {

namespace base = platform::base;

BridgeSocketName BridgeSocketName::from_random(std::uint64_t random) {
  char hex[13];
  // Dropping the low 16 bits leaves 48, at most 12 digits, which with the terminator fill the
  // buffer.
  std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(random >> 16));
  return BridgeSocketName(std::string("bridge-") + hex + ".sock");
}

BridgeSocketName BridgeSocketName::draw() {
  std::uint64_t random = 0;
  const std::string bytes = platform::crypto::random_bytes(sizeof random);
  std::memcpy(&random, bytes.data(), std::min(bytes.size(), sizeof random));
  return from_random(random);
}

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

base::Result<RemoteHome, std::string> RemoteHome::parse(std::string_view reported) {
  // Refusals happen before any slash is trimmed, so the reason quotes the text as reported.
  auto refuse = [&] { return base::unexpected(std::string(kReportedHome) + base::quoted(reported)); };
  if (reported.empty() || reported.front() != '/') return refuse();
  for (std::string_view rest = reported; !rest.empty();) {
    const auto step = base::next_utf8(rest);
    if (!step.valid || is_control(step.character) || base::is_white_space(step.character)) return refuse();
    rest.remove_prefix(step.length);
  }
  while (!reported.empty() && reported.back() == '/') reported.remove_suffix(1);
  return RemoteHome(std::string(reported));
}

RemoteSocket::RemoteSocket(const RemoteHome& home, std::string_view name)
    : path_(home.text() + "/.quarn/" + std::string(name)) {}

std::string bridge_prefix(const RemoteSocket& socket) {
  // The semicolon after ln lets the terminal command run even when linking fails.
  return "QUARN_BRIDGE=" + remote::quote::sh_quote(socket.path()) +
         "; export QUARN_BRIDGE; ln -sfn \"$QUARN_BRIDGE\" \"$HOME/.quarn/bridge.sock\" 2>/dev/null; ";
}

}  // namespace bridge::socket
