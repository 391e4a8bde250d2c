#pragma once
// Remote Unix-socket forwarding for libssh 0.10, which has none in its public API. Everything that reaches into
// libssh's internals for it lives in streamlocal.cpp, so that a libssh with the feature can replace that one file:
// - the global request goes out through libssh's internal `ssh_global_request`;
// - the socket path of an incoming forwarded-streamlocal@openssh.com open is read by wrapping libssh's internal
//   channel-open packet handler (-Wl,--wrap=ssh_packet_channel_open), since libssh turns such an open into an
//   "unknown channel" message without the path.
// Both symbols exist only in the static archive; the build checks for them (platform/ssh/libssh.cmake).

#include <libssh/libssh.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ssh::streamlocal {

inline constexpr std::string_view kForwardRequest = "streamlocal-forward@openssh.com";
inline constexpr std::string_view kForwardedChannel = "forwarded-streamlocal@openssh.com";

// The fields of an SSH_MSG_CHANNEL_OPEN payload (after the message number) that the handler needs.
struct ChannelOpen {
  std::string type;
  std::uint32_t sender = 0;
  std::uint32_t window = 0;
  std::uint32_t max_packet = 0;
  std::optional<std::string> socket_path;  // forwarded-streamlocal@openssh.com only
};

// nullopt when the payload is cut short; a forwarded-streamlocal open must carry the path and the reserved string.
std::optional<ChannelOpen> parse_channel_open(std::string_view payload);

// The open libssh is handling on this thread right now; set only while its message callback can run.
const ChannelOpen* current_channel_open();

// The request-specific data of streamlocal-forward@openssh.com: the socket path as an SSH string.
std::string forward_request_data(std::string_view socket_path);

// Sends a global request with raw request-specific data (may be empty). libssh's return codes: SSH_OK (accepted),
// SSH_AGAIN (call again once more input was read), SSH_ERROR (ssh_get_error_code says SSH_REQUEST_DENIED when the
// server answered failure). libssh keeps one global request in flight per session: callers serialise.
int global_request(ssh_session session, const char* name, std::string_view data, bool want_reply);

}  // namespace platform::ssh::streamlocal
