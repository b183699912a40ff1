// One card step of the control loop against the bare system calls the same step needs.
#include "sandbox/fake_sysfs.hpp"
#include "sandbox/sandbox.hpp"
#include "ventocore/log.hpp"
#include "ventocore/utils.hpp"
#include "ventord/fan.hpp"
#include "ventord/service.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string HWMON = "/sys/class/drm/card0/device/hwmon/hwmon0";

ventocore_config::Config bench_config() {
    return ventocore_config::Config("/etc/ventord/config.toml", std::nullopt, ventocore::LogLevel::Error,
                                    std::nullopt,
                                    ventocore_config::Config::default_config().speed_matrix_mut());
}

void BM_CardStep(benchmark::State& state) {
    auto hw_mons = ventocore::hw_mons(true);
    if (!hw_mons || hw_mons->size() != 1) {
        state.SkipWithError("fake card not found");
        return;
    }
    const auto config = bench_config();
    auto fans = ventord::fan_hw_mons(std::move(*hw_mons), config);
    ventord::service::CardMemory memory;
    for (auto _ : state) {
        // Forgetting the last temperature makes every step write, as a changed temperature would.
        memory.last_temps.clear();
        ventord::service::card_step(fans.front(), config, memory);
    }
}

// open, read and close the input and pwm1_enable; open, write and close pwm1.
void BM_BareSyscalls(benchmark::State& state) {
    const std::string input = HWMON + "/temp1_input";
    const std::string mode = HWMON + "/pwm1_enable";
    const std::string pwm = HWMON + "/pwm1";
    char buffer[64];
    for (auto _ : state) {
        int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
        ::close(fd);
        fd = ::open(mode.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
        ::close(fd);
        fd = ::open(pwm.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        benchmark::DoNotOptimize(::write(fd, "127", 3));
        ::close(fd);
    }
}

constexpr int REPETITIONS = 9;
BENCHMARK(BM_CardStep)->Repetitions(REPETITIONS);
BENCHMARK(BM_BareSyscalls)->Repetitions(REPETITIONS);

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// Prints the ratio of the two timings, the figure the step is judged by (at most 1.5). The
// repetitions of both are interleaved; the fastest repetition of each is the one least disturbed by
// the rest of the machine, so its ratio is the headline, with the ratio of the medians beside it.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) {
                continue;
            }
            const std::string name = run.benchmark_name();
            if (name.starts_with("BM_CardStep")) {
                step_.push_back(run.GetAdjustedRealTime());
            } else if (name.starts_with("BM_BareSyscalls")) {
                bare_.push_back(run.GetAdjustedRealTime());
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (step_.empty() || bare_.empty()) {
            return;
        }
        const double fastest = std::ranges::min(step_) / std::ranges::min(bare_);
        const double middle = median(step_) / median(bare_);
        std::printf("card step / bare system calls: %.3f fastest, %.3f median (goal: at most 1.5)\n", fastest,
                    middle);
    }

  private:
    std::vector<double> step_;
    std::vector<double> bare_;
};

} // namespace

int main(int argc, char** argv) {
    std::string reason;
    if (!sandbox::enter(reason)) {
        std::fprintf(stderr, "test sandbox unavailable: %s\n", reason.c_str());
        return 1;
    }
    // Production logging: the step's debug lines are skipped, as with the default configuration.
    ventocore::log::init("error");
    sandbox::reset_drm();
    sandbox::add_card(0);
    sandbox::add_hwmon(0);

    // Interleaved repetitions, so that a busy spell of the machine does not fall on one side only.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
