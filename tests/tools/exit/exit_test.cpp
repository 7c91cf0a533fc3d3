// The tools' exit path: which line goes where, and the status.
#include "tools/common/exit.hpp"

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velkor/platform/io/io.hpp"
#include "tests/support/failed_with.hpp"
#include "velkor/platform/render/render.hpp"

namespace {

using velkor::platform::render::Fault;

struct Printed {
    std::string out;
    std::string err;
    int status = -1;
};

// Builds argv from the copied args, so each data() pointer stays valid for the whole call. Both
// streams are captured around run_and_report. With the default "tool a b" the run sees only {"a",
// "b"}, as the next test shows, so the first element is treated as the program name.
Printed report(const velkor::tools::common::Run& run, std::vector<std::string> args = {"tool", "a", "b"}) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Printed printed;
    printed.status = velkor::tools::common::run_and_report(static_cast<int>(argv.size()), argv.data(), run);
    printed.out = testing::internal::GetCapturedStdout();
    printed.err = testing::internal::GetCapturedStderr();
    return printed;
}

// Running out of memory must print the same line as an ENOMEM I/O error rendered the ordinary way,
// so the fixed constant is compared with the renderer's output for that error.
TEST(ExitPath, OutOfMemoryLineIsTheRenderedLineForEnomem) {
    EXPECT_EQ(velkor::tools::common::OUT_OF_MEMORY_LINE,
              velkor::platform::render::error_line(Fault::diagnostic(velkor::platform::io::Error::os(ENOMEM).diagnostic())));
}

TEST(ExitPath, SuccessTextGoesToStandardOutput) {
    std::vector<std::string> seen;
    const auto printed = report([&seen](const std::vector<std::string>& operands) -> velkor::tools::common::Outcome {
        seen = operands;
        return "All verified";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(printed.out, "All verified\n");
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(printed.status, 0);
}

// A message fault is printed quoted, with its inner quotes escaped (Bad "thing" becomes "Bad
// \"thing\""). A diagnostic fault is printed bare. Both leave standard output empty and exit with
// status 1.
TEST(ExitPath, FaultsGoToStandardErrorInTheirForm) {
    const auto quoted = report([](const auto&) -> velkor::tools::common::Outcome {
        return std::unexpected(Fault::message("Bad \"thing\""));
    });
    EXPECT_EQ(quoted.out, "");
    EXPECT_EQ(quoted.err, "Error: \"Bad \\\"thing\\\"\"\n");
    EXPECT_EQ(quoted.status, 1);
    const auto bare = report([](const auto&) -> velkor::tools::common::Outcome {
        return std::unexpected(Fault::diagnostic("InvalidSignature"));
    });
    EXPECT_EQ(bare.err, "Error: InvalidSignature\n");
    EXPECT_EQ(bare.status, 1);
}

// A std::bad_alloc thrown inside the run does not escape. Standard error then holds exactly the
// fixed out-of-memory line and nothing else, and the status is 1.
TEST(ExitPath, MemoryRunningOutInTheRunIsTheOutOfMemoryLine) {
    const auto printed = report([](const auto&) -> velkor::tools::common::Outcome { throw std::bad_alloc(); });
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, velkor::tools::common::OUT_OF_MEMORY_LINE);
    EXPECT_EQ(printed.status, 1);
}

// Empty and dash-led operands pass as long as they are valid UTF-8. One 0xFF byte in any operand
// fails the whole list with a fault in message form, not a diagnostic.
TEST(ExitPath, OperandsMustBeUtf8) {
    EXPECT_TRUE(velkor::tools::common::require_utf8({"caf\xc3\xa9", "", "-x"}).has_value());
    const auto refused = velkor::tools::common::require_utf8({"ok", "bad-\xff"});
    EXPECT_THAT(refused, velkor::tests::support::FailedWith(velkor::tools::common::OPERANDS_NOT_UTF8));
    EXPECT_EQ(refused.error().form, Fault::Form::message);
}

}  // namespace
