// The hangup signal as a reload flag.
#pragma once

#include <atomic>

namespace ventocore {

// Set by the hangup handler, polled and cleared by the daemon's loop.
inline std::atomic<bool> RELOAD_CONFIG{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Installs on_sighup for SIGHUP (SA_NOCLDWAIT only, empty mask, no SA_RESTART); aborts on failure.
void listen_sighup();
extern "C" void on_sighup(int signal);

} // namespace ventocore
