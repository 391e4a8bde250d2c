#include "platform/ssh/streamlocal.hpp"

#include <libssh/callbacks.h>

#include "platform/base/wire.hpp"

extern "C" {
// libssh internals (static archive only): misc.c/session.c and messages.c.
int ssh_global_request(ssh_session session, const char* request, ssh_buffer buffer, int reply);
int __real_ssh_packet_channel_open(ssh_session session, uint8_t type, ssh_buffer packet, void* user);
int __wrap_ssh_packet_channel_open(ssh_session session, uint8_t type, ssh_buffer packet, void* user);
}

namespace platform::ssh::streamlocal {
namespace {

thread_local const ChannelOpen* g_current = nullptr;

using base::wire::read_u32;

bool read_string(std::string_view& in, std::string& out) {
  std::string_view s;
  if (!base::wire::read_string(in, s)) return false;
  out.assign(s);
  return true;
}

}  // namespace

std::optional<ChannelOpen> parse_channel_open(std::string_view payload) {
  ChannelOpen open;
  if (!read_string(payload, open.type) || !read_u32(payload, open.sender) || !read_u32(payload, open.window) ||
      !read_u32(payload, open.max_packet))
    return std::nullopt;
  if (open.type == kForwardedChannel) {
    std::string path, reserved;
    if (!read_string(payload, path) || !read_string(payload, reserved)) return std::nullopt;
    open.socket_path = std::move(path);
  }
  return open;
}

const ChannelOpen* current_channel_open() { return g_current; }

std::string forward_request_data(std::string_view socket_path) {
  std::string out;
  base::wire::put_string(out, socket_path);
  return out;
}

int global_request(ssh_session session, const char* name, std::string_view data, bool want_reply) {
  ssh_buffer buffer = nullptr;
  if (!data.empty()) {
    buffer = ssh_buffer_new();
    if (buffer == nullptr || ssh_buffer_add_data(buffer, data.data(), static_cast<std::uint32_t>(data.size())) < 0) {
      if (buffer) ssh_buffer_free(buffer);
      return SSH_ERROR;
    }
  }
  // libssh copies the data into the packet when it sends it; a repeated call (SSH_AGAIN) only waits for the reply.
  const int rc = ssh_global_request(session, name, buffer, want_reply ? 1 : 0);
  if (buffer) ssh_buffer_free(buffer);
  return rc;
}

}  // namespace platform::ssh::streamlocal

// Runs in front of libssh's SSH2_MSG_CHANNEL_OPEN handler. It reads the packet without consuming it
// (ssh_buffer_get) and publishes what it read for the message callback, which libssh calls synchronously inside the
// real handler.
extern "C" int __wrap_ssh_packet_channel_open(ssh_session session, uint8_t type, ssh_buffer packet, void* user) {
  using namespace platform::ssh::streamlocal;
  std::optional<ChannelOpen> open;
  if (packet != nullptr) {
    const auto* data = static_cast<const char*>(ssh_buffer_get(packet));
    open = parse_channel_open(std::string_view(data, ssh_buffer_get_len(packet)));
  }
  const ChannelOpen* previous = g_current;
  g_current = open ? &*open : nullptr;
  const int rc = __real_ssh_packet_channel_open(session, type, packet, user);
  g_current = previous;
  return rc;
}
