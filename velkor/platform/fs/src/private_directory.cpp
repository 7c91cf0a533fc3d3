// The private directory: its name, its creation, and its removal on every way
// out, a terminating signal included (RemovedOnSignal).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/fs/src/internal.hpp"
#include "velkor/platform/render/render.hpp"

namespace velkor::platform::fs {

namespace {

using detail::PATH_CAPACITY;

constexpr std::string_view DEFAULT_TEMPORARY_BASE = "/tmp";
constexpr mode_t PRIVATE_MODE = 0700;

// Where the temporary base is when TMPDIR is not set: /tmp, but on macOS the
// per-user folder (a login session's TMPDIR) where the system knows one.
std::string default_temporary_base() {
#ifdef __APPLE__
    char folder[PATH_MAX];
    const std::size_t length = ::confstr(_CS_DARWIN_USER_TEMP_DIR, folder, sizeof folder);
    if (length > 0 && length <= sizeof folder) return std::string(folder);
#endif
    return std::string(DEFAULT_TEMPORARY_BASE);
}

// TMPDIR exactly as set (even empty), else the default; made canonical so
// that no ancestor of the directory is a symbolic link.
std::expected<std::string, io::Error> temporary_base() {
    const char* variable = std::getenv("TMPDIR");
    const std::string base = variable != nullptr ? std::string(variable) : default_temporary_base();
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(base.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(io::Error::os(errno));
    return std::string(resolved.get());
}

// A version-4 UUID from the system's random source. Without fresh random
// bytes there is no unpredictable name, so there is no directory either.
std::expected<std::string, io::Error> random_uuid() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = random_bytes(bytes); !filled) return std::unexpected(std::move(filled).error());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string text = render::lower_hex(bytes);
    for (const std::size_t at : {8, 13, 18, 23}) text.insert(at, 1, '-');
    return text;
}

// mkdir applies the umask, which may take the owner's own bits away; the
// bits are then set on the directory just made, through a descriptor that
// cannot have followed a link put in its place.
std::expected<void, io::Error> make_private(const std::string& path) {
    if (::mkdir(path.c_str(), PRIVATE_MODE) != 0) return std::unexpected(io::Error::os(errno));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool made_private = fd >= 0 && ::fchmod(fd, PRIVATE_MODE) == 0;
    const int code = errno;
    if (fd >= 0) ::close(fd);
    if (!made_private) {
        ::rmdir(path.c_str());
        return std::unexpected(io::Error::os(code));
    }
    return {};
}

}  // namespace

std::expected<std::unique_ptr<PrivateDirectory>, io::Error> PrivateDirectory::create(std::string_view prefix) {
    auto base = temporary_base();
    if (!base) return std::unexpected(std::move(base).error());
    auto uuid = random_uuid();
    if (!uuid) return std::unexpected(std::move(uuid).error());
    const std::string name = std::string(prefix) + *uuid;
    std::string path = *base == "/" ? "/" + name : *base + "/" + name;
    if (path.size() >= PATH_CAPACITY) return std::unexpected(io::Error::os(ENAMETOOLONG));

    // Signals wait until the removal is armed: none falls between the
    // creation of the directory and the moment its path is known to the
    // handler.
    HandledSignalsBlocked blocked;
    if (auto made = make_private(path); !made) return std::unexpected(std::move(made).error());
    std::unique_ptr<PrivateDirectory> guard(new PrivateDirectory(std::move(path)));
    auto cleanup = RemovedOnSignal::arm(guard->path_);
    if (!cleanup) return std::unexpected(std::move(cleanup).error());  // the guard removes the directory
    guard->cleanup_ = std::move(*cleanup);
    return guard;
}

PrivateDirectory::~PrivateDirectory() {
    remove_tree(path_);
    cleanup_.reset();
}

}  // namespace velkor::platform::fs
