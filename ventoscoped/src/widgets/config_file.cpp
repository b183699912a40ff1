#include "ventoscoped/widgets/config_file.hpp"

#include "ventoscoped/widgets/layout.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <imgui.h>
#include <vector>

namespace ventoscoped::widgets {

namespace {

using ventocore_config::MatrixPoint;

constexpr MatrixPoint LOWEST{0.0, 0.0};
constexpr MatrixPoint HIGHEST{100.0, 100.0};

// ImGui aborts on slider ends that are NaN or beyond half the double range; a hand-edited file can hold
// such points, and then the corner value stands in for the end.
double slider_end(double end, double corner) {
    if (std::isnan(end)) {
        return corner;
    }
    return std::clamp(end, -DBL_MAX / 2.0, DBL_MAX / 2.0);
}

// A slider over the range from `from` to `to`; a typed value is clamped into it as well. True when the user
// changed the value.
bool slider(const char* id, double& value, double from, double to) {
    from = slider_end(from, 0.0);
    to = slider_end(to, 100.0);
    if (!ImGui::SliderScalar(id, ImGuiDataType_Double, &value, &from, &to, "%.1f",
                             ImGuiSliderFlags_AlwaysClamp)) {
        return false;
    }
    // Rounding to the shown decimals can step past an end, which would put the point beyond its neighbour.
    value = std::clamp(value, std::min(from, to), std::max(from, to));
    return true;
}

template <class F> void edit_live(const SharedConfig& config, F&& edit) {
    auto locked = config->lock();
    edit(locked->speed_matrix_mut());
}

} // namespace

Response ConfigFile::ui() {
    std::vector<MatrixPoint> points;
    {
        auto locked = config->lock();
        const auto live = locked->speed_matrix();
        points.assign(live.begin(), live.end());
    }

    MatrixPoint previous = LOWEST;
    for (std::size_t i = 0; i < points.size(); ++i) {
        MatrixPoint point = points[i];
        const bool last = i + 1 == points.size();
        const MatrixPoint lower = (i == 0 || point == LOWEST) ? LOWEST : previous;
        const MatrixPoint upper = (last || point == HIGHEST) ? HIGHEST : points[i + 1];

        ImGui::PushID(static_cast<int>(i));
        ImGui::TextUnformatted("Temperature");
        if (slider("##temp", point.temp, lower.temp, upper.temp)) {
            edit_live(config, [&](std::vector<MatrixPoint>& live) {
                if (i < live.size()) {
                    live[i].temp = point.temp;
                }
            });
        }
        ImGui::TextUnformatted("Speed");
        if (slider("##speed", point.speed, lower.speed, upper.speed)) {
            edit_live(config, [&](std::vector<MatrixPoint>& live) {
                if (i < live.size()) {
                    live[i].speed = point.speed;
                }
            });
        }

        if (!last) {
            if (ImGui::Button("Add in middle")) {
                const MatrixPoint& next = points[i + 1];
                const MatrixPoint middle{point.temp + (next.temp - point.temp) * 0.5,
                                         point.speed + (next.speed - point.speed) * 0.5};
                edit_live(config, [&](std::vector<MatrixPoint>& live) {
                    if (live.size() >= i + 1) {
                        live.insert(live.begin() + static_cast<std::ptrdiff_t>(i + 1), middle);
                    }
                });
            }
            ImGui::SameLine();
        } else if (point != HIGHEST) {
            if (ImGui::Button("Add")) {
                edit_live(config, [](std::vector<MatrixPoint>& live) { live.push_back(HIGHEST); });
            }
            ImGui::SameLine();
        }
        if (ImGui::Button("Remove")) {
            edit_live(config, [&](std::vector<MatrixPoint>& live) {
                if (i < live.size()) {
                    live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
                }
            });
        }
        ImGui::PopID();
        separator();

        previous = point;
    }
    return allocate_exact_size("##config-file-rest", ImGui::GetContentRegionAvail());
}

} // namespace ventoscoped::widgets
