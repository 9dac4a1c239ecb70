#pragma once

#include <functional>
#include <string_view>

namespace lumora::host {

// Where the host's diagnostics go: one line per call, without a line end. The program has no
// console, so what a sink does with them is the platform's choice.
using LogSink = std::function<void(std::string_view line)>;

// Writes "lumora: <line>" to standard error.
void log_to_stderr(std::string_view line);

}  // namespace lumora::host
