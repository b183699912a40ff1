// What the GUI state tests share: a stand-in helper on the real socket, log lines read back from standard
// error, and clicks on drawn texts.
#pragma once

#include "imgui_fixture.hpp"
#include "sandbox/fake_helper.hpp"
#include "sandbox/log_lines.hpp"
#include "sandbox/process.hpp"
#include "ventocore/log.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ventoscoped::testing {

using sandbox::FakeHelper;
using sandbox::request_line;

using LogLine = sandbox::LogLine;

// The log lines written during its life whose target starts with "ventoscoped".
class LogCapture {
  public:
    LogCapture() { ventocore::log::init("debug"); }

    [[nodiscard]] std::vector<LogLine> lines() {
        std::vector<LogLine> out = sandbox::parse_log_lines(capture_.finish());
        std::erase_if(out, [](const LogLine& line) { return !line.target.starts_with("ventoscoped"); });
        return out;
    }

  private:
    sandbox::StderrCapture capture_;
};

// The texts the last frame drew into every window (child windows included), a text that the fixture joined
// across a gap of two blanks or more (a label next to a button of the same colour) split again into its
// pieces.
inline std::vector<DrawnText> labels(const ImGuiFixture&) {
    std::vector<DrawnText> drawn;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
        for (DrawnText& t : ImGuiFixture::texts_of(*data->CmdLists[i])) {
            drawn.push_back(std::move(t));
        }
    }
    std::vector<DrawnText> out;
    for (const DrawnText& t : drawn) {
        std::size_t start = 0;
        while (start < t.text.size()) {
            const std::size_t gap = t.text.find("  ", start);
            const std::size_t end = gap == std::string::npos ? t.text.size() : gap;
            const std::string prefix = t.text.substr(0, start);
            out.push_back({t.text.substr(start, end - start),
                           {t.pos.x + ImGui::CalcTextSize(prefix.c_str()).x * t.scale, t.pos.y},
                           t.color,
                           t.scale});
            start = t.text.find_first_not_of(' ', end);
            if (start == std::string::npos) {
                break;
            }
        }
    }
    return out;
}

// The drawn labels equal to `text`, in drawing order.
inline std::vector<DrawnText> texts_equal(const ImGuiFixture& imgui, std::string_view text) {
    std::vector<DrawnText> out;
    for (DrawnText& t : labels(imgui)) {
        if (t.text == text) {
            out.push_back(std::move(t));
        }
    }
    return out;
}

inline std::vector<std::string> all_texts(const ImGuiFixture& imgui) {
    std::vector<std::string> out;
    for (const DrawnText& t : labels(imgui)) {
        out.push_back(t.text);
    }
    return out;
}

// A press of the primary button at `pos` in one frame and its release in the next, both built by `body`;
// the pointer then leaves.
template <class F> void click_at(ImGuiFixture& imgui, ImVec2 pos, F&& body) {
    imgui.pointer(pos, true);
    imgui.frame(body);
    imgui.pointer(pos, false);
    imgui.frame(body);
    imgui.pointer_away();
}

// Clicks the middle of the `nth` drawn text equal to `text` as the last frame drew it (a button's label lies
// in its middle). False when there is no such text.
template <class F>
[[nodiscard]] bool click_text(ImGuiFixture& imgui, std::string_view text, F&& body, std::size_t nth = 0) {
    const auto found = texts_equal(imgui, text);
    if (found.size() <= nth) {
        ADD_FAILURE() << "no text \"" << text << "\" (#" << nth << ") drawn";
        return false;
    }
    const float height = ImGui::GetFontSize() * found[nth].scale;
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x * found[nth].scale;
    click_at(imgui, {found[nth].pos.x + width * 0.5f, found[nth].pos.y + height * 0.5f}, body);
    return true;
}

} // namespace ventoscoped::testing
