#pragma once
// The application context: the fixed configuration the framework needs before the first window opens (product,
// version, the start window, the content security policy, the capability, the plugin settings and the embedded
// asset index). The deployment values are build settings (app/CMakeLists.txt).

#include <string>
#include <string_view>

#include "platform/framework/framework.hpp"

namespace app {

inline constexpr std::string_view kProductName = "QuarnOS";
inline constexpr std::string_view kVersion = "0.108.0";
inline constexpr std::string_view kDescription =
    "QuarnOS desktop: agent sessions, terminals and previews on your workstation";
inline constexpr std::string_view kDeepLinkScheme = "quarn";
// Where the development server serves the interface (ui/vite.config.ts listens there).
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

// The application identifier: the secret-store service and the single-instance bus name.
std::string_view identifier();

// The policies of the embedded pages. `img_origins` are the HTTPS origins the interface may load images from.
// The development policy also lets the page reach the development server and run its inline scripts.
std::string production_policy(std::string_view img_origins);
std::string development_policy(std::string_view img_origins);

// The framework commands the interface's windows ("main", "popout-*") may call; every other window none.
platform::framework::Capability capability();

// The whole context, with the embedded asset table and the image hosts of the given service addresses.
platform::framework::Context context(std::string_view tools_url, std::string_view api_url,
                                     const platform::framework::AssetTable* assets);

}  // namespace app
