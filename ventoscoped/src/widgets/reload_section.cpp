#include "ventoscoped/widgets/reload_section.hpp"

#include "ventocore/helper_client.hpp"
#include "ventocore/log.hpp"
#include "ventoscoped/widgets/layout.hpp"

#include <cstddef>
#include <fmt/format.h>
#include <imgui.h>
#include <string>
#include <utility>

namespace ventoscoped::widgets {

namespace {

namespace cmd = ventocore::helper_cmd;

// The Save row belongs to the fan-curve editor's module.
constexpr std::string_view SAVE_TARGET = "ventoscoped::widgets::change_fan_settings";
constexpr std::string_view RELOAD_TARGET = "ventoscoped::widgets::reload_section";

void state_label(const std::optional<StateLabel>& label) {
    if (label) {
        ImGui::SameLine();
        row_label(label->text, label->color);
    }
}

} // namespace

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

Response ReloadSection::ui(std::vector<FanService>& services) {
    ImGui::BeginGroup();
    ImGui::TextUnformatted("Reload config for service");
    for (std::size_t row = 0; row < services.size(); ++row) {
        FanService& service = services[row];
        ImGui::PushID(static_cast<int>(row));
        row_label(fmt::format("PID {}", service.pid.value));
        ImGui::SameLine();
        if (ImGui::Button("Reload")) {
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
    return allocate_exact_size("##reload-section-rest", ImGui::GetContentRegionAvail());
}

} // namespace ventoscoped::widgets
