// The one way other threads reach GTK and WebKit: queue a function to run on
// the main loop.
#pragma once

#include <functional>

namespace tarnwell {

// Runs `work` once on the main thread's loop. Callable from any thread; never
// waits. The function is destroyed on the main thread after it ran, or when
// the loop drops it.
void post_to_main(std::function<void()> work);

} // namespace tarnwell
