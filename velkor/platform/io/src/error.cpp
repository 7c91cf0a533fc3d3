// I/O errors and their two printed forms. The class names and the layout of
// the diagnostic are fixed texts of the tools' output, so they live here as
// a table rather than coming from the C library.
#include <cstring>
#include <locale.h>
#include <string.h>

#include "velkor/platform/io/io.hpp"
#include "velkor/platform/render/render.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::platform::io {

// Stores only the number, its class and the system condition; the message stays empty because
// display and diagnostic fetch the text through os_text each time they print.
Error Error::os(int code) {
    Error error;
    error.code = code;
    error.kind = std::string(kind_name(code));
    error.condition = Condition::system;
    return error;
}

// Leaves code at 0 and the condition at message, and a zero code is what sends display and
// diagnostic down their message-only branch; too_large and write_zero start from here.
Error Error::custom(std::string kind, std::string message) {
    Error error;
    error.kind = std::move(kind);
    error.message = std::move(message);
    return error;
}

// Differs from a plain custom error only in its condition, so is_too_large needs no comparison of
// texts.
Error Error::too_large() {
    Error error = custom(std::string(too_large_kind), std::string(too_large_message));
    error.condition = Condition::too_large;
    return error;
}

Error Error::write_zero() {
    Error error = custom(std::string(write_zero_kind), std::string(write_zero_message));
    error.condition = Condition::write_zero;
    return error;
}

// Chooses by code, not by condition: a zero code prints the stored message alone, any other gives
// os_text(code) followed by " (os error N)".
std::string Error::display() const {
    if (code == 0) return message;
    return os_text(code) + " (os error " + std::to_string(code) + ")";
}

// A system error's class is looked up again through kind_name, not read from the stored kind; both
// branches quote the message with render::quoted.
std::string Error::diagnostic() const {
    if (code == 0) {
        return "Error { kind: " + kind + ", message: " + render::quoted(message) + " }";
    }
    return "Os { code: " + std::to_string(code) + ", kind: " + std::string(kind_name(code)) +
           ", message: " + render::quoted(os_text(code)) + " }";
}

// Some numbers share a class, such as 1 and 13 both giving PermissionDenied; any number not
// listed, 0 included, yields Uncategorized.
std::string_view kind_name(int code) {
    switch (code) {
        case 1: return "PermissionDenied";
        case 2: return "NotFound";
        case 4: return "Interrupted";
        case 7: return "ArgumentListTooLong";
        case 11: return "WouldBlock";
        case 12: return "OutOfMemory";
        case 13: return "PermissionDenied";
        case 16: return "ResourceBusy";
        case 17: return "AlreadyExists";
        case 18: return "CrossesDevices";
        case 20: return "NotADirectory";
        case 21: return "IsADirectory";
        case 22: return "InvalidInput";
        case 26: return "ExecutableFileBusy";
        case 27: return "FileTooLarge";
        case 28: return "StorageFull";
        case 29: return "NotSeekable";
        case 30: return "ReadOnlyFilesystem";
        case 31: return "TooManyLinks";
        case 32: return "BrokenPipe";
        case 35: return "Deadlock";
        case 36: return "InvalidFilename";
        case 38: return "Unsupported";
        case 39: return "DirectoryNotEmpty";
        case 40: return "FilesystemLoop";
        case 95: return "Unsupported";
        case 98: return "AddrInUse";
        case 99: return "AddrNotAvailable";
        case 100: return "NetworkDown";
        case 101: return "NetworkUnreachable";
        case 103: return "ConnectionAborted";
        case 104: return "ConnectionReset";
        case 107: return "NotConnected";
        case 110: return "TimedOut";
        case 111: return "ConnectionRefused";
        case 113: return "HostUnreachable";
        case 115: return "InProgress";
        case 116: return "StaleNetworkFileHandle";
        case 122: return "QuotaExceeded";
        default: return "Uncategorized";
    }
}

std::string os_text(int code) {
    // The texts must not follow the user's locale: ask for the C locale's
    // text explicitly instead of relying on nobody having called setlocale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // The C locale is made once, on the first call; if that fails, every code falls back to the
    // "Unknown error N" text.
    const char* text = c_locale != locale_t{} ? strerror_l(code, c_locale) : nullptr;
    std::string raw = text != nullptr ? text : "Unknown error " + std::to_string(code);
    // Text that is already UTF-8 is returned unchanged; otherwise it is rebuilt one decoded unit
    // at a time, stepping by each unit's length.
    if (unicode::is_utf8(raw)) return raw;
    std::string clean;
    for (std::size_t i = 0; i < raw.size();) {
        const unicode::Decoded d = unicode::decode_at(raw, i);
        unicode::append_utf8(clean, d.code_point);
        i += d.length;
    }
    return clean;
}

}  // namespace velkor::platform::io
