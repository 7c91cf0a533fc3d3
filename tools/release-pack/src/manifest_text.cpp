// package.json as release-pack writes it: the five members in the order the
// reader's array form uses, one inventory entry per line, keys in byte order.
#include <cstdio>

#include "tools/release-pack/src/pack.hpp"

namespace velkor::tools::release_pack {
namespace {

// A JSON string literal of UTF-8 text: quotation mark, backslash and the
// control characters escaped, everything else as it is.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string package_manifest(const std::string& version, const std::string& target, const std::string& application,
                             const std::map<std::string, std::string>& files) {
    std::string text = "{\n  \"protocol\": 1,\n";
    text += "  \"version\": " + json_string(version) + ",\n";
    text += "  \"target\": " + json_string(target) + ",\n";
    text += "  \"application\": " + json_string(application) + ",\n";
    text += "  \"files\": {";
    const char* separator = "\n";
    for (const auto& [path, value] : files) {
        text += separator;
        text += "    " + json_string(path) + ": " + json_string(value);
        separator = ",\n";
    }
    text += "\n  }\n}\n";
    return text;
}

}  // namespace velkor::tools::release_pack
