#pragma once
// The one pending browser sign-in of the process.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/rt/sync.hpp"
#include "src/account/auth/browser_sign_in.hpp"

namespace account_sign_in {

// Opens an address in the desktop's default handler; the failure is the opener's text.
using Opener = std::function<platform::base::Result<void, std::string>(std::string_view)>;

class SignInWait {
 public:
  // Puts `next` into the slot; when the slot held a sign-in, every waiting finish is cancelled after the lock is
  // released, and the old sign-in is let go.
  boost::asio::awaitable<void> replace(auth::browser_sign_in::SharedPending next);
  // A shared hold of the pending sign-in, or null.
  boost::asio::awaitable<auth::browser_sign_in::SharedPending> current();
  struct Held {
    auth::browser_sign_in::SharedPending pending;
    platform::rt::WaitersNotify::Listener replaced;
  };
  // The pending sign-in and a listener of `cancelled` taken under the same lock: a replace that comes after this
  // read always reaches the listener, one before it shows in `pending`.
  boost::asio::awaitable<Held> hold();
  // Empties the slot only when it still holds `pending` itself.
  boost::asio::awaitable<void> clear_if(const auth::browser_sign_in::SharedPending& pending);

  platform::rt::WaitersNotify cancelled;
  // How long a finish waits for the browser (600 seconds; shorter in tests).
  std::chrono::milliseconds timeout{600000};
  // The browser opener; empty means the framework's own.
  Opener opener;

 private:
  platform::rt::Guarded<auth::browser_sign_in::SharedPending> slot_;
};

}  // namespace account_sign_in
