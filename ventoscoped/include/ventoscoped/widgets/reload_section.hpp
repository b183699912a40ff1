// The Save row and the Reload section below the fan-curve plot: both ask the privileged helper and wait
// for its reply within the frame of the click.
#pragma once

#include "ventoscoped/shared.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include <vector>

namespace ventoscoped::widgets {

struct ConfigSave {
    SharedConfig config;
    ChangeState state;

    // The "Save" button and the outcome of the last save. A click sends the configuration behind `handle`
    // (a handle to the one the editor edits) as TOML to the helper, holding its lock until the reply.
    void ui(SharedConfig handle);
};

struct ReloadSection {
    // "Reload config for service", then per daemon its pid, a "Reload" button and the outcome; then the rest
    // of the area as one region that senses clicks, whose response it returns.
    static Response ui(std::vector<FanService>& services);
};

} // namespace ventoscoped::widgets
