#pragma once
// The system's URL handler: opens a link in the desktop's default program for its scheme (through the framework's
// opener on the main thread, never a shell). It answers once the program was launched, without waiting for it.
// Tests put a stand-in in its place.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "platform/base/result.hpp"

namespace url_opener {

using Opener = std::function<boost::asio::awaitable<platform::base::Result<void, std::string>>(std::string url)>;

// Opens `url`; the failure is the handler's error text.
boost::asio::awaitable<platform::base::Result<void, std::string>> open(std::string url);

// Replaces the opener (tests); an empty function puts the system's back.
void install(Opener opener);

}  // namespace url_opener
