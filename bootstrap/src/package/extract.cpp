#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/bootstrap/src/messages.hpp"
#include "velkor/bootstrap/src/package/posix.hpp"
#include "velkor/platform/tar/tar.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor_desktop_bootstrap::package {

namespace {

// File data goes from the decoder to the disk through this one buffer.
constexpr std::size_t COPY_CHUNK = 256 * 1024;

using velkor::platform::io::Error;

// The data reader of one file entry. It remembers whether a read failed, so
// that a failed copy can be blamed on the archive or on the disk.
struct Source {
    velkor::platform::tar::GzipTarReader& inner;
    bool read_failed = false;

    std::expected<std::size_t, velkor::platform::tar::Error> read(std::span<std::uint8_t> buf) {
        auto got = inner.read(buf);
        if (!got) read_failed = true;
        return got;
    }
};

// Owns the destination once it may hold archive data: unless released, it is
// removed with all it contains, and an error while removing is ignored.
class DestinationGuard {
public:
    explicit DestinationGuard(std::filesystem::path path) : path_(std::move(path)) {}
    DestinationGuard(const DestinationGuard&) = delete;
    DestinationGuard& operator=(const DestinationGuard&) = delete;
    ~DestinationGuard() {
        if (armed_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    void release() { armed_ = false; }

private:
    std::filesystem::path path_;
    bool armed_ = true;
};

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::expected<void, Error> write_all(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::os(errno));
        }
        if (put == 0) return std::unexpected(Error::custom("WriteZero", "failed to write whole buffer"));
        data = data.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

// Files written but not yet synced, at most this many at a time.
constexpr std::size_t SYNC_WINDOW = 64;

struct WrittenFile {
    posix::Descriptor fd;
    std::uint32_t mode;
};

struct PendingLink {
    std::string path;      // destination joined with the entry's relative path
    std::string relative;  // the entry's relative path
    std::string text;      // target bytes exactly as stored
};

class Extraction {
public:
    Extraction(std::span<const std::uint8_t> archive, std::string destination)
        : reader_(archive), destination_(std::move(destination)) {}

    std::expected<void, Failure> run() {
        if (auto entries = read_entries(); !entries) return entries;
        if (auto settled = settle_all(); !settled) return settled;
        if (auto checked = check_links(); !checked) return checked;
        if (auto created = create_links(); !created) return created;
        if (auto tree = inventory(destination_); !tree) return std::unexpected(Failure(tree.error()));
        return {};
    }

private:
    std::expected<void, Failure> read_entries() {
        std::uint64_t count = 0;
        while (true) {
            auto item = reader_.next();
            if (item && !item->has_value()) return {};
            // Counted before the item is looked at, so the limit wins over a read error.
            if (count >= MAX_ARCHIVE_ENTRIES) return std::unexpected(Failure(messages::TOO_MANY_ENTRIES));
            ++count;
            if (!item) return std::unexpected(Failure(item.error().display()));
            if (auto done = entry(**item); !done) return done;
        }
    }

    std::expected<void, Failure> entry(const velkor::platform::tar::Entry& entry) {
        std::string relative = entry.path_bytes();
        if (!velkor::platform::unicode::is_utf8(relative)) return std::unexpected(Failure(messages::NON_UTF8_ARCHIVE_PATH));
        while (!relative.empty() && relative.back() == '/') relative.pop_back();
        if (auto safe = safe_relative(relative); !safe) return std::unexpected(Failure(UNSAFE_PACKAGE_PATH));
        if (!seen_.insert(velkor::platform::unicode::to_lower(relative)).second) {
            return std::unexpected(Failure(messages::DUPLICATE_ARCHIVE_PATH));
        }
        std::string target = destination_ + "/" + relative;
        switch (entry.kind()) {
            case velkor::platform::tar::Kind::regular:
                return file(entry, target);
            case velkor::platform::tar::Kind::symlink:
                return link(entry, std::move(target), std::move(relative));
            case velkor::platform::tar::Kind::directory:
                if (auto made = posix::create_dirs(target); !made) return std::unexpected(Failure::io(made.error()));
                return {};
            case velkor::platform::tar::Kind::other:
                break;
        }
        return std::unexpected(Failure(messages::UNSUPPORTED_ARCHIVE_ENTRY));
    }

    std::expected<void, Failure> file(const velkor::platform::tar::Entry& entry, const std::string& target) {
        if (entry.size() > UINT64_MAX - extracted_) return std::unexpected(Failure(messages::ARCHIVE_SIZE_OVERFLOW));
        extracted_ += entry.size();
        if (extracted_ > MAX_EXTRACTED_BYTES) return std::unexpected(Failure(messages::EXTRACTED_TOO_LARGE));
        auto mode = entry.mode();
        if (!mode) return std::unexpected(Failure(mode.error().display()));
        const std::string parent = parent_of(target);
        if (parent.empty()) return std::unexpected(Failure(messages::MISSING_PARENT));
        if (auto made = posix::create_dirs(parent); !made) return std::unexpected(Failure::io(made.error()));

        // O_EXCL refuses anything already at the target, a dangling link
        // included, and never follows a link in the last component.
        posix::Descriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!fd) return std::unexpected(Failure::io(Error::os(errno)));

        Source source{reader_};
        if (auto copied = copy(source, fd.get()); !copied) {
            if (source.read_failed) return std::unexpected(Failure(std::get<velkor::platform::tar::Error>(copied.error()).display()));
            return std::unexpected(Failure::io(std::get<Error>(std::move(copied).error())));
        }
        // Writeback starts now; the data sync, the permission bits and the
        // close follow once a few later files are under way (see settle).
        ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        written_.push_back({std::move(fd), *mode});
        if (written_.size() > SYNC_WINDOW) return settle_oldest();
        return {};
    }

