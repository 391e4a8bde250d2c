#include "src/desktop/url_opener.hpp"

#include <mutex>
#include <utility>

#include "platform/framework/main_thread.hpp"
#include "platform/framework/plugins.hpp"

namespace url_opener {

namespace {

std::mutex& opener_lock() {
  static std::mutex lock;
  return lock;
}

Opener& installed() {
  static Opener opener;
  return opener;
}

}  // namespace

boost::asio::awaitable<platform::base::Result<void, std::string>> open(std::string url) {
  Opener opener;
  {
    std::lock_guard lock(opener_lock());
    opener = installed();
  }
  if (opener) co_return co_await opener(std::move(url));
  auto launch = [url = std::move(url)] { return platform::framework::Opener::open(url); };
  co_return co_await platform::framework::on_main_await(std::move(launch));
}

void install(Opener opener) {
  std::lock_guard lock(opener_lock());
  installed() = std::move(opener);
}

}  // namespace url_opener
