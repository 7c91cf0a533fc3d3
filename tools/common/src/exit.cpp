// Reporting a run's outcome.
#include "tools/common/exit.hpp"

#include <csignal>
#include <new>
#include <unistd.h>

#include "velkor/platform/io/io.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::tools::common {
namespace {

using velkor::platform::render::Fault;

constexpr int SUCCESS_STATUS = 0;
constexpr int FAILURE_STATUS = 1;

int report_failure(std::string_view line) {
    // Best effort: if standard error is gone there is nobody left to tell.
    static_cast<void>(velkor::platform::io::write_all(STDERR_FILENO, line));
    return FAILURE_STATUS;
}

int report(const Outcome& outcome) {
    if (!outcome) {
        return report_failure(velkor::platform::render::error_line(outcome.error()));
    }
    if (outcome->empty()) return SUCCESS_STATUS;  // written by the run
    if (const auto written = write_success_line(*outcome); !written) {
        return report_failure(velkor::platform::render::error_line(Fault::diagnostic(written.error().diagnostic())));
    }
    return SUCCESS_STATUS;
}

}  // namespace

std::expected<void, velkor::platform::io::Error> write_success_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    return velkor::platform::io::write_all(STDOUT_FILENO, line);
}

int run_and_report(int argc, char** argv, const Run& run) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::vector<std::string> operands(argv + (argc > 0 ? 1 : 0), argv + argc);
        return report(run(operands));
    } catch (const std::bad_alloc&) {
        // Reached from the run or from reporting its outcome: the unwinding
        // has freed what the run held, and this line needs nothing more.
        return report_failure(OUT_OF_MEMORY_LINE);
    }
}

std::expected<void, Fault> require_utf8(const std::vector<std::string>& operands) {
    for (const auto& operand : operands) {
        if (!velkor::platform::unicode::is_utf8(operand)) {
            return std::unexpected(Fault::message(std::string(OPERANDS_NOT_UTF8)));
        }
    }
    return {};
}

}  // namespace velkor::tools::common
