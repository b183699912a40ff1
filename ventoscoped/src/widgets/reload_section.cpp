/*
 * Lists the fan services with their PID, a reload button and the state of the last request. A
 * click sends the command and writes the outcome to the service's reload_state, which the label in
 * the same row then reads.
 */
#include "ventoscoped/widgets/reload_section.hpp"

#include "ventocore/helper_client.hpp"
#include "ventocore/log.hpp"
#include "ventoscoped/widgets/layout.hpp"

#include <cstddef>
#include <fmt/format.h>
#include <imgui.h>
#include <string>

namespace ventoscoped::widgets {

namespace {

namespace cmd = ventocore::helper_cmd;

constexpr std::string_view RELOAD_TARGET = "ventoscoped::widgets::reload_section";

} // namespace

Response ReloadSection::ui(std::vector<FanService>& services) {
    ImGui::BeginGroup();
    ImGui::TextUnformatted("Reload config for service");
    for (std::size_t row = 0; row < services.size(); ++row) {
        FanService& service = services[row];
        // The buttons share the label "Reload", so the row index keeps their IDs apart.
        ImGui::PushID(static_cast<int>(row));
        row_label(fmt::format("PID {}", service.pid.value));
        ImGui::SameLine();
        if (ImGui::Button("Reload")) {
            // The reply is evaluated before the label is drawn, so one of the two outcomes below
            // replaces this state within the same pass.
            service.reload_state = ChangeState::InProgress{};
            auto reply = cmd::send_helper_command(cmd::Command::ReloadConfig{service.pid});
            if (!reply) {
                const std::string error = ventocore::debug(reply.error());
                service.reload_state = ChangeState::Failure{error};
                ventocore::log::error(RELOAD_TARGET, "Failed to reload config. {}", error);
            } else {
                service.reload_state = ChangeState::Done{};
                ventocore::log::info(RELOAD_TARGET, "{}", cmd::debug(*reply));
            }
        }
        state_label(reload_label(service.reload_state));
        ImGui::PopID();
    }
    ImGui::EndGroup();
    // Claims the space left below the group, and its response becomes that of the section.
    return allocate_exact_size("##reload-section-rest", ImGui::GetContentRegionAvail());
}

} // namespace ventoscoped::widgets
