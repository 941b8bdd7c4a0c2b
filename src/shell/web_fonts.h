// The web view's font configuration (see font_aliases.h), found on a thread
// while GTK starts and handed to the web processes, which read the
// environment, before WebKit starts them.
#pragma once

#include "result.h"

#include <future>
#include <string>

namespace tarnwell {

class WebFonts {
public:
    // Starts looking up the system's fonts and writing the file.
    static WebFonts start();

    // Waits for the file and points FONTCONFIG_FILE at it; on the main thread,
    // before the web view exists. A failure leaves the system's configuration
    // in place, which costs only time.
    void apply();

private:
    explicit WebFonts(std::future<Result<std::string>> path) : m_path(std::move(path)) {}

    std::future<Result<std::string>> m_path;
};

} // namespace tarnwell
