#include "ventoscoped/widgets/change_fan_settings.hpp"

#include "ventocore/helper_client.hpp"
#include "ventocore/log.hpp"
#include "ventocore/overloaded.hpp"
#include "ventoscoped/widgets/layout.hpp"
#include "ventoscoped/widgets/reload_section.hpp"

#include <cmath>
#include <imgui.h>
#include <string>
#include <utility>

namespace ventoscoped::widgets {

namespace {

namespace cmd = ventocore::helper_cmd;
using ventocore::Overloaded;

constexpr std::string_view SAVE_TARGET = "ventoscoped::widgets::change_fan_settings";
constexpr float kPlotHeight = 600.0f;

// Raised to at least `lower`, then lowered to at most `upper`, so the upper limit wins when they cross.
// A NaN value takes the limit; a NaN limit lets the value through.
double between(double value, double lower, double upper) {
    return std::fmin(std::fmax(value, lower), upper);
}

// `value` moved by `delta` between the limits; a move that would end on no finite number (limits of a
// hand-edited curve, say) leaves it where it is, since the daemon cannot drive a fan by such a curve.
void move_between(double& value, float delta, double lower, double upper) {
    const double moved = between(value + static_cast<double>(delta), lower, upper);
    if (std::isfinite(moved)) {
        value = moved;
    }
}

} // namespace

void ChangeFanSettings::ui(const ScreenRect& available, ConfigSave& config_save,
                           std::vector<FanService>& services) {
    // The lock is held for the copy only, never while drawing.
    std::vector<PlotValue> values;
    {
        const auto locked = config->lock();
        const auto matrix = locked->speed_matrix();
        values.reserve(matrix.size());
        for (const ventocore_config::MatrixPoint& point : matrix) {
            values.push_back({point.speed, point.temp});
        }
    }

    DragPlot plot("change fan settings");
    plot.width(0.5f * available.width())
        .height(kPlotHeight)
        .margin_fraction({0.05f, 0.05f})
        .zooming(false)
        .point_dragging(true)
        .min_auto_bounds(PlotBounds::empty());
    DragLine curve;
    curve.values.values = std::move(values);
    curve.stroke = {1.0f, rgb(0, 0, 255)};
    plot.line(std::move(curve));
    plot.y_axis_name("Temperature").x_axis_name("Speed");
    plot.hline(HLine(100.0)).vline(VLine(100.0));
    (void)std::move(plot).show([this](const PointDrag& drag) { drag_point(drag); });

    separator();
    config_save.ui();
    (void)ReloadSection::ui(services);
}

void ConfigSave::ui(SharedConfig handle) {
    if (ImGui::Button("Save")) {
        state = ChangeState::InProgress{};
        // Held until the reply is read, so the helper writes exactly the curve that was serialised.
        auto locked = handle->lock();
        auto text = ventocore_config::write_config_toml(*locked);
        // Every way the file was not written ends in a failure, so that nothing looks saved that is not.
        if (!text) {
            const std::string error = ventocore_config::debug(text.error());
            ventocore::log::error(SAVE_TARGET, "Config file serialization failed. {}", error);
            state = ChangeState::Failure{error};
        } else {
            auto reply =
                cmd::send_helper_command(cmd::Command::SaveFanConfig{locked->path(), std::move(*text)});
            if (!reply) {
                const std::string error = ventocore::debug(reply.error());
                state = ChangeState::Failure{error};
                ventocore::log::error(SAVE_TARGET, "Failed to save config. {}", error);
            } else if (reply->is<cmd::Response::ConfigFileSaved>()) {
                state = ChangeState::Done{};
            } else if (const auto* failed = std::get_if<cmd::Response::ConfigFileSaveFailed>(&reply->value)) {
                state = ChangeState::Failure{failed->text};
            } else {
                // Whatever the helper did, it did not say that it saved.
                state = ChangeState::Failure{cmd::debug(*reply)};
            }
        }
    }
    state_label(save_label(state));
}

void ChangeFanSettings::drag_point(const PointDrag& drag) {
    std::visit(Overloaded{
                   [&](const point_drag::Select& select) { selected = select.index; },
                   [&](const point_drag::Move& move) {
                       if (!selected) {
                           return;
                       }
                       const std::size_t i = *selected;
                       const auto locked = config->lock();
                       std::vector<ventocore_config::MatrixPoint>& matrix = locked->speed_matrix_mut();
                       // Points removed in the table since the pick.
                       if (i >= matrix.size()) {
                           return;
                       }
                       const ventocore_config::MatrixPoint lower =
                           i > 0 ? matrix[i - 1] : ventocore_config::MatrixPoint{0.0, 0.0};
                       const ventocore_config::MatrixPoint upper =
                           i + 1 < matrix.size() ? matrix[i + 1]
                                                 : ventocore_config::MatrixPoint{100.0, 100.0};
                       ventocore_config::MatrixPoint& point = matrix[i];
                       move_between(point.temp, move.dy, lower.temp, upper.temp);
                       move_between(point.speed, move.dx, lower.speed, upper.speed);
                   },
               },
               drag);
}

} // namespace ventoscoped::widgets
