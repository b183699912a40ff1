// Dear ImGui without a window or a GPU: a context with a built font atlas, pointer input set by the test, and
// one full-screen window per frame whose draw list the test reads back as shapes and texts.
#pragma once

#include "ventocore/text.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <gtest/gtest.h>
#include <imgui.h>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace ventoscoped::testing {

// Vertices of the draw list that hang together through triangles: one circle, one quad of a line segment,
// one glyph or one mesh (anti-aliasing is off, so shapes carry no fringe).
struct Primitive {
    std::vector<ImDrawVert> vertices;
    ImVec4 clip_rect;
    bool textured = false; // a glyph, not a plain shape

    [[nodiscard]] ImU32 color() const { return vertices.front().col; }
    [[nodiscard]] ImVec2 min() const {
        ImVec2 m{FLT_MAX, FLT_MAX};
        for (const ImDrawVert& v : vertices) {
            m = {std::min(m.x, v.pos.x), std::min(m.y, v.pos.y)};
        }
        return m;
    }
    [[nodiscard]] ImVec2 max() const {
        ImVec2 m{-FLT_MAX, -FLT_MAX};
        for (const ImDrawVert& v : vertices) {
            m = {std::max(m.x, v.pos.x), std::max(m.y, v.pos.y)};
        }
        return m;
    }
    [[nodiscard]] ImVec2 center() const { return {(min().x + max().x) * 0.5f, (min().y + max().y) * 0.5f}; }
    // For a circle: the distance of its outline from its centre.
    [[nodiscard]] float radius() const {
        const ImVec2 c = center();
        float r = 0.0f;
        for (const ImDrawVert& v : vertices) {
            r = std::max(r, std::hypot(v.pos.x - c.x, v.pos.y - c.y));
        }
        return r;
    }
};

// A text as drawn: its visible characters with the blanks between them, lines joined by "\n". `pos` is the
// top-left of the first visible glyph's pen position (leading blanks draw nothing and are not seen).
struct DrawnText {
    std::string text;
    ImVec2 pos;
    ImU32 color = 0;
    // The window font scale it was drawn with (1.4 for a heading).
    float scale = 1.0f;
};

class ImGuiFixture {
  public:
    explicit ImGuiFixture(ImVec2 display_size = {1280.0f, 800.0f}) {
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = display_size;
        io.DeltaTime = 1.0f / 60.0f;
        // As the Vulkan back end does: large draw lists get vertex offsets.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGui::StyleColorsDark();
        ImGuiStyle& style = ImGui::GetStyle();
        style.AntiAliasedLines = false;
        style.AntiAliasedLinesUseTex = false;
        style.AntiAliasedFill = false;
        style.WindowBorderSize = 0.0f;
        pointer_away();
        // The test window exists from here on, so it can be hovered in the first frame of a test.
        frame([] {});
    }
    ~ImGuiFixture() { ImGui::DestroyContext(context_); }
    ImGuiFixture(const ImGuiFixture&) = delete;
    ImGuiFixture& operator=(const ImGuiFixture&) = delete;

    [[nodiscard]] ImGuiIO& io() { return ImGui::GetIO(); }

    // Input for the next frame.
    void pointer(ImVec2 pos, bool primary_down = false) {
        io().MousePos = pos;
        io().MouseDown[0] = primary_down;
    }
    void pointer_away() { pointer({-FLT_MAX, -FLT_MAX}); }

