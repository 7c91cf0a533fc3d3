/*
 * Turns release-pack refusals into render faults. Text with no subject stays a plain message. Text
 * with a subject becomes a diagnostic: the quoted text, then the subject_suffix wording. about
 * attaches a subject later only to plain messages. The target and version helpers build their
 * diagnostics with the same quoting.
 */
#include "tools/release-pack/src/refusal.hpp"

#include <cstdint>
#include <limits>

namespace velkor::tools::release_pack {
namespace {

using velkor::platform::render::Fault;
namespace render = velkor::platform::render;
using velkor::bootstrap::Subject;

}  // namespace

std::string subject_suffix(const Subject& subject) {
    switch (subject.kind) {
        case Subject::Kind::none:
            return {};
        case Subject::Kind::entry:
            return " at " + render::quoted(subject.first);
        case Subject::Kind::entries:
            return " at " + render::quoted(subject.first) + " and " + render::quoted(subject.second);
        case Subject::Kind::field:
            return " at " + render::quoted(subject.first) + " field " + render::quoted(subject.second);
        case Subject::Kind::operand:
            // The operand's name is ours and plain; its value is the user's.
            return " at operand " + subject.first + " " + render::quoted(subject.second);
    }
    // Reached only for a kind value outside the listed enumerators, and then nothing is added.
    return {};
}

Fault refusal(std::string_view text, const Subject& subject) {
    // Without a subject the text goes out unquoted, as a message, which leaves about free to
    // attach a subject later.
    if (subject.empty()) return Fault::message(std::string(text));
    return Fault::diagnostic(render::quoted(text) + subject_suffix(subject));
}

Fault refusal(const velkor::bootstrap::Message& message) { return refusal(message, message.subject); }

Problem about(Fault fault, const Subject& subject) {
    // A diagnostic already names its subject in its own text, so only the message form takes the
    // subject as a separate field.
    if (fault.form != Fault::Form::message) return {std::move(fault), {}, {}, {}};
    return {std::move(fault), subject, {}, {}};
}

Fault unknown_target(std::string_view target) {
    std::string line = "Unknown target " + render::quoted(target) + ": expected ";
    constexpr std::size_t count = std::size(TARGETS);
    for (std::size_t i = 0; i < count; ++i) {
        // With the three TARGETS, i equal to 1 adds ", " and i equal to 2 adds " or ", giving "a,
        // b or c".
        if (i > 0) line += i + 1 == count ? " or " : ", ";
        line += TARGETS[i];
    }
    return Fault::diagnostic(std::move(line));
}

std::optional<std::string> broken_version_rule(std::string_view text) {
    std::size_t dots = 0;
    for (char c : text) dots += c == '.' ? 1 : 0;
    if (dots != 2) return "expected three numbers separated by dots, such as 1.4.0";
    std::size_t start = 0;
    while (start <= text.size()) {
        // After the last piece, dot is text.size(), so start becomes size + 1 and the loop ends.
        // "1..0" yields an empty middle piece.
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view piece = text.substr(start, dot - start);
        if (piece.empty()) return "a number is empty";
        std::uint64_t value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return "number " + render::quoted(piece) + " holds a character other than the digits 0 to 9";
        }
        if (piece.size() > 1 && piece.front() == '0') return "number " + render::quoted(piece) + " has a leading zero";
        for (char c : piece) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked after each digit, so value never exceeds 4294967295 * 10 + 9 and the 64-bit
            // accumulator cannot wrap.
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                return "number " + render::quoted(piece) + " is larger than 4294967295";
            }
        }
        start = dot + 1;
    }
    return std::nullopt;
}

Fault invalid_version(std::string_view version, std::string_view rule) {
    return Fault::diagnostic("Invalid version " + render::quoted(version) + ": " + std::string(rule));
}

}  // namespace velkor::tools::release_pack
