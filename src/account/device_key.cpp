#include "src/account/device_key.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/base/encoding.hpp"
#include "platform/base/text.hpp"
#include "platform/crypto/hash.hpp"
#include "src/account/auth/keychain.hpp"

extern char** environ;

namespace device_key {

namespace base = platform::base;
namespace crypto = platform::crypto;

namespace {

constexpr std::size_t kNameLength = 80;

// Serialises read-or-create, so that two first calls cannot each store a key of their own.
std::mutex create_lock;

// The standard output of `hostname` run without arguments; nothing when it couldn't be started.
std::optional<std::string> hostname_output() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char name[] = "hostname";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "hostname", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

base::Result<DeviceKey, std::string> create() {
  std::string comment = std::string(kCommentPrefix) + device_name();
  const std::uint32_t check = crypto::random_u32();
  auto key = crypto::Ed25519PrivateKey::from_seed(crypto::random_bytes(32));
  if (!key) return base::unexpected(std::move(key).error());
  const DeviceKey draft{std::move(*key), std::move(comment), check};
  const std::string text = crypto::openssh_private_key_text(draft);
  auto stored = auth::keychain::set(auth::keychain::kDeviceKey, text);
  if (!stored) return base::unexpected(std::move(stored).error());
  return ssh::parse_key(text);
}

}  // namespace

base::Result<DeviceKey, std::string> load_or_create() {
  std::lock_guard lock(create_lock);
  auto stored = auth::keychain::get(auth::keychain::kDeviceKey);
  if (!stored) return base::unexpected(std::move(stored).error());
  if (*stored) return ssh::parse_key(**stored);
  return create();
}

base::Result<std::string, std::string> sign(const DeviceKey& key, std::string_view message) {
  auto signature = key.key.sign(message);
  if (!signature) return base::unexpected(std::string(kSignFailed) + signature.error());
  return base::base64_encode(*signature);
}

base::Result<std::string, std::string> public_key(const DeviceKey& key) {
  return crypto::openssh_public_key_line(key.key.public_key(), key.comment);
}

std::string device_name() {
  std::string name;
  if (const char* env = std::getenv("COMPUTERNAME"); env != nullptr && base::is_valid_utf8(env)) {
    name = env;
  } else if (auto out = hostname_output(); out && base::is_valid_utf8(*out) && !base::trim(*out).empty()) {
    name = std::string(base::trim(*out));
  } else {
    name = "Computer";
  }
  return std::string(base::take_chars(name, kNameLength));
}

}  // namespace device_key

namespace ssh {

platform::base::Result<device_key::DeviceKey, std::string> parse_key(std::string_view text) {
  auto key = platform::crypto::parse_openssh_private_key(text);
  if (!key) return platform::base::unexpected(std::string(kKeyUnreadable) + key.error());
  return std::move(*key);
}

}  // namespace ssh
