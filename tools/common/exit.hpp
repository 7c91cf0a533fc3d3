#pragma once
// The one exit path of the command-line tools: a run ends in either a success
// text or a Fault, and this turns that outcome into exactly one line and the
// exit status. Success: the text and a line feed on standard output, status
// 0. Failure: "Error: " and the fault's rendering on standard error, status
// 1. A success line that cannot be written becomes the write error's failure
// line, and memory that runs out anywhere in the run becomes the
// out-of-memory failure line, never an abort.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/platform/io/io.hpp"
#include "velkor/platform/render/render.hpp"

namespace velkor::tools::common {

// What a run ends in: the success line's text (without the line feed) or
// the fault that stopped it. An empty text is a success whose line the run
// has already written itself with write_success_line (a run whose result
// must not stand unless its line was written).
using Outcome = std::expected<std::string, velkor::platform::render::Fault>;

// Writes text and a line feed on standard output, all of it or a failure.
[[nodiscard]] std::expected<void, velkor::platform::io::Error> write_success_line(std::string_view text);

// A run gets its operands: every argument after the program name.
using Run = std::function<Outcome(const std::vector<std::string>& operands)>;

// Runs run on the operands of argv and reports its outcome; returns the
// process's exit status. Also makes a closed pipe a write error instead of
// a fatal signal.
[[nodiscard]] int run_and_report(int argc, char** argv, const Run& run);

// The failure line for memory that ran out, written as it stands so that
// reporting it needs no memory; a unit test keeps it equal to the renderer's
// line for ENOMEM.
inline constexpr std::string_view OUT_OF_MEMORY_LINE =
    "Error: Os { code: 12, kind: OutOfMemory, message: \"Cannot allocate memory\" }\n";

// The operand rule both tools share: every operand must be valid UTF-8.
inline constexpr std::string_view OPERANDS_NOT_UTF8 = "Operands must be valid UTF-8";
[[nodiscard]] std::expected<void, velkor::platform::render::Fault> require_utf8(const std::vector<std::string>& operands);

}  // namespace velkor::tools::common
