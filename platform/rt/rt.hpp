#pragma once
// The shared asynchronous runtime and its primitives, all in namespace platform::rt.

#include "platform/rt/channel.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/select.hpp"
#include "platform/rt/strand.hpp"
#include "platform/rt/sync.hpp"
#include "platform/rt/time.hpp"
#include "platform/rt/watch.hpp"
