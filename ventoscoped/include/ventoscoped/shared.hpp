// The pieces of the GUI state that the widgets share with the App: the mutex-guarded values the window
// thread and the refresh thread both reach, the state of a Save or Reload action, and one daemon row.
#pragma once

#include "ventocore/helper_cmd.hpp"
#include "ventocore/one_of.hpp"
#include "ventocore_config/fan.hpp"

#include <imgui.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ventoscoped {

// A value that is only reached through its lock. Plain and non-recursive: a thread that locks it twice
// deadlocks, so the lock order (GUI state first, then configuration) must hold everywhere.
template <class T> class Mutex {
  public:
    template <class... Args> explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    class Guard {
      public:
        [[nodiscard]] T& operator*() const { return *value_; }
        [[nodiscard]] T* operator->() const { return value_; }

      private:
        friend class Mutex;
        Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}

        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }

  private:
    std::mutex mutex_;
    T value_;
};

// A reference-counted handle to a value behind its mutex; copies share the one value.
template <class T> using Shared = std::shared_ptr<Mutex<T>>;

template <class T, class... Args> [[nodiscard]] Shared<T> make_shared_value(Args&&... args) {
    return std::make_shared<Mutex<T>>(std::forward<Args>(args)...);
}

using SharedConfig = Shared<ventocore_config::Config>;

// The state of one Save or Reload action.
struct ChangeStateCases {
    // Nothing done yet.
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    // Pressed, and no final answer recorded.
    struct InProgress {
        bool operator==(const InProgress&) const = default;
    };
    // The helper answered with success.
    struct Done {
        bool operator==(const Done&) const = default;
    };
    struct Failure {
        std::string text;
        bool operator==(const Failure&) const = default;
    };

    using Variant = std::variant<Idle, InProgress, Done, Failure>;
};
struct ChangeState : ventocore::OneOf<ChangeStateCases> {
    using OneOf::OneOf;
    ChangeState() : OneOf(Idle{}) {}
};

// What a section shows for a state; no colour means the default text colour.
struct StateLabel {
    std::string text;
    std::optional<ImU32> color;
    bool operator==(const StateLabel&) const = default;
};

// The Save section's label: none, "Saving...", "Saved" in green, "Failure. {}" in red.
[[nodiscard]] std::optional<StateLabel> save_label(const ChangeState& state);
// A Reload row's label: none, "Reloading...", "Reloaded" in dark green, "Failure. {}" in red.
[[nodiscard]] std::optional<StateLabel> reload_label(const ChangeState& state);

// One running fan daemon and the state of its Reload button.
struct FanService {
    ChangeState reload_state;
    ventocore::helper_cmd::Pid pid;
    bool operator==(const FanService&) const = default;
};

// One Idle row per pid, in the same order.
[[nodiscard]] std::vector<FanService>
fan_services_from_pids(const std::vector<ventocore::helper_cmd::Pid>& pids);

} // namespace ventoscoped
