#include "ventoscoped/main_app.hpp"

#include "ventocore/log.hpp"
#include "ventocore/text.hpp"
#include "ventocore_config/fan.hpp"
#include "ventoscoped/app.hpp"
#include "ventoscoped/backend/wayland.hpp"
#include "ventoscoped/pages.hpp"
#include "ventoscoped/shared.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <expected>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace ventoscoped {

namespace {

constexpr std::string_view CONFIG_PATH = "/etc/ventord/config.toml";

// The background side of the GUI: one worker thread that runs the tasks handed to it. It is built right
// after the logger, so that a process that cannot start a thread stops before anything else happens;
// until a task arrives the worker only waits.
class Runtime {
  public:
    [[nodiscard]] static std::expected<Runtime, ventocore::IoError> build() {
        auto queue = std::make_shared<Queue>();
        try {
            // Detached: the tasks run until the process ends, and nothing waits for them.
            std::thread([queue] { queue->work(); }).detach();
        } catch (const std::system_error& error) {
            return std::unexpected(ventocore::IoError::from_errno(error.code().value()));
        }
        return Runtime(std::move(queue));
    }

    void spawn(std::function<void()> task) { queue_->push(std::move(task)); }

  private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> tasks;

        void push(std::function<void()> task) {
            {
                const std::lock_guard lock(mutex);
                tasks.push_back(std::move(task));
            }
            ready.notify_one();
        }

        [[noreturn]] void work() {
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [this] { return !tasks.empty(); });
                    task = std::move(tasks.front());
                    tasks.pop_front();
                }
                task();
            }
        }
    };

    explicit Runtime(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

    std::shared_ptr<Queue> queue_;
};

int async_main(Runtime& runtime) {
    auto loaded = ventocore_config::load_fan_config(CONFIG_PATH);
    if (!loaded) {
        fmt::print(stderr, "No FAN config: {}\n", ventocore_config::debug(loaded.error()));
        return EXIT_FAILURE;
    }
    SharedConfig config = make_shared_value<ventocore_config::Config>(std::move(*loaded));
    SharedApp app = make_shared_value<App>(App::create(std::move(config)));

    runtime.spawn([app] { refresh_task(app); });

    backend::run_app(backend::FrameUi{
        .top_panel = [app] { tab_bar_ui(app); },
        .central_panel = [app] { page_ui(app); },
    });
}

} // namespace

int main() {
    // The logger's set-up writes the environment, which no other thread may be reading yet.
    ventocore::log::init_default();
    auto runtime = Runtime::build();
    if (!runtime) {
        fmt::print(stderr, "Failed building the Runtime: {}\n", ventocore::debug(runtime.error()));
        return EXIT_FAILURE;
    }
    return async_main(*runtime);
}

} // namespace ventoscoped
