/*
 * Renders the run's problems two ways, as "Error: " lines for standard error and as a JSON array,
 * and builds the problems that file-system failures and a manifest one folder down produce. A
 * Problem's fault form decides how its line reads: a message is quoted and followed by its subject
 * and hint, while a diagnostic stands as it is. In the JSON each object takes its subject from the
 * problem, else from its own about, else from the operand the run is about. json_text escapes
 * every key and value written into those objects.
 */
#include "tools/release-pack/src/problems.hpp"

#include <cstdio>

#include "tools/release-pack/src/refusal.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::tools::release_pack {
namespace {

namespace render = velkor::platform::render;
using render::Fault;
using velkor::bootstrap::Subject;

constexpr std::string_view ERROR_PREFIX = "Error: ";
constexpr std::string_view FOLDER_HINT = ": pack the folder's contents, not the folder";

// The reason as its line shows it, after "Error: ".
[[nodiscard]] std::string shown(const Problem& problem) {
    // A diagnostic already holds its operand and quoted path in its text, so neither subject nor
    // hint is added.
    if (problem.fault.form == Fault::Form::diagnostic) return problem.fault.text;
    // With no subject, any hint is dropped too and only the quoted text remains.
    if (problem.subject.empty()) return render::quoted(problem.fault.text);
    std::string line = render::quoted(problem.fault.text) + subject_suffix(problem.subject);
    if (!problem.hint.empty()) line += " (" + problem.hint + ")";
    return line;
}

// The text of an OS error without its number: strerror's words, or the
// message of an error that has no number.
[[nodiscard]] std::string system_text(const velkor::platform::io::Error& error) {
    // Code 0 marks an error that has no OS number, so its own message is used.
    if (error.code != 0) return velkor::platform::io::os_text(error.code);
    return error.message;
}

void member(std::string& out, std::string_view key, std::string_view value) {
    out += ", ";
    out += json_text(key);
    out += ": ";
    out += json_text(value);
}

[[nodiscard]] std::string object(const Problem& problem, const Subject& about) {
    std::string out = "{";
    out += json_text("text");
    out += ": ";
    out += json_text(problem.fault.text);
    // The fallback order: a problem's own subject wins, then its about, then the run's operand
    // passed in from Problems.
    const Subject& subject = !problem.subject.empty() ? problem.subject : !problem.about.empty() ? problem.about : about;
    switch (subject.kind) {
        case Subject::Kind::none:
            // Written out by hand because JSON null cannot come from json_text.
            out += ", \"subject\": null, \"kind\": \"operand\"";
            break;
        case Subject::Kind::entry:
            member(out, "subject", subject.first);
            member(out, "kind", "entry");
            break;
        case Subject::Kind::entries:
            // For a clash, second is the path being reported and first the earlier one it collides
            // with, as in Subject::entries(seen.clash(), entry.path).
            member(out, "subject", subject.second);
            member(out, "kind", "entry");
            member(out, "earlier", subject.first);
            break;
        case Subject::Kind::field:
            // For a field, second is the field's path (such as "$.id") and first the file holding
            // it.
            member(out, "subject", subject.second);
            member(out, "kind", "field");
            member(out, "file", subject.first);
            break;
        case Subject::Kind::operand:
            member(out, "subject", subject.first);
            member(out, "kind", "operand");
            member(out, "value", subject.second);
            break;
    }
    if (!problem.hint.empty()) member(out, "hint", problem.hint);
    out += "}";
    return out;
}

}  // namespace

void Problems::add(std::string_view text, const Subject& subject) {
    list_.push_back({Fault::message(std::string(text)), subject, {}, {}});
}

std::string Problems::lines() const {
    std::string out;
    for (const Problem& problem : list_) {
        out += ERROR_PREFIX;
        out += shown(problem);
        out += '\n';
    }
    // The count appears only for two or more, so a single problem leaves exactly one line.
    if (list_.size() > 1) out += std::to_string(list_.size()) + " problems\n";
    return out;
}

std::string Problems::json() const {
    // An empty list still gives a valid JSON array.
    if (list_.empty()) return "[]\n";
    std::string out = "[";
    const char* separator = "\n  ";
    for (const Problem& problem : list_) {
        out += separator;
        out += object(problem, about_);
        separator = ",\n  ";
    }
    out += "\n]\n";
    return out;
}

Problem cannot_read(std::string_view operand, std::string_view path, const velkor::platform::io::Error& error) {
    return {Fault::diagnostic("cannot read " + std::string(operand) + " " + render::quoted(path) + ": " +
                              system_text(error)),
            Subject::operand(operand, path), {}, {}};
}

Problem cannot_write(std::string_view operand, std::string_view path, const velkor::platform::io::Error& error) {
    return {Fault::diagnostic("cannot write " + std::string(operand) + " " + render::quoted(path) + ": " +
                              system_text(error)),
            Subject::operand(operand, path), {}, {}};
}

std::string one_folder_down(std::string_view name, const std::vector<std::string>& names) {
    // The mistake is an archive of the folder instead of its contents: every
    // entry is that one folder or lies below it, and the manifest is there.
    std::string_view folder;
    bool found = false;
    // Example: {"app/", "app/manifest.json"} with name "manifest.json" leads to folder "app",
    // found true, and the hint names "app/manifest.json". Any entry under another top-level name
    // gives empty.
    for (std::string_view held : names) {
        while (held.starts_with("./")) held.remove_prefix(2);
        while (held.ends_with('/')) held.remove_suffix(1);
        if (held.empty() || held == ".") continue;
        // Without a "/", find gives npos and the whole name is its own top.
        const std::string_view top = held.substr(0, held.find('/'));
        if (folder.empty()) folder = top;
        if (top != folder) return {};
        // Only directly inside the folder: "app/x/manifest.json" fails the length check (3+1+13 is
        // 17, not 19).
        found = found || (held.size() == folder.size() + 1 + name.size() && held.ends_with(name) &&
                          held[folder.size()] == '/');
    }
    if (!found) return {};
    return "the archive holds " + render::quoted(std::string(folder) + "/" + std::string(name)) +
           std::string(FOLDER_HINT);
}

std::string json_text(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Printable ASCII is copied, with only the quotation mark and backslash escaped.
        if (byte >= 0x20 && byte < 0x80) {
            if (byte == '"' || byte == '\\') out += '\\';
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        if (byte < 0x20) {
            switch (byte) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default: {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                }
            }
            ++i;
            continue;
        }
        // A byte of 0x80 or above starts a UTF-8 sequence. A valid one is copied whole, and an
        // invalid one becomes the replacement character.
        const auto decoded = velkor::platform::unicode::decode_at(text, i);
        if (decoded.valid) {
            out.append(text.substr(i, decoded.length));
        } else {
            out += "\uFFFD";
        }
        // The index moves at least one byte, so a zero decoded length cannot stall the loop.
        i += decoded.length > 0 ? decoded.length : 1;
    }
    out += '"';
    return out;
}

}  // namespace velkor::tools::release_pack
