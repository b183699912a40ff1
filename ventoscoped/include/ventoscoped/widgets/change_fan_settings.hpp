// The fan-curve drag editor: the left column of the Config page with the curve plot, the Save row and the
// Reload section. The Save row asks the privileged helper and waits for its reply within the frame of the
// click.
#pragma once

#include "ventoscoped/shared.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace ventoscoped::widgets {

struct ConfigSave {
    // The configuration the editor edits.
    SharedConfig config;
    ChangeState state;

    // The "Save" button and the outcome of the last save. A click sends the configuration behind `handle`
    // as TOML to the helper, holding its lock until the reply.
    void ui(SharedConfig handle);
    // The same for `config`.
    void ui() { ui(config); }
};

struct ChangeFanSettings {
    SharedConfig config;
    // The point that drag moves apply to; set by a pick and never cleared.
    std::optional<std::size_t> selected;

    // Draws the plot of the curve, a separator, the Save row and the Reload section. `available` is the
    // rectangle of the whole Config page.
    void ui(const ScreenRect& available, ConfigSave& config_save, std::vector<FanService>& services);

    // The plot's drag callback: a Select picks a point, a Move shifts the picked one between its neighbours.
    void drag_point(const PointDrag& drag);
};

} // namespace ventoscoped::widgets