    // Each file is synced, then given its permission bits (after the sync,
    // before the close; the descriptor names exactly the file just created,
    // only the permission bits are kept, and the umask does not apply), then
    // closed. Doing this a window of files behind the writing lets one journal
    // commit and one device flush cover many files instead of one each, which
    // is most of the cost of syncing thousands of small files.
    std::expected<void, Failure> settle_oldest() {
        WrittenFile file = std::move(written_.front());
        written_.pop_front();
        if (::fdatasync(file.fd.get()) != 0) return std::unexpected(Failure::io(Error::os(errno)));
        if (::fchmod(file.fd.get(), file.mode & 0777) != 0) return std::unexpected(Failure::io(Error::os(errno)));
        if (file.fd.close() != 0) return std::unexpected(Failure::io(Error::os(errno)));
        return {};
    }

    std::expected<void, Failure> settle_all() {
        while (!written_.empty()) {
            if (auto done = settle_oldest(); !done) return done;
        }
        return {};
    }

    // Until the reader reports the end of the entry's data; a failure is the
    // reader's or the disk's, and the Source tells which.
    std::expected<void, std::variant<velkor::platform::tar::Error, Error>> copy(Source& source, int fd) {
        while (true) {
            auto got = source.read(buffer_);
            if (!got) return std::unexpected(std::move(got).error());
            if (*got == 0) return {};
            if (auto put = write_all(fd, std::span(buffer_).first(*got)); !put) {
                return std::unexpected(std::move(put).error());
            }
        }
    }

    std::expected<void, Failure> link(const velkor::platform::tar::Entry& entry, std::string target, std::string relative) {
        const auto& text = entry.link_target();
        if (!text || text->empty()) return std::unexpected(Failure(messages::MISSING_SYMLINK_TARGET));
        if (text->front() == '/') return std::unexpected(Failure(messages::ABSOLUTE_ARCHIVE_SYMLINK));
        links_.push_back({std::move(target), std::move(relative), *text});
        return {};
    }

    // Every check of every link passes before the first link is made.
    std::expected<void, Failure> check_links() const {
        std::set<std::string_view> link_paths;
        for (const auto& link : links_) link_paths.insert(link.path);
        for (const auto& link : links_) {
            for (std::string up = parent_of(link.path); !up.empty(); up = parent_of(up)) {
                if (link_paths.contains(up)) return std::unexpected(Failure(messages::SYMLINK_PARENT));
                if (up == "/") break;
            }
            if (parent_of(link.path).empty()) return std::unexpected(Failure(messages::MISSING_LINK_PARENT));
            if (escapes(link)) return std::unexpected(Failure(messages::SYMLINK_ESCAPES));
        }
        return {};
    }

    // Purely textual: the base is the link's directory inside the package,
    // and the target may climb no higher than the package root.
    static bool escapes(const PendingLink& link) {
        std::size_t depth = 0;
        for (char c : link.relative) {
            if (c == '/') ++depth;
        }
        std::string_view rest = link.text;
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (depth == 0) return true;
                --depth;
            } else {
                ++depth;
            }
        }
        return false;
    }

    std::expected<void, Failure> create_links() const {
        for (const auto& link : links_) {
            const std::string parent = parent_of(link.path);
            if (parent.empty()) return std::unexpected(Failure(messages::MISSING_LINK_PARENT));
            for (std::string up = parent; !up.empty(); up = up == "/" ? std::string() : parent_of(up)) {
                struct stat status {};
                if (::lstat(up.c_str(), &status) == 0) {
                    if (auto guard = reject_links(up); !guard) return std::unexpected(Failure(guard.error()));
                    break;
                }
                if (errno != ENOENT) return std::unexpected(Failure::io(Error::os(errno)));
            }
            if (auto made = posix::create_dirs(parent); !made) return std::unexpected(Failure::io(made.error()));
            // A link cannot hold a NUL byte; cutting the text there would make
            // a link other than the one the archive names.
            if (link.text.find('\0') != std::string::npos) {
                return std::unexpected(Failure::io(Error::custom("InvalidInput", std::string(messages::LINK_TARGET_NUL))));
            }
            if (::symlink(link.text.c_str(), link.path.c_str()) != 0) {
                return std::unexpected(Failure::io(Error::os(errno)));
            }
        }
        return {};
    }

    velkor::platform::tar::GzipTarReader reader_;
    std::string destination_;
    std::set<std::string> seen_;
    std::vector<PendingLink> links_;
    std::deque<WrittenFile> written_;
    std::uint64_t extracted_ = 0;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(COPY_CHUNK);
};

}  // namespace

std::expected<void, Failure> extract(std::span<const std::uint8_t> archive, const std::filesystem::path& directory) {
    if (archive.size() > MAX_ARCHIVE_BYTES) return std::unexpected(Failure(messages::ARCHIVE_TOO_LARGE));
    if (::mkdir(directory.c_str(), 0777) != 0) return std::unexpected(Failure::io(Error::os(errno)));
    if (auto guard = reject_links(directory); !guard) return std::unexpected(Failure(guard.error()));
    DestinationGuard owner(directory);

    std::string destination = directory.string();
    while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
    Extraction extraction(archive, std::move(destination));
    if (auto done = extraction.run(); !done) return done;
    owner.release();
    return {};
}

std::expected<void, std::string> extract_archive(std::span<const std::uint8_t> archive,
                                                 const std::filesystem::path& directory) {
    auto done = extract(archive, directory);
    if (!done) return std::unexpected(std::move(done).error().message());
    return {};
}

}  // namespace velkor_desktop_bootstrap::package
