#pragma once
// libssh-side pieces of the key types, shared by the files of platform/ssh only.

#include <libssh/libssh.h>

#include <optional>

#include "platform/ssh/ssh.hpp"

namespace platform::ssh {

struct PrivateKey::Impl {
  explicit Impl(ssh_key k) : key(k) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();
  ssh_key key = nullptr;
};

std::optional<PublicKey> public_key_of(ssh_key key);

}  // namespace platform::ssh
