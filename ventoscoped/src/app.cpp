/*
 * Turns the state of a save or reload into a label, records GPU temperatures and keeps the list of
 * fan daemons current. App::create() starts with no services, so the first tick() asks the helper
 * for pids at once, whatever the countdown says. refresh_task() drives everything afterwards: it
 * calls App::tick() under the app's lock, then sleeps for REFRESH_PERIOD. Each tick takes a
 * temperature sample if it can, but contacts the helper only when no service is known or the
 * countdown has run out.
 */
#include "ventoscoped/app.hpp"

#include "ventocore/card.hpp"
#include "ventocore/helper_client.hpp"
#include "ventocore/log.hpp"
#include "ventocore/utils.hpp"
#include "ventoscoped/widgets/drag_plot_prepared.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <thread>
#include <utility>

namespace ventoscoped {

namespace {

namespace cmd = ventocore::helper_cmd;

constexpr std::string_view TARGET = "ventoscoped::app";

constexpr ImU32 RED = widgets::rgb(255, 0, 0);

// The common tail of both label functions: a state that is not InProgress, Done or Failure gets no
// label.
std::optional<StateLabel> failure_label(const ChangeState& state) {
    if (const auto* failure = std::get_if<ChangeState::Failure>(&state.value)) {
        return StateLabel{fmt::format("Failure. {}", failure->text), RED};
    }
    return std::nullopt;
}

// Same daemons, whatever their order: the rows and their states stay.
bool same_pids(const std::vector<FanService>& services, const std::vector<cmd::Pid>& pids) {
    // Equal sizes make the one-way search enough, provided no pid occurs twice in a list.
    return pids.size() == services.size() && std::ranges::all_of(pids, [&](cmd::Pid pid) {
               return std::ranges::any_of(services, [&](const FanService& s) { return s.pid == pid; });
           });
}

} // namespace

std::optional<StateLabel> save_label(const ChangeState& state) {
    if (state.is<ChangeState::InProgress>()) {
        return StateLabel{"Saving...", std::nullopt};
    }
    if (state.is<ChangeState::Done>()) {
        return StateLabel{"Saved", widgets::rgb(0, 255, 0)};
    }
    return failure_label(state);
}

std::optional<StateLabel> reload_label(const ChangeState& state) {
    if (state.is<ChangeState::InProgress>()) {
        return StateLabel{"Reloading...", std::nullopt};
    }
    if (state.is<ChangeState::Done>()) {
        return StateLabel{"Reloaded", widgets::rgb(0, 100, 0)};
    }
    return failure_label(state);
}

std::vector<FanService> fan_services_from_pids(const std::vector<cmd::Pid>& pids) {
    std::vector<FanService> services;
    services.reserve(pids.size());
    for (const cmd::Pid pid : pids) {
        services.emplace_back(ChangeState::Idle{}, pid);
    }
    return services;
}

// Without a readable card 0 the reader stays empty and tick() records nothing.
CoolingPerformance CoolingPerformance::create(std::size_t max_samples, const SharedConfig& config) {
    CoolingPerformance performance{max_samples, RingBuffer<double>(max_samples), std::nullopt};
    if (auto hw_mon = ventocore::open_hw_mon(ventocore::Card(0))) {
        auto locked = config->lock();
        performance.reader = ventocore_config::FanHwMon::create(std::move(*hw_mon), *locked);
    }
    return performance;
}

// A failed or empty reading adds no sample, rather than a zero.
void CoolingPerformance::tick() {
    if (!reader) {
        return;
    }
    const auto reading = reader->gpu_temp_at(0);
    if (!reading || !reading->temp) {
        return;
    }
    samples.push_back(*reading->temp);
}

// The members are initialised in order, so `config` may be moved only in its last use.
App App::create(SharedConfig config) {
    return App{
        .services = fan_services_from_pids({}),
        .cooling_performance = CoolingPerformance::create(MAX_SAMPLES, config),
        .change_fan_settings = widgets::ChangeFanSettings{config, std::nullopt},
        .config_save = widgets::ConfigSave{std::move(config), ChangeState::Idle{}},
        .page = Page::Config,
        .reload_countdown = RELOAD_COUNTDOWN,
    };
}

void App::tick() {
    cooling_performance.tick();
    if (!services.empty() && reload_countdown > 0) {
        --reload_countdown;
        return;
    }
    // Reset before the request, so a failure also waits out the countdown while services are
    // known. With a countdown of 3, three ticks count down to 0 and the fourth asks.
    reload_countdown = RELOAD_COUNTDOWN;
    auto reply = cmd::send_helper_command(cmd::Command::FanServices{});
    if (!reply) {
        ventocore::log::warn(TARGET, "Failed to load amd fan services pid list. {}",
                             ventocore::debug(reply.error()));
        return;
    }
    if (auto* list = std::get_if<cmd::Response::Services>(&reply->value)) {
        if (!same_pids(services, list->pids)) {
            services = fan_services_from_pids(list->pids);
        }
        return;
    }
    ventocore::log::warn(TARGET, "Unexpected response {} while loading fan services", cmd::debug(*reply));
}

void refresh_task(SharedApp app) {
    for (;;) {
        // The temporary guard is released at the end of this statement, so the lock is free during
        // the sleep.
        app->lock()->tick();
        std::this_thread::sleep_for(REFRESH_PERIOD);
    }
}

} // namespace ventoscoped
