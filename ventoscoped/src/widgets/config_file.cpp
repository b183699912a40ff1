#include "ventoscoped/widgets/config_file.hpp"

#include "ventoscoped/widgets/layout.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <imgui.h>
#include <imgui_internal.h>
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

constexpr const char* kValueFormat = "%.1f";

// The value's nearest multiple of 0.1, as the field beside the slider shows it.
double shown_value(double value) {
    return ImGui::RoundScalarWithFormatT<double, double>(kValueFormat, ImGuiDataType_Double, value);
}

// A slider over the range from `from` to `to` with the value beside it in a field that takes a click and
// typing (Enter ends it) or a drag, within the same range. Both together take the width one item would.
// True when the user changed the value.
bool slider(const char* id, double& value, double from, double to) {
    from = slider_end(from, 0.0);
    to = slider_end(to, 100.0);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::CalcItemWidth();
    const float field = std::min(width, ImGui::CalcTextSize("-000.00").x + style.FramePadding.x * 2.0f);
    const float track = std::max(1.0f, width - field - style.ItemInnerSpacing.x);

    const double before = value;
    ImGui::PushID(id);
    // The value is shown in the field only; typing goes there too.
    ImGui::SetNextItemWidth(track);
    bool changed = ImGui::SliderScalar("##slider", ImGuiDataType_Double, &value, &from, &to, "",
                                       ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput |
                                           ImGuiSliderFlags_NoRoundToFormat);
    if (changed) {
        value = shown_value(value);
    }

    ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
    ImGui::SetNextItemWidth(field);
    // A click without motion turns the field into a text field; the flag is the context's, so it is set for
    // this field alone.
    ImGuiIO& io = ImGui::GetIO();
    const bool click_types = io.ConfigDragClickToInputText;
    io.ConfigDragClickToInputText = true;
    // One point of drag moves the value as far as one point of the slider's track; an infinite speed would
    // make a drag without motion NaN.
    const float speed = static_cast<float>(std::min(std::abs(to - from) / track, double{FLT_MAX}));
    // The toolkit applies the whole typed text to the value that typing started from, anew on every
    // keystroke; that value is kept here, so that a text whose result is no finite number leaves it,
    // whatever was typed on the way. The toolkit's own clamp is off: it would turn an infinity into an end.
    const ImGuiID field_id = ImGui::GetID("##field");
    const ImGuiID typed_from_key = ImGui::GetID("##typed-from");
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const bool was_typing = ImGui::TempInputIsActive(field_id);
    const double untyped = value;
    changed |= ImGui::DragScalar("##field", ImGuiDataType_Double, &value, speed, &from, &to, kValueFormat);
    if (!was_typing && ImGui::TempInputIsActive(field_id)) {
        storage.SetVoidPtr(typed_from_key, std::bit_cast<void*>(untyped));
    }
    const double typed_from = was_typing ? std::bit_cast<double>(storage.GetVoidPtr(typed_from_key)) : before;
    io.ConfigDragClickToInputText = click_types;
    ImGui::PopID();
    if (!changed) {
        return false;
    }
    // 0 times an infinity, "nan" or an overflowing number: the daemon cannot drive a fan by such a curve.
    if (!std::isfinite(value)) {
        value = std::isfinite(typed_from) ? typed_from : before;
        return value != before;
    }
    // Rounding to the shown decimals can step past an end, which would put the point beyond its neighbour;
    // the field does not clamp at all when the ends meet or cross.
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