    // One frame: `body` runs inside a full-screen window without background, border or padding.
    template <class F> void frame(F&& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize(io().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
        ImGui::Begin("test", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        draw_list_ = ImGui::GetWindowDrawList();
        std::forward<F>(body)();
        ImGui::End();
        ImGui::Render();
    }

    // What the last frame drew into the test window.
    [[nodiscard]] const ImDrawList& draw_list() const { return *draw_list_; }

    [[nodiscard]] std::vector<Primitive> primitives() const { return primitives_of(draw_list()); }

    // What the last frame drew into `list`, for example a child window's list from ImGui::GetDrawData().
    [[nodiscard]] static std::vector<Primitive> primitives_of(const ImDrawList& list) {
        const auto count = static_cast<std::size_t>(list.VtxBuffer.Size);
        std::vector<std::size_t> parent(count);
        std::iota(parent.begin(), parent.end(), std::size_t{0});
        auto root = [&](std::size_t v) {
            while (parent[v] != v) {
                v = parent[v] = parent[parent[v]];
            }
            return v;
        };
        std::vector<ImVec4> clip(count, ImVec4{0, 0, 0, 0});
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
                std::size_t corner[3];
                for (unsigned k = 0; k < 3; ++k) {
                    corner[k] = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e + k)];
                    if (corner[k] >= count) {
                        ADD_FAILURE() << "index past the vertex buffer";
                        return {};
                    }
                    clip[corner[k]] = cmd.ClipRect;
                }
                parent[root(corner[1])] = root(corner[0]);
                parent[root(corner[2])] = root(corner[0]);
            }
        }
        const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
        std::vector<Primitive> out;
        std::vector<std::size_t> slot(count, SIZE_MAX);
        for (std::size_t v = 0; v < count; ++v) {
            const std::size_t r = root(v);
            if (slot[r] == SIZE_MAX) {
                slot[r] = out.size();
                out.push_back(Primitive{{}, clip[v], false});
            }
            const ImDrawVert& vertex = list.VtxBuffer[static_cast<int>(v)];
            out[slot[r]].vertices.push_back(vertex);
            if (vertex.uv.x != white.x || vertex.uv.y != white.y) {
                out[slot[r]].textured = true;
            }
        }
        return out;
    }

    // Every triangle of the draw list, its vertices in index order.
    [[nodiscard]] std::vector<std::array<ImDrawVert, 3>> triangles() const {
        const ImDrawList& list = draw_list();
        std::vector<std::array<ImDrawVert, 3>> out;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
                std::array<ImDrawVert, 3> triangle;
                for (unsigned k = 0; k < 3; ++k) {
                    const unsigned v =
                        cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e + k)];
                    triangle[k] = list.VtxBuffer[static_cast<int>(v)];
                }
                out.push_back(triangle);
            }
        }
        return out;
    }

    // The plain shapes (no glyphs) of one colour, in drawing order.
    [[nodiscard]] std::vector<Primitive> shapes_of(ImU32 color) const {
        std::vector<Primitive> out;
        for (Primitive& p : primitives()) {
            if (!p.textured && p.color() == color) {
                out.push_back(std::move(p));
            }
        }
        return out;
    }

    // The texts of the default font, in drawing order.
    [[nodiscard]] std::vector<DrawnText> texts() const { return texts_of(draw_list()); }

    [[nodiscard]] static std::vector<DrawnText> texts_of(const ImDrawList& list) {
        const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
        const float line_height = font.FontSize;
        const float blank = font.FindGlyph(' ')->AdvanceX;
        std::vector<DrawnText> out;
        float line_left = 0.0f;
        float line_top = 0.0f;
        float next_x = 0.0f;
        for (const Primitive& p : primitives_of(list)) {
            if (!p.textured || p.vertices.size() != 4) {
                continue;
            }
            const ImDrawVert& v0 = p.vertices[0];
            const ImFontGlyph* glyph = nullptr;
            for (const ImFontGlyph& g : font.Glyphs) {
                if (g.Visible && g.U0 == v0.uv.x && g.V0 == v0.uv.y) {
                    glyph = &g;
                    break;
                }
            }
            if (glyph == nullptr) {
                continue;
            }
            // Text drawn with a window font scale (headings) has its glyphs scaled alike.
            const float scale =
                glyph->X1 > glyph->X0 ? (p.vertices[2].pos.x - v0.pos.x) / (glyph->X1 - glyph->X0) : 1.0f;
            const float pen_x = v0.pos.x - glyph->X0 * scale;
            const float top = v0.pos.y - glyph->Y0 * scale;
            const auto blanks = std::lround((pen_x - next_x) / (blank * scale));
            const bool same_color = !out.empty() && out.back().color == v0.col;
            if (same_color && std::abs(top - line_top) < 0.5f && blanks >= 0 && blanks <= 3) {
                out.back().text.append(static_cast<std::size_t>(blanks), ' ');
            } else if (same_color && std::abs(top - (line_top + line_height * scale)) < 0.5f &&
                       std::abs(pen_x - line_left) < 0.5f) {
                out.back().text += '\n';
                line_top = top;
            } else {
                out.push_back(DrawnText{{}, {pen_x, top}, v0.col, scale});
                line_left = pen_x;
                line_top = top;
            }
            ventocore::append_utf8(out.back().text, glyph->Codepoint);
            next_x = pen_x + glyph->AdvanceX * scale;
        }
        return out;
    }

  private:
    [[nodiscard]] const ImGuiIO& io() const { return ImGui::GetIO(); }

    ImGuiContext* context_ = nullptr;
    ImDrawList* draw_list_ = nullptr;
};

} // namespace ventoscoped::testing
