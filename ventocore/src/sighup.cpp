#include "ventocore/sighup.hpp"

#include "ventocore/text.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ventocore {

extern "C" void on_sighup(int /*signal*/) {
    // Only a lock-free store: anything else is unsafe in a signal handler.
    RELOAD_CONFIG.store(true);
}

void listen_sighup() {
    struct sigaction action {};
    action.sa_handler = on_sighup;
    action.sa_flags = SA_NOCLDWAIT;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGHUP, &action, nullptr) != 0) {
        const std::string error = debug(IoError::last_os_error());
        std::fprintf(stderr, "Failed to mount action handler: %s\n", error.c_str());
        std::abort();
    }
}

} // namespace ventocore
