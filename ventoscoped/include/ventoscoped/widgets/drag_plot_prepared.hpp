// The GUI's own line plot: the plot items, the plot builder and its painter, over the value space and
// screen mapping of plot_geometry.hpp. The fan-curve editor shows a DragPlot; the Monitoring page paints a
// PreparedDragPlot of its own.
#pragma once

#include "ventoscoped/widgets/plot_geometry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <imgui.h>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ventoscoped::widgets {

// ---------------------------------------------------------------------------------------------------------
// ImGui 1.86 as the plot sees it.
//
// Colours are ImGui's ImU32: 8-bit sRGB channels with straight alpha, because ImGui's back ends blend with
// SRC_ALPHA / ONE_MINUS_SRC_ALPHA. A colour given in linear light is turned into one by sRGB-encoding its
// red, green and blue and scaling its alpha to 0-255; a colour given premultiplied is first divided by its
// alpha. An additive colour (alpha 0 with visible channels) cannot be blended that way: it becomes white at
// the alpha of its brightness, which looks the same over the dark backgrounds it is meant for.
//
// "Dark visuals" are the styles with a dark window background (ImGui's Dark and Classic), "light visuals"
// the others. The body text style is the current font at its current size.
//
// A response is an InvisibleButton of the exact size at the cursor: hovered, clicked with the primary button,
// held with the primary button after a press on it ("dragged"), and the pointer position while hovered.
// Items that a later item overlaps (a plot under its legend) need SetItemAllowOverlap() right after their
// allocation, or ImGui keeps the hover for the first one.
//
// Per-identity memory (what a shown plot keeps between frames) is a table per ImGui context, keyed by the
// ImGui id of the plot's id source within the current id stack; it goes when the context is destroyed.
// The extreme background colour is extreme_bg_color() below, the background stroke of non-interactive
// widgets is Border at width 1. A zoom gesture is the mouse wheel with Ctrl held (a factor of e^(wheel / 4)),
// a scroll is the wheel without it (50 points per wheel step).
// ---------------------------------------------------------------------------------------------------------

[[nodiscard]] constexpr ImU32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return IM_COL32(r, g, b, 255);
}

// A straight-alpha colour in linear light, components 0..1 (clamped), as an 8-bit sRGB colour.
[[nodiscard]] ImU32 color_from_linear(float r, float g, float b, float a);

// Hue, saturation and value in linear light (hue wrapped into [0, 1)), as an 8-bit sRGB colour.
[[nodiscard]] ImU32 color_from_hsva(float h, float s, float v, float a);

// The colour of the plot's k-th automatically coloured item: hues 0.618034 apart, saturation 0.85, value 0.5.
[[nodiscard]] ImU32 auto_color(unsigned index);

// Whether the current style has a dark window background.
[[nodiscard]] bool dark_visuals();

// The background that sets content off most: with dark visuals the darkest of the style's window, popup,
// menu-bar and title-bar backgrounds, with light visuals the lightest, made opaque. A style edited on the
// Settings page gets one that fits it; ImGui's dark style gives rgb(10, 10, 10), its light style white.
[[nodiscard]] ImU32 extreme_bg_color();

struct Response {
    ScreenRect rect;
    bool hovered = false;
    std::optional<ImVec2> hover_pos;
    bool clicked = false;
    bool dragged = false;
};

// Allocates exactly `size` at the cursor, sensing clicks and drags of the primary button. A size without
// area allocates the space but senses nothing (ImGui refuses buttons without area).
[[nodiscard]] Response allocate_exact_size(const char* id, ImVec2 size);

// The responses of two areas taken together: the bounding rectangle, hovered, clicked or dragged if either
// is.
[[nodiscard]] Response union_of(const Response& a, const Response& b);

// ---------------------------------------------------------------------------------------------------------
// Shapes: what the items produce; the painter hands them to the window's draw list in one step.
// ---------------------------------------------------------------------------------------------------------

struct Stroke {
    float width = 0.0f;
    ImU32 color = 0;
};

struct CircleShape {
    ImVec2 center;
    float radius = 0.0f;
    ImU32 fill = 0;
};

