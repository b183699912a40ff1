// The library root: attribute names, the log level and the reload flag.
#pragma once

#include "ventocore/card.hpp"
#include "ventocore/error.hpp"
#include "ventocore/log_level.hpp"
#include "ventocore/sighup.hpp"
#include "ventocore/temp_input.hpp"
#include "ventocore/utils.hpp"

#include <string_view>

namespace ventocore {

inline constexpr std::string_view PULSE_WIDTH_MODULATION_MIN = "pwm1_min";
inline constexpr std::string_view PULSE_WIDTH_MODULATION_MAX = "pwm1_max";
inline constexpr std::string_view PULSE_WIDTH_MODULATION_MODE = "pwm1_enable";
inline constexpr std::string_view PULSE_WIDTH_MODULATION = "pwm1";
// The pwm1_enable content that means automatic fan control.
inline constexpr std::string_view PULSE_WIDTH_MODULATION_AUTO = "2";

} // namespace ventocore
