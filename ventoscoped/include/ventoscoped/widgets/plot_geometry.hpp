// The plot's value space, its mapping onto the screen and the arithmetic of its grid: plain numbers, no
// drawing.
#pragma once

#include <array>
#include <imgui.h>
#include <span>
#include <string>
#include <vector>

namespace ventoscoped::widgets {

struct ScreenRect {
    ImVec2 min{0.0f, 0.0f};
    ImVec2 max{0.0f, 0.0f};

    [[nodiscard]] float width() const { return max.x - min.x; }
    [[nodiscard]] float height() const { return max.y - min.y; }
};

struct PlotValue {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const PlotValue&) const = default;
};

// Index 0 is x, index 1 is y.
struct PlotBounds {
    std::array<double, 2> min;
    std::array<double, 2> max;

    // min +infinity and max -infinity on both axes: what merging starts from.
    [[nodiscard]] static PlotBounds empty();

    // All four components finite and a positive extent on both axes.
    [[nodiscard]] bool is_valid() const;
    [[nodiscard]] double width() const { return max[0] - min[0]; }
    [[nodiscard]] double height() const { return max[1] - min[1]; }

    // Per component the smaller min and the larger max; a NaN on either side gives way to the other value.
    void extend_with(const PlotValue& value);
    void merge(const PlotBounds& other);

    bool operator==(const PlotBounds&) const = default;
};

struct PlotTransform {
    PlotBounds bounds;
    ScreenRect frame;
    // Kept for the plot's view; the painter does not centre anything.
    bool x_centered = false;
    bool y_centered = false;

    // Larger values lie further right and further up.
    [[nodiscard]] ImVec2 to_screen(const PlotValue& value) const;
    [[nodiscard]] std::vector<ImVec2> to_screen(std::span<const PlotValue> values) const;
    [[nodiscard]] PlotValue to_value(ImVec2 pos) const;
    // x, then y; y is negative because screen y grows downwards.
    [[nodiscard]] std::array<double, 2> pixels_per_value() const;
    [[nodiscard]] std::array<double, 2> values_per_pixel() const;
};

// The distance between grid lines for an axis at `values_per_pixel`: the smallest power of ten that keeps
// lines at least 6 pixels apart. 0 or a non-finite result means no grid can be drawn.
[[nodiscard]] double grid_step(double values_per_pixel);

// The text of a grid line's label: the value rounded to 5 decimals in its shortest plain form.
[[nodiscard]] std::string grid_label(double value);

// The decimals the hover read-out shows for an axis at `values_per_pixel`: 0 to 6.
[[nodiscard]] int hover_decimals(double values_per_pixel);

// The squared distance between two screen points.
[[nodiscard]] float distance_sq(ImVec2 a, ImVec2 b);

} // namespace ventoscoped::widgets