struct SegmentShape {
    ImVec2 from;
    ImVec2 to;
    Stroke stroke;
};

// An open polyline.
struct PathShape {
    std::vector<ImVec2> points;
    Stroke stroke;
};

struct MeshVertex {
    ImVec2 pos;
    ImU32 color = 0;
};

// Triangles over the font atlas' white pixel.
struct MeshShape {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
};

// One text in the body text style, `top_left` being the top-left corner of its layout.
struct TextShape {
    ImVec2 top_left;
    std::string text;
    ImU32 color = 0;
};

using Shape = std::variant<CircleShape, SegmentShape, PathShape, MeshShape, TextShape>;
using Shapes = std::vector<Shape>;

// Paints the shapes in order onto `draw_list`, clipped to `clip` intersected with its current clip rectangle.
void paint_shapes(ImDrawList& draw_list, const Shapes& shapes, ScreenRect clip);

// ---------------------------------------------------------------------------------------------------------
// Items.
// ---------------------------------------------------------------------------------------------------------

namespace line_style {
struct Solid {};
struct Dotted {
    float spacing = 0.0f; // pixels between dots
};
struct Dashed {
    float length = 0.0f; // pixels per dash; the gaps are 0.618034 of it
};
} // namespace line_style

using LineStyle = std::variant<line_style::Solid, line_style::Dotted, line_style::Dashed>;

// A function sampled over an x range (both ends included) when the plot's range is known.
struct ValueGenerator {
    std::function<double(double)> function;
    double start = 0.0;
    double end = 0.0;
    std::size_t points = 0;
};

struct PlotValues {
    std::vector<PlotValue> values;
    std::optional<ValueGenerator> generator;

    [[nodiscard]] bool empty() const { return values.empty() && !generator; }
};

// Draws a line through screen points: a dot for a single point, else the style's stroke; a solid line puts
// a dark-blue marker under every point. Highlighting thickens it.
void draw_styled_line(const LineStyle& style, std::vector<ImVec2> points, Stroke stroke, bool highlight,
                      Shapes& shapes);

// The interface of the boxed items of a plot.
class PlotItem {
  public:
    virtual ~PlotItem() = default;

    virtual void append_shapes(const PlotTransform& transform, Shapes& shapes) const = 0;
    // Called once per frame, before painting, with the x range of the frame's bounds.
    virtual void prepare_for_range(double start, double end) = 0;
    [[nodiscard]] virtual std::string_view name() const = 0;
    [[nodiscard]] virtual ImU32 color() const = 0;
    virtual void set_highlight() = 0;
    [[nodiscard]] virtual bool is_highlighted() const = 0;
    // The item's points for the hover search; none for items that are never a hover target.
    [[nodiscard]] virtual const PlotValues* plot_values() const = 0;
    // The item's share of the automatic bounds.
    [[nodiscard]] virtual PlotBounds bounds() const = 0;
};

// The draggable line: a list of points, optionally filled down (or up) to a reference height.
struct DragLine {
    PlotValues values;
    std::string name;
    Stroke stroke;
    // The value-space y the area under the line is filled to.
    std::optional<float> fill;
    LineStyle style = line_style::Solid{};
    bool highlight = false;

    void append_shapes(const PlotTransform& transform, Shapes& shapes) const;
    // Samples the generator, if any, over its range within [start, end]; the generator is gone afterwards.
    void prepare_for_range(double start, double end);
    // The box of the values, NaN components left out; empty for a line without values.
    [[nodiscard]] PlotBounds bounds() const;
};

// What the line items share: a name for the legend, a stroke, the highlight, and setters that return the
// item itself (Self) so that they chain. A new one has stroke width 1, a transparent colour, no name and
// no highlight.
template <class Self> class LineItem : public PlotItem {
  public:
    Self& name(std::string text) {
        name_ = std::move(text);
        return static_cast<Self&>(*this);
    }
    Self& stroke(Stroke stroke) {
        stroke_ = stroke;
        return static_cast<Self&>(*this);
    }
    Self& color(ImU32 color) {
        stroke_.color = color;
        return static_cast<Self&>(*this);
    }

    [[nodiscard]] const Stroke& stroke() const { return stroke_; }

    void prepare_for_range(double, double) override {}
    [[nodiscard]] std::string_view name() const override { return name_; }
    [[nodiscard]] ImU32 color() const override { return stroke_.color; }
    void set_highlight() override { highlight_ = true; }
    [[nodiscard]] bool is_highlighted() const override { return highlight_; }

  protected:
    std::string name_;
    Stroke stroke_{1.0f, 0};
    bool highlight_ = false;
};

