#include "terminal_signals.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tarnwell {

namespace {

sigset_t terminal_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

struct Watch {
    GSourceFunc on_signal;
    gpointer data;
};

} // namespace

void block_terminal_signals()
{
    auto set = terminal_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_terminal_signals(GSourceFunc on_signal, gpointer data)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : { SIGINT, SIGHUP }) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, signal);
        g_unix_signal_add(signal, on_signal, data);
    }
    int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        std::perror("signalfd");
        return;
    }
    // The descriptor and the watch live until the process ends, as the main loop does.
    static Watch watch;
    watch = { on_signal, data };
    g_unix_fd_add(fd, G_IO_IN,
        +[](int fd, GIOCondition, gpointer watch_data) -> gboolean {
            auto const& watch = *static_cast<Watch const*>(watch_data);
            signalfd_siginfo info;
            while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                watch.on_signal(watch.data);
            return G_SOURCE_CONTINUE;
        },
        &watch);
}

} // namespace tarnwell
