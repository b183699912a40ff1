// The curve-point table: the right column of the Config page, one block of sliders and buttons per point.
#pragma once

#include "ventoscoped/shared.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

namespace ventoscoped::widgets {

struct ConfigFile {
    SharedConfig config;

    // Draws one block per curve point and writes the edits to the shared curve, each under a short lock of
    // its own; then reserves the rest of the area as one region that senses clicks and returns its response.
    // Points added or removed show from the next frame on.
    Response ui();
};

} // namespace ventoscoped::widgets
