#include <filesystem>
#include <string>

#include "velkor/bootstrap/package.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::bootstrap::package {
namespace {

bool ascii_upper_equals(std::string_view stem, std::string_view upper) {
    if (stem.size() != upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < stem.size(); ++i) {
        char c = stem[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != upper[i]) {
            return false;
        }
    }
    return true;
}

// Windows keeps these device names reserved in every directory and with any
// extension, so "con.tar.gz" is as unusable there as "CON". Its ports take
// the superscript digits one to three as well ("COM¹"), and the console has
// two names of its own.
bool reserved_device(std::string_view segment) {
    if (segment.size() < 3) {
        return false;
    }
    const std::string_view stem = segment.substr(0, segment.find('.'));
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (ascii_upper_equals(stem, name)) {
            return true;
        }
    }
    if (stem.size() < 4) {
        return false;
    }
    const std::string_view prefix = stem.substr(0, 3);
    if (!ascii_upper_equals(prefix, "COM") && !ascii_upper_equals(prefix, "LPT")) {
        return false;
    }
    const std::string_view number = stem.substr(3);
    if (number.size() == 1) {
        return number[0] >= '1' && number[0] <= '9';
    }
    // U+00B9, U+00B2 and U+00B3 in UTF-8.
    return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

bool safe_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..") {
        return false;
    }
    if (segment.back() == ' ' || segment.back() == '.') {
        return false;
    }
    // Decoded in place: a path of a megabyte holds half a million segments,
    // and nothing is allocated per segment.
    for (std::size_t at = 0; at < segment.size();) {
        const auto byte = static_cast<unsigned char>(segment[at]);
        if (byte < 0x80) {
            if (velkor::platform::unicode::is_control(byte)) {
                return false;
            }
            ++at;
            continue;
        }
        const auto unit = velkor::platform::unicode::decode_at(segment, at);
        if (velkor::platform::unicode::is_control(unit.code_point)) {
            return false;
        }
        at += unit.length;
    }
    return !reserved_device(segment);
}

// The platform's own reading of each segment must agree that it is nothing
// but one plain name, whatever the rules above already proved. Read segment
// by segment, so a path of many segments is never held as a list of them.
bool plain_platform_segment(std::string_view segment) {
    // A POSIX path has one separator, "/", and no root names: a segment (cut
    // at "/") that safe_segment took is one plain name to it, so the parse
    // (an allocation per segment) is needed only on other grammars.
    if constexpr (std::filesystem::path::preferred_separator == '/') {
        if (!segment.empty() && segment != "." && segment != "..") {
            return true;
        }
    }
    const std::filesystem::path path{std::string(segment)};
    if (path.has_root_path()) {
        return false;
    }
    std::size_t count = 0;
    for (const auto& component : path) {
        const std::string name = component.native();
        if (name.empty() || name == "." || name == ".." || component.has_root_path() || ++count > 1) {
            return false;
        }
    }
    return count == 1;
}

}  // namespace

std::expected<void, std::string> safe_relative(std::string_view path) {
    const auto unsafe = [] { return std::unexpected(std::string(UNSAFE_PACKAGE_PATH)); };
    // Only text reaches this rule; bytes that are not UTF-8 name nothing we could check.
    if (path.empty() || !velkor::platform::unicode::is_utf8(path)) {
        return unsafe();
    }
    // What Windows file systems cannot hold in a name (the colon would name a
    // drive or a stream; the rest are wildcards, redirections and quotes).
    if (path.find_first_of(std::string_view("\\:\0<>\"|?*", 9)) != std::string_view::npos) {
        return unsafe();
    }
    // Segments are found by a plain scan: most are a few bytes long, and a
    // call to find per segment costs more than the bytes it looks at.
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < path.size() && path[end] != '/') {
            ++end;
        }
        const std::string_view segment = path.substr(start, end - start);
        if (!safe_segment(segment) || !plain_platform_segment(segment)) {
            return unsafe();
        }
        if (end == path.size()) {
            break;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace velkor::bootstrap::package