// A reference line across the plot at one value, never a hover target; its style is Solid when new.
template <class Self> class ReferenceLine : public LineItem<Self> {
  public:
    Self& style(LineStyle style) {
        style_ = style;
        return static_cast<Self&>(*this);
    }

    [[nodiscard]] const LineStyle& style() const { return style_; }

    [[nodiscard]] const PlotValues* plot_values() const override { return nullptr; }

  protected:
    explicit ReferenceLine(double at) : at_(at) {}

    double at_;
    LineStyle style_ = line_style::Solid{};
};

// A horizontal reference line across the plot.
class HLine final : public ReferenceLine<HLine> {
  public:
    explicit HLine(double y) : ReferenceLine(y) {}

    [[nodiscard]] double y() const { return at_; }

    void append_shapes(const PlotTransform& transform, Shapes& shapes) const override;
    // Only the y range: min (+inf, y), max (-inf, y).
    [[nodiscard]] PlotBounds bounds() const override;
};

// A vertical reference line across the plot.
class VLine final : public ReferenceLine<VLine> {
  public:
    explicit VLine(double x) : ReferenceLine(x) {}

    [[nodiscard]] double x() const { return at_; }

    void append_shapes(const PlotTransform& transform, Shapes& shapes) const override;
    // Only the x range: min (x, +inf), max (x, -inf).
    [[nodiscard]] PlotBounds bounds() const override;
};

// A plain line through points, without markers: the kind of line a plot shows that is not for dragging.
// Its points are hover targets.
class PlotLine final : public LineItem<PlotLine> {
  public:
    explicit PlotLine(std::vector<PlotValue> values) { values_.values = std::move(values); }

    // A single point is a dot of the stroke's width; more points are one open polyline.
    void append_shapes(const PlotTransform& transform, Shapes& shapes) const override;
    [[nodiscard]] const PlotValues* plot_values() const override { return &values_; }
    // The box of the points, NaN components left out.
    [[nodiscard]] PlotBounds bounds() const override;

  private:
    PlotValues values_;
};

using PlotItems = std::vector<std::unique_ptr<PlotItem>>;

// ---------------------------------------------------------------------------------------------------------
// The plot, built anew every frame, and the plot ready for painting.
// ---------------------------------------------------------------------------------------------------------

// What a shown plot reports to its drag callback.
namespace point_drag {
// A point was picked: its index within its own drag line.
struct Select {
    std::size_t index = 0;
};
// The picked point should move by this much, in value units (x, then y).
struct Move {
    float dx = 0.0f;
    float dy = 0.0f;
};
} // namespace point_drag

using PointDrag = std::variant<point_drag::Select, point_drag::Move>;

// What a plot keeps from one frame to the next, per ImGui id, for as long as the ImGui context lives.
struct DragPlotMemory {
    PlotBounds bounds = PlotBounds::empty();
    // Recompute the bounds from the content on every frame.
    bool auto_bounds = false;
    std::optional<std::string> hovered_entry;
    std::set<std::string> hidden_items;
    PlotBounds min_auto_bounds = PlotBounds::empty();
};

// The memory kept under `id` in the current ImGui context; none before the first store.
[[nodiscard]] std::optional<DragPlotMemory> load_plot_memory(ImGuiID id);
void store_plot_memory(ImGuiID id, DragPlotMemory memory);

// `start` merged with the share of every item and drag line, then each axis widened on both sides by its
// margin fraction of the extent (a NaN extent counts as 0).
[[nodiscard]] PlotBounds content_bounds(const PlotItems& items, std::span<const DragLine> lines,
                                        PlotBounds start, std::array<float, 2> margin);

