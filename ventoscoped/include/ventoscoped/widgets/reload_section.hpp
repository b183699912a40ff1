// The Reload section below the fan-curve plot: it asks the privileged helper and waits for its reply
// within the frame of the click.
#pragma once

#include "ventoscoped/shared.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include <vector>

namespace ventoscoped::widgets {

struct ReloadSection {
    // "Reload config for service", then per daemon its pid, a "Reload" button and the outcome; then the rest
    // of the area as one region that senses clicks, whose response it returns.
    static Response ui(std::vector<FanService>& services);
};

} // namespace ventoscoped::widgets
