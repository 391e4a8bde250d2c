/*
 * Keeps at most one pending browser sign-in in a slot that each function here reads or changes
 * only under the slot's lock.
 */
#include "src/account/account_sign_in.hpp"

namespace account_sign_in {

boost::asio::awaitable<void> SignInWait::replace(auth::browser_sign_in::SharedPending next) {
  // Declared outside the block so the old sign-in outlives the lock and is let go only after it is
  // released.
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

boost::asio::awaitable<SignInWait::Held> SignInWait::hold() {
  auto slot = co_await slot_.lock();
  co_return Held{*slot, cancelled.listen()};
}

boost::asio::awaitable<void> SignInWait::clear_if(const auth::browser_sign_in::SharedPending& pending) {
  auto slot = co_await slot_.lock();
  if (*slot == pending) slot->reset();
}

}  // namespace account_sign_in