// The plot's background with its border, in the current window.
void paint_plot_frame(const ScreenRect& rect);

// The legend's state from the memory: the items it switched off are dropped, and those whose row is under
// the pointer are highlighted and moved last, so that they are painted over the others.
void apply_legend_state(const DragPlotMemory& memory, PlotItems& items);

class DragPlot {
  public:
    explicit DragPlot(std::string id_source);

    DragPlot& x_axis_name(std::string text);
    DragPlot& y_axis_name(std::string text);
    // Each also sets that component of the minimum size.
    DragPlot& width(float width);
    DragPlot& height(float height);
    DragPlot& margin_fraction(std::array<float, 2> fraction);
    DragPlot& data_aspect(float aspect);
    DragPlot& view_aspect(float aspect);
    DragPlot& zooming(bool on);
    DragPlot& point_dragging(bool on);
    DragPlot& min_auto_bounds(PlotBounds bounds);

    // A line without values is dropped.
    DragPlot& line(DragLine line);
    // The line takes the next automatic colour.
    DragPlot& hline(HLine line);
    DragPlot& vline(VLine line);

    [[nodiscard]] const std::string& id_source() const { return id_source_; }
    [[nodiscard]] const std::array<std::string, 2>& axis_names() const { return axis_names_; }
    [[nodiscard]] std::optional<float> width() const { return width_; }
    [[nodiscard]] std::optional<float> height() const { return height_; }
    [[nodiscard]] std::array<float, 2> min_size() const { return min_size_; }
    [[nodiscard]] std::array<float, 2> margin_fraction() const { return margin_fraction_; }
    [[nodiscard]] std::optional<float> data_aspect() const { return data_aspect_; }
    [[nodiscard]] std::optional<float> view_aspect() const { return view_aspect_; }
    [[nodiscard]] bool zooming() const { return zooming_; }
    [[nodiscard]] bool point_dragging() const { return point_dragging_; }
    [[nodiscard]] const PlotBounds& min_auto_bounds() const { return min_auto_bounds_; }

    [[nodiscard]] PlotItems& items() { return items_; }
    [[nodiscard]] const PlotItems& items() const { return items_; }
    [[nodiscard]] std::vector<DragLine>& drag_lines() { return drag_lines_; }
    [[nodiscard]] const std::vector<DragLine>& drag_lines() const { return drag_lines_; }
    // Moves the axis names out, for the prepared plot.
    [[nodiscard]] std::array<std::string, 2> take_axis_names() { return std::move(axis_names_); }

    // Shows the plot at the cursor for one frame: picks the point nearest to a press (within 16 points) and
    // reports drags of it to `on_drag`, first at most one Select, then at most one Move. Returns the plot
    // area's response.
    [[nodiscard]] Response show(const std::function<void(const PointDrag&)>& on_drag) &&;

  private:
    std::string id_source_;
    PlotItems items_;
    unsigned next_auto_color_ = 0;
    std::vector<DragLine> drag_lines_;
    std::array<std::string, 2> axis_names_{"x", "y"};
    std::optional<float> width_;
    std::optional<float> height_;
    std::array<float, 2> min_size_{64.0f, 64.0f};
    std::array<float, 2> margin_fraction_{0.05f, 0.05f};
    std::optional<float> data_aspect_;
    std::optional<float> view_aspect_;
    bool zooming_ = true;
    bool point_dragging_ = true;
    PlotBounds min_auto_bounds_ = PlotBounds::empty();
};

struct PreparedDragPlot {
    PlotItems items;
    std::vector<DragLine> drag_lines;
    // The bounds must be valid.
    PlotTransform transform;
    std::array<std::string, 2> axis_names{"x", "y"};
    // The vertical ruler and the x line of the hover read-out.
    bool show_x = true;
    // The horizontal ruler and the y line of the hover read-out.
    bool show_y = true;
    // The grid of each axis, x then y.
    std::array<bool, 2> show_axes{true, true};

    // Paints grid, items, drag lines and, while `response` has a hover position, the hover read-out onto the
    // current window, clipped to the transform's frame. Consumes the plot.
    void ui(const Response& response) &&;
};

} // namespace ventoscoped::widgets
