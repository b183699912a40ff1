// Value space, the screen mapping and the grid arithmetic of the plot.
#include "ventoscoped/widgets/plot_geometry.hpp"

#include "ventocore/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <limits>

namespace ventoscoped::widgets {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Weighting both ends, instead of adding a share of b - a, gives exactly a at t = 0 and exactly b
// at t = 1 for finite ends.
double lerp(double a, double b, double t) {
    return t * b + (1.0 - t) * a;
}

// Casting a double that is out of range or NaN to an integer is undefined, so those cases are
// settled before the cast.
std::int32_t saturating_i32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(INT32_MIN)) {
        return INT32_MIN;
    }
    if (value >= static_cast<double>(INT32_MAX)) {
        return INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
}

// Integer power by squaring: each product of powers of ten up to 1e22 is exact, so the grid steps are
// round numbers, and a negative power is rounded once, in the division.
double powi(double base, std::int32_t exponent) {
    // The exponent keeps its sign, as negating INT32_MIN would overflow; division rounds towards
    // zero, so the loop ends for negative values too. For 10 and -3: result 10, exponent -1, base
    // 100, then result 1000, exponent 0, and 1 / 1000 is returned.
    const bool reciprocal = exponent < 0;
    double result = 1.0;
    while (true) {
        if ((exponent & 1) != 0) {
            result *= base;
        }
        exponent /= 2;
        if (exponent == 0) {
            break;
        }
        base *= base;
    }
    return reciprocal ? 1.0 / result : result;
}

} // namespace

float distance_sq(ImVec2 a, ImVec2 b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// The inverted infinities are the neutral start for extend_with and merge: the first finite value
// replaces both ends. Until then is_valid is false.
PlotBounds PlotBounds::empty() {
    return PlotBounds{{kInf, kInf}, {-kInf, -kInf}};
}

bool PlotBounds::is_valid() const {
    for (int a = 0; a < 2; ++a) {
        if (!std::isfinite(min[a]) || !std::isfinite(max[a]) || !(max[a] - min[a] > 0.0)) {
            return false;
        }
    }
    return true;
}

void PlotBounds::extend_with(const PlotValue& value) {
    // fmin and fmax return the other argument when one is NaN, so a NaN coordinate leaves the
    // bounds unchanged.
    min[0] = std::fmin(min[0], value.x);
    max[0] = std::fmax(max[0], value.x);
    min[1] = std::fmin(min[1], value.y);
    max[1] = std::fmax(max[1], value.y);
}

void PlotBounds::merge(const PlotBounds& other) {
    for (int a = 0; a < 2; ++a) {
        min[a] = std::fmin(min[a], other.min[a]);
        max[a] = std::fmax(max[a], other.max[a]);
    }
}

// Screen y grows downwards, so the y ends are swapped. With values 0 to 10 on a frame from y 100
// to 300, the value 2.5 gives ty 0.25 and lands at 250. Values outside the bounds land outside the
// frame.
ImVec2 PlotTransform::to_screen(const PlotValue& value) const {
    const double tx = (value.x - bounds.min[0]) / (bounds.max[0] - bounds.min[0]);
    const double ty = (value.y - bounds.min[1]) / (bounds.max[1] - bounds.min[1]);
    return {static_cast<float>(lerp(frame.min.x, frame.max.x, tx)),
            static_cast<float>(lerp(frame.max.y, frame.min.y, ty))};
}

std::vector<ImVec2> PlotTransform::to_screen(std::span<const PlotValue> values) const {
    std::vector<ImVec2> points;
    points.reserve(values.size());
    for (const PlotValue& value : values) {
        points.push_back(to_screen(value));
    }
    return points;
}

PlotValue PlotTransform::to_value(ImVec2 pos) const {
    const double tx =
        (static_cast<double>(pos.x) - frame.min.x) / (static_cast<double>(frame.max.x) - frame.min.x);
    const double ty =
        (static_cast<double>(pos.y) - frame.max.y) / (static_cast<double>(frame.min.y) - frame.max.y);
    return {lerp(bounds.min[0], bounds.max[0], tx), lerp(bounds.min[1], bounds.max[1], ty)};
}

// The y factor is negative because of the flipped axis, which is why grid_step and hover_decimals
// take the absolute value.
std::array<double, 2> PlotTransform::pixels_per_value() const {
    return {static_cast<double>(frame.width()) / bounds.width(),
            -static_cast<double>(frame.height()) / bounds.height()};
}

std::array<double, 2> PlotTransform::values_per_pixel() const {
    const auto ppv = pixels_per_value();
    return {1.0 / ppv[0], 1.0 / ppv[1]};
}

double grid_step(double values_per_pixel) {
    // 6 pixels is the closest two grid lines come.
    const double smallest = std::abs(values_per_pixel) * 6.0;
    // Rounding the exponent up gives the next power of ten: 0.03 values per pixel make 0.18, the
    // exponent becomes 0 and the step 1, about 33 pixels.
    const double exponent = std::ceil(std::log(smallest) / 2.302585092994046);
    return powi(10.0, saturating_i32(exponent));
}

std::string grid_label(double value) {
    // Going through five decimals drops the rounding noise of multiplied steps:
    // 0.30000000000000004 becomes "0.30000" and is read back as 0.3.
    const std::string rounded = fmt::format("{:.5f}", value);
    double parsed = value;
    const auto [end, error] = std::from_chars(rounded.data(), rounded.data() + rounded.size(), parsed);
    if (error != std::errc{} || end != rounded.data() + rounded.size()) {
        parsed = value;
    }
    return ventocore::display_f64(parsed);
}

// Enough decimals to tell neighbouring pixels apart: 0.02 per pixel gives 1.7, rounded up to 2.
// Steps of 1 or more and NaN give 0, and 6 is the upper limit.
int hover_decimals(double values_per_pixel) {
    const double decimals = std::ceil(-std::log10(std::abs(values_per_pixel)));
    if (!(decimals > 0.0)) {
        return 0;
    }
    return decimals >= 6.0 ? 6 : static_cast<int>(decimals);
}

} // namespace ventoscoped::widgets
