/*
 * Drives GzipTarReader's next and read calls to the end and folds every entry into one string, so
 * a test can compare a whole archive with a single expected text.
 */
#pragma once
// Reads a whole archive and writes down what the reader yields, one line per
// entry, then "END" or "ERR <text>". Small data is shown; large data by size.
#include <string>

#include "velkor/platform/tar/tar.hpp"
#include "tests/support/tar_builder.hpp"

namespace velkor::tests::support::tar {

inline std::string escaped(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        // Backslash is escaped too, so a literal "\x" in a name cannot pass for an escape; a
        // newline becomes \x0a.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

inline char kind_letter(velkor::platform::tar::Kind k) {
    switch (k) {
        case velkor::platform::tar::Kind::regular: return 'f';
        case velkor::platform::tar::Kind::directory: return 'd';
        case velkor::platform::tar::Kind::symlink: return 'l';
        case velkor::platform::tar::Kind::other: return 'o';
    }
    // Reached only for a value outside the four named kinds.
    return '?';
}

// The default 7-byte chunk makes read run many times per entry: 150 bytes take 22 calls returning
// data, then one returning 0.
inline std::string transcript(const Bytes& archive, std::size_t chunk = 7) {
    velkor::platform::tar::GzipTarReader reader(archive);
    std::string out;
    std::vector<std::uint8_t> buf(chunk);
    while (true) {
        auto item = reader.next();
        if (!item) return out + "ERR " + item.error().display();
        if (!*item) return out + "END";
        const auto& e = **item;
        out += kind_letter(e.kind());
        out += " " + escaped(e.path_bytes()) + " " + std::to_string(e.size());
        if (e.link_target()) out += " -> " + escaped(*e.link_target());
        std::string data, failure;
        std::size_t total = 0;
        while (true) {
            auto n = reader.read(buf);
            if (!n) {
                failure = " !" + n.error().display();
                break;
            }
            if (*n == 0) break;
            total += *n;
            // Appending stops once at least 64 bytes are kept, so data may overshoot by up to
            // chunk-1 bytes; it is shown only when total is at most 64.
            if (data.size() < 64) data.append(reinterpret_cast<const char*>(buf.data()), *n);
        }
        out += total > 64 ? " [" + std::to_string(total) + " bytes]" : " [" + escaped(data) + "]";
        // A read error stays on its entry's line and the loop moves on to next; only an error from
        // next ends the transcript.
        out += failure + "\n";
    }
}

}  // namespace velkor::tests::support::tar
