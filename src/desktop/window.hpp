#pragma once
// Bringing the main window to the front: show, unminimise and focus (any thread; errors ignored).

#include "platform/framework/framework.hpp"

namespace window {

void show_main(const platform::framework::App& app);

}  // namespace window
