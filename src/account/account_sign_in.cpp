#include "src/account/account_sign_in.hpp"

#include "src/settings/window_role.hpp"

namespace account_sign_in {

namespace base = platform::base;

base::Result<void, std::string> require_main_window(std::string_view window_label) {
  if (window_role::WindowRole::from_label(window_label) == window_role::WindowRole::Main) return {};
  return base::unexpected(std::string(kMainWindowOnly));
}

boost::asio::awaitable<void> SignInWait::replace(auth::browser_sign_in::SharedPending next) {
  auth::browser_sign_in::SharedPending old;
  {
    auto slot = co_await slot_.lock();
    old = std::move(*slot);
    *slot = std::move(next);
  }
  if (old) cancelled.notify_waiters();
}

boost::asio::awaitable<auth::browser_sign_in::SharedPending> SignInWait::current() {
  auto slot = co_await slot_.lock();
  co_return *slot;
}

boost::asio::awaitable<void> SignInWait::clear_if(const auth::browser_sign_in::SharedPending& pending) {
  auto slot = co_await slot_.lock();
  if (*slot == pending) slot->reset();
}

}  // namespace account_sign_in
