#pragma once
// The desktop release list from the service's tools endpoint, passed to the interface unchanged.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/shell/app_state.hpp"

namespace releases {

boost::asio::awaitable<platform::base::Result<platform::json::Value, std::string>> desktop_releases(
    lib::AppState& state);

}  // namespace releases
