// The GUI state shared by the window thread and the refresh thread, and the refresh that keeps it current:
// the temperature history of card 0 and the list of running fan daemons.
#pragma once

#include "ventocore_config/fan.hpp"
#include "ventoscoped/shared.hpp"
#include "ventoscoped/widgets/change_fan_settings.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ventoscoped {

// The page shown in the central panel.
enum class Page : std::uint8_t { Config = 0, Monitoring = 1, Settings = 2 };

// A history of fixed capacity, oldest first; its storage is taken once, at creation.
template <class T> class RingBuffer {
  public:
    explicit RingBuffer(std::size_t capacity) : storage_(capacity) {}

    [[nodiscard]] std::size_t capacity() const { return storage_.size(); }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // 0 is the oldest.
    [[nodiscard]] const T& operator[](std::size_t index) const {
        return storage_[(start_ + index) % storage_.size()];
    }
    // The newest; the buffer must not be empty.
    [[nodiscard]] const T& back() const { return (*this)[size_ - 1]; }

    // Drops the oldest when full. A buffer without capacity keeps nothing.
    void push_back(T value) {
        if (storage_.empty()) {
            return;
        }
        if (size_ == storage_.size()) {
            storage_[start_] = std::move(value);
            start_ = (start_ + 1) % storage_.size();
        } else {
            storage_[(start_ + size_) % storage_.size()] = std::move(value);
            ++size_;
        }
    }

    // Oldest first.
    [[nodiscard]] std::vector<T> to_vector() const {
        std::vector<T> out;
        out.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i) {
            out.push_back((*this)[i]);
        }
        return out;
    }

  private:
    std::vector<T> storage_;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

// The temperature history of card 0 for the Monitoring page.
struct CoolingPerformance {
    std::size_t max_samples = 0;
    // Degrees Celsius.
    RingBuffer<double> samples{0};
    // Absent when card 0 had no hwmon directory at creation.
    std::optional<ventocore_config::FanHwMon> reader;

    // Opens card 0's hwmon directory, whatever its vendor; `config` is locked only while the reader is made.
    [[nodiscard]] static CoolingPerformance create(std::size_t max_samples, const SharedConfig& config);

    // Reads the card's first temperature input (in the order its directory lists them, whatever the
    // configuration names) and keeps the reading; a failed read takes no sample.
    void tick();

    // The Monitoring page: the temperature plot, the current temperature and the running daemons.
    void ui(const std::vector<FanService>& services) const;
};

inline constexpr std::size_t MAX_SAMPLES = 100;
// Ticks skipped between two daemon-list queries while daemons are known.
inline constexpr std::uint8_t RELOAD_COUNTDOWN = 18;
inline constexpr std::chrono::milliseconds REFRESH_PERIOD{166};

struct App {
    std::vector<FanService> services;
    CoolingPerformance cooling_performance;
    widgets::ChangeFanSettings change_fan_settings;
    widgets::ConfigSave config_save;
    Page page = Page::Config;
    std::uint8_t reload_countdown = RELOAD_COUNTDOWN;

    // Every part of the App that edits the configuration shares `config`.
    [[nodiscard]] static App create(SharedConfig config);

    // One refresh step: a temperature sample, and the daemon list from the helper on every tick while it is
    // empty and on every 19th tick otherwise. The helper request blocks; it runs with the App locked.
    void tick();
};

using SharedApp = Shared<App>;

// Forever: lock the App, tick, unlock, sleep REFRESH_PERIOD. Run it on a thread of its own.
[[noreturn]] void refresh_task(SharedApp app);

} // namespace ventoscoped
