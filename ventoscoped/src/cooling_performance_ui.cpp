#include "ventoscoped/app.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"
#include "ventoscoped/widgets/layout.hpp"
#include "ventoscoped/widgets/legend_widget.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace ventoscoped {

namespace {

using widgets::PlotBounds;
using widgets::PlotTransform;
using widgets::rgb;

constexpr float kPlotHeight = 600.0f;
constexpr float kMargin = 0.05f;

// A reference level drawn across the whole plot: one plain stroke, no markers, never a hover target (it
// marks a level, it holds no samples), and only its height counts for the view.
class LevelLine final : public widgets::LineItem<LevelLine> {
  public:
    LevelLine(double y, std::string text, ImU32 line_color) : y_(y) {
        name(std::move(text)).color(line_color);
    }

    void append_shapes(const PlotTransform& transform, widgets::Shapes& shapes) const override {
        const PlotBounds& bounds = transform.bounds;
        const float width = highlight_ ? 2.0f * stroke_.width : stroke_.width;
        shapes.emplace_back(widgets::SegmentShape{transform.to_screen({bounds.min[0], y_}),
                                                  transform.to_screen({bounds.max[0], y_}),
                                                  widgets::Stroke{width, stroke_.color}});
    }
    [[nodiscard]] const widgets::PlotValues* plot_values() const override { return nullptr; }
    [[nodiscard]] PlotBounds bounds() const override {
        return PlotBounds{{std::numeric_limits<double>::infinity(), y_},
                          {-std::numeric_limits<double>::infinity(), y_}};
    }

  private:
    double y_;
};

// The view of every frame: all the items, widened on each side by 0.05 of each extent; -1 to 1 on both axes
// when that has no width or no height.
PlotBounds view_of(const widgets::PlotItems& items) {
    const PlotBounds bounds = widgets::content_bounds(items, {}, PlotBounds::empty(), {kMargin, kMargin});
    return bounds.is_valid() ? bounds : PlotBounds{{-1.0, -1.0}, {1.0, 1.0}};
}

void temperature_plot(const RingBuffer<double>& samples) {
    widgets::PlotItems items;
    if (!samples.empty()) {
        std::vector<widgets::PlotValue> points;
        points.reserve(samples.size());
        for (std::size_t k = 0; k < samples.size(); ++k) {
            points.push_back({static_cast<double>(k), samples[k]});
        }
        auto line = std::make_unique<widgets::PlotLine>(std::move(points));
        line->color(rgb(0, 0, 255));
        items.push_back(std::move(line));
    }
    items.push_back(std::make_unique<LevelLine>(0.0, "", rgb(188, 77, 77)));
    items.push_back(std::make_unique<LevelLine>(45.0, "Optimal", rgb(173, 216, 230)));
    items.push_back(std::make_unique<LevelLine>(80.0, "Overheating", rgb(139, 0, 0)));

    const ImGuiID id = ImGui::GetID("cooling performance");
    // Only the legend's state is kept: the view follows the data on every frame.
    widgets::DragPlotMemory memory = widgets::load_plot_memory(id).value_or(widgets::DragPlotMemory{});

    const widgets::Response response =
        widgets::allocate_exact_size("cooling performance", {ImGui::GetContentRegionAvail().x, kPlotHeight});
    // The legend drawn over the plot gets hovers and clicks too.
    ImGui::SetItemAllowOverlap();
    const widgets::ScreenRect& rect = response.rect;
    widgets::paint_plot_frame(rect);

    std::optional<widgets::LegendWidget> legend =
        widgets::LegendWidget::try_new(rect, widgets::Legend{}, items, memory.hidden_items);
    widgets::apply_legend_state(memory, items);

    const PlotBounds view = view_of(items);
    widgets::PreparedDragPlot prepared{std::move(items), {}, PlotTransform{view, rect, false, false}};
    std::move(prepared).ui(response);

    widgets::show_legend(legend, memory);
    widgets::store_plot_memory(id, std::move(memory));
}

} // namespace

void CoolingPerformance::ui(const std::vector<FanService>& services) const {
    const double current = samples.empty() ? 0.0 : samples.back();

    ImGui::TextUnformatted("Temperature");
    temperature_plot(samples);

    // Fixed notation rounds exact halves to the even number: 44.5 shows 44.
    widgets::row_label("Current temperature");
    ImGui::SameLine();
    widgets::row_label(fmt::format("{:.0f}°C", current));

    ImGui::TextUnformatted("Working services");
    if (services.empty()) {
        ImGui::TextUnformatted("  There's no working services");
    }
    for (const FanService& service : services) {
        ImGui::TextUnformatted(fmt::format("  {}", service.pid.value).c_str());
    }
}

} // namespace ventoscoped
