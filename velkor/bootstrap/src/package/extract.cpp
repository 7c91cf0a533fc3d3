#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <span>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "velkor/bootstrap/package.hpp"
#include "velkor/bootstrap/src/messages.hpp"
#include "velkor/bootstrap/src/package/sha256.hpp"
#include "velkor/platform/fs/fs.hpp"
#include "velkor/platform/tar/tar.hpp"
#include "velkor/platform/unicode/collision.hpp"
#include "velkor/platform/unicode/unicode.hpp"

namespace velkor::bootstrap::package {

namespace {

// File data goes from the decoder to the disk through this one buffer.
constexpr std::size_t COPY_CHUNK = 256 * 1024;

using velkor::platform::io::Error;
using velkor::platform::io::parent_of;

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
    // The layer's one removal: linear in the tree however deep it is.
    ~DestinationGuard() {
        if (armed_) velkor::platform::fs::remove_tree(path_.string());
    }
    void release() { armed_ = false; }

private:
    std::filesystem::path path_;
    bool armed_ = true;
};

// The directories this extraction made or found below the destination, as
// a tree of names: a path is found by its components, so memory and work
// stay linear in the length of the paths looked up, however deep the tree.
class DirectoryTree {
public:
    // The deepest known directory on path (a "/"-separated path below the
    // destination): how many leading bytes of path name it (0 for the
    // destination itself) and its node.
    struct Known {
        std::size_t length = 0;
        std::uint32_t node = 0;
    };

    [[nodiscard]] Known deepest(std::string_view path) {
        Known known;
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t slash = std::min(path.find('/', start), path.size());
            const auto at = children_.find(probe(known.node, path.substr(start, slash - start)));
            if (at == children_.end()) break;
            known = {slash, at->second};
            start = slash + 1;
        }
        return known;
    }

    std::uint32_t add(std::uint32_t parent, std::string_view name) {
        return children_.try_emplace(probe(parent, name), next_++).first->second;
    }

private:
    const std::string& probe(std::uint32_t parent, std::string_view name) {
        probe_.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
        probe_.append(name);
        return probe_;
    }

    std::unordered_map<std::string, std::uint32_t> children_;
    std::uint32_t next_ = 1;  // node 0: the destination
    std::string probe_;
};

// Finds a link that lies below another link in time linear in the total
// length of the link paths: each path's prefixes that end before a "/" are
// looked up by a rolling hash instead of being copied and hashed anew. The
// base is random, so nobody can prepare paths whose hashes collide; a
// candidate is confirmed by comparing the texts.
class LinkPrefixes {
public:
    explicit LinkPrefixes(const std::vector<std::string_view>& paths) : paths_(paths), base_(random_base()) {
        std::size_t longest = 0;
        for (const auto path : paths_) longest = std::max(longest, path.size());
        // Only a path shorter than another can be its ancestor.
        for (std::uint32_t i = 0; i < paths_.size(); ++i) {
            if (paths_[i].size() >= longest) continue;
            Rolling rolling;
            by_hash_.emplace(rolling.prefix(*this, paths_[i], paths_[i].size()), i);
            lengths_.push_back(paths_[i].size());
        }
        std::sort(lengths_.begin(), lengths_.end());
        lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
    }

    // True when some proper ancestor of path (a prefix ending before a "/")
    // is one of the paths. Only prefixes as long as some path are looked up,
    // so a path of half a million components costs one table lookup per
    // distinct link path length below it, not one per component.
    [[nodiscard]] bool below_another(std::string_view path) const {
        Rolling rolling;
        for (const std::size_t length : lengths_) {
            if (length >= path.size()) break;
            if (path[length] != '/') continue;
            const auto [first, last] = by_hash_.equal_range(rolling.prefix(*this, path, length));
            for (auto at = first; at != last; ++at) {
                if (paths_[at->second] == path.substr(0, length)) return true;
            }
        }
        return false;
    }

private:
    static constexpr std::uint64_t MODULUS = (std::uint64_t{1} << 61) - 1;

    static std::uint64_t random_base() {
        std::uint64_t value = 0x5bd1e9955bd1e995ULL;
        std::array<std::uint8_t, sizeof value> bytes{};
        if (velkor::platform::fs::random_bytes(bytes)) std::memcpy(&value, bytes.data(), sizeof value);
        return 256 + value % (MODULUS - 512);
    }

    // One step per word of up to seven bytes, tagged with its byte count:
    // the words of a text are cut at fixed offsets, so equal texts give equal
    // words and any two different texts different word sequences.
    [[nodiscard]] std::uint64_t step(std::uint64_t hash, std::string_view text, std::size_t at,
                                     std::size_t count) const {
        std::uint64_t word = static_cast<std::uint64_t>(count) << 56;
        for (std::size_t k = 0; k < count; ++k) {
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[at + k])) << (8 * k);
        }
        const unsigned __int128 product = static_cast<unsigned __int128>(hash) * base_ + word + 1;
        std::uint64_t folded = static_cast<std::uint64_t>(product >> 61) + static_cast<std::uint64_t>(product & MODULUS);
        while (folded >= MODULUS) folded -= MODULUS;
        return folded;
    }

    // The hash of ever longer prefixes of one text: whole words are hashed
    // once, and each prefix adds only its last, partial word.
    struct Rolling {
        std::uint64_t whole = 0;  // hash of the first `done` bytes
        std::size_t done = 0;     // a multiple of WORD

        std::uint64_t prefix(const LinkPrefixes& owner, std::string_view text, std::size_t length) {
            for (; done + WORD <= length; done += WORD) whole = owner.step(whole, text, done, WORD);
            return length == done ? whole : owner.step(whole, text, done, length - done);
        }
    };
    static constexpr std::size_t WORD = 7;

    const std::vector<std::string_view>& paths_;
    std::uint64_t base_;
    std::unordered_multimap<std::uint64_t, std::uint32_t> by_hash_;
    std::vector<std::size_t> lengths_;  // distinct, ascending
};

struct PendingLink {
    std::string relative;  // the entry's relative path
    std::string text;      // target bytes exactly as stored
    // Refuses the link once it is made, as a file or directory is refused
    // once written (see numeric_fields).
    std::optional<std::string> numeric_fault;
};

class Extraction {
public:
    Extraction(std::span<const std::uint8_t> archive, std::string destination, Failures* keep_going)
        : reader_(archive), destination_(std::move(destination)), keep_going_(keep_going) {}

    std::expected<void, Failure> run(Inventory* result) {
        // A file synced in the background may have failed before the entry
        // that stopped the reading: the earlier failure is the outcome.
        if (auto entries = read_entries(); !entries) {
            if (auto settled = settle_all(); !settled) return settled;
            return entries;
        }
        if (auto settled = settle_all(); !settled) return settled;
        if (auto checked = check_links(); !checked) return checked;
        // Failures were kept: nothing was written after the first, so the
        // links and the final inventory would judge another tree.
        if (kept_ != 0) return {};
        if (auto created = create_links(); !created) return created;
        auto tree = inventory(destination_, std::move(written_));
        if (!tree) return std::unexpected(Failure(tree.error()).at(std::move(tree.error().subject)));
        if (result != nullptr) *result = std::move(*tree);
        return {};
    }

    [[nodiscard]] bool kept_failures() const { return kept_ != 0; }

private:
    // A failure after which the entries that follow can still be judged (a
    // name, a kind, a link's text). Without a collector it ends the
    // extraction, as ever; with one it is kept and the entry skipped, and
    // from then on entries are only judged, never written. What was queued
    // for syncing is settled first, so that a sync failure that would have
    // been the outcome still comes first.
    std::expected<void, Failure> refuse_entry(Failure failure) {
        if (keep_going_ == nullptr) return std::unexpected(std::move(failure));
        if (!judging_only_) {
            if (auto settled = settle_all(); !settled) return settled;
            judging_only_ = true;
        }
        keep(std::move(failure));
        return {};
    }

    void keep(Failure failure) {
        keep_going_->push_back(std::move(failure).refusal());
        ++kept_;
    }

    // An entry met after a kept failure: what its header alone decides.
    std::expected<void, Failure> judge_only(const velkor::platform::tar::Entry& entry) {
        if (auto added = add_declared_size(entry); !added) return added;
        if (auto mode = plain_mode(entry); !mode) return std::unexpected(std::move(mode).error());
        return numeric_fields(entry);
    }

    // Every item of the archive and every directory made as a missing
    // ancestor counts once toward the entry limit, so a few deep paths cannot
    // make more directories than the limit allows entries.
    std::expected<void, Failure> count_one() {
        if (count_ >= MAX_ARCHIVE_ENTRIES) return std::unexpected(Failure(messages::TOO_MANY_ENTRIES));
        ++count_;
        return {};
    }

    std::expected<void, Failure> read_entries() {
        while (true) {
            auto item = reader_.next();
            if (item && !item->has_value()) return {};
            // Counted before the item is looked at, so the limit wins over a read error.
            if (auto counted = count_one(); !counted) return counted;
            if (!item) {
                // A PAX record at fault is named by its own header.
                Failure failure(item.error().display());
                if (const auto& record = item.error().record()) {
                    return std::unexpected(std::move(failure).at(Subject::entry(*record)));
                }
                return std::unexpected(std::move(failure));
            }
            if (auto done = entry(**item); !done) return done;
        }
    }

    std::expected<void, Failure> entry(velkor::platform::tar::Entry& entry) {
        std::string relative = entry.take_path_bytes();
        if (!velkor::platform::unicode::is_utf8(relative)) {
            return refuse_entry(Failure(messages::NON_UTF8_ARCHIVE_PATH).at(Subject::entry(relative)));
        }
        while (!relative.empty() && relative.back() == '/') relative.pop_back();
        // A name in another normalization form is another name to the
        // readers and file systems that compose it.
        if (auto safe = safe_relative(relative); !safe || !velkor::platform::unicode::is_nfc(relative)) {
            return refuse_entry(Failure(UNSAFE_PACKAGE_PATH).at(Subject::entry(relative)));
        }
        if (!seen_.insert(relative)) {
            const std::string_view earlier = seen_.clash();
            return refuse_entry(Failure(messages::DUPLICATE_ARCHIVE_PATH)
                                    .at(earlier.empty() ? Subject::entry(relative) : Subject::entries(earlier, relative)));
        }
        auto done = place(entry, relative);
        if (!done) return std::unexpected(std::move(done).error().at(Subject::entry(relative)));
        return done;
    }

    std::expected<void, Failure> place(velkor::platform::tar::Entry& entry, std::string& relative) {
        switch (entry.kind()) {
            case velkor::platform::tar::Kind::regular:
                if (judging_only_) return judge_only(entry);
                if (auto done = file(entry, destination_ + "/" + relative, relative); !done) return done;
                return numeric_fields(entry);
            case velkor::platform::tar::Kind::symlink:
                return link(entry, std::move(relative));
            case velkor::platform::tar::Kind::directory:
                if (judging_only_) return judge_only(entry);
                if (auto added = add_declared_size(entry); !added) return added;
                if (auto mode = plain_mode(entry); !mode) return std::unexpected(std::move(mode).error());
                if (auto made = make_directories(destination_ + "/" + relative, true); !made) return made;
                return numeric_fields(entry);
            case velkor::platform::tar::Kind::other:
                break;
        }
        return refuse_entry(Failure(messages::UNSUPPORTED_ARCHIVE_ENTRY).at(Subject::entry(relative)));
    }

    // Python's tarfile silently ends the archive at a header holding a
    // numeric field it cannot read, where GNU tar and bsdtar unpack every
    // entry. Checked after everything else about the entry has passed, so
    // that every other fault keeps its text: the rest of its data and
    // padding too, which the next item's read would have failed on (that
    // item counted first, as it would have been).
    std::expected<void, Failure> numeric_fields(const velkor::platform::tar::Entry& entry) {
        auto read = entry.numeric_fields();
        if (read) return {};
        if (auto finished = reader_.finish_entry(); !finished) {
            if (auto counted = count_one(); !counted) return counted;
            return std::unexpected(Failure(finished.error().display()));
        }
        return std::unexpected(Failure(read.error().display()));
    }

    // The mode of a file or directory, read before anything is made for it.
    // Other readers install set-id and sticky bits that extraction drops,
    // so an archive holding them is read one way only by refusing it.
    static std::expected<std::uint32_t, Failure> plain_mode(const velkor::platform::tar::Entry& entry) {
        auto mode = entry.mode();
        if (!mode) return std::unexpected(Failure(mode.error().display()));
        if ((*mode & 07000) != 0) return std::unexpected(Failure(messages::SET_ID_MODE));
        return *mode;
    }

    // Files and directories alike: a directory's declared data adds to the
    // sum too, so no entry's size goes uncounted.
    std::expected<void, Failure> add_declared_size(const velkor::platform::tar::Entry& entry) {
        if (entry.size() > UINT64_MAX - extracted_) return std::unexpected(Failure(messages::ARCHIVE_SIZE_OVERFLOW));
        extracted_ += entry.size();
        if (extracted_ > MAX_EXTRACTED_BYTES) return std::unexpected(Failure(messages::EXTRACTED_TOO_LARGE));
        return {};
    }

    std::expected<void, Failure> file(const velkor::platform::tar::Entry& entry, const std::string& target,
                                      const std::string& relative) {
        if (auto added = add_declared_size(entry); !added) return added;
        auto mode = plain_mode(entry);
        if (!mode) return std::unexpected(std::move(mode).error());
        const std::string_view parent = parent_of(target);
        if (parent.empty()) return std::unexpected(Failure(messages::MISSING_PARENT));
        if (auto made = make_directories(parent, false); !made) return made;

        // The whole path must still be one the system takes, as when the
        // file is named from the root.
        if (target.size() >= PATH_MAX) return std::unexpected(Failure::io(Error::os(ENAMETOOLONG)));
        auto directory = open_parent(parent);
        if (!directory) return std::unexpected(std::move(directory).error());
        // Refuses anything already at the target, a dangling link included,
        // and never follows a link in the last component.
        auto created = velkor::platform::io::create_new(target.substr(parent.size() + 1), *directory);
        if (!created) return std::unexpected(Failure::io(std::move(created).error()));
        velkor::platform::io::Descriptor fd = std::move(*created);

        Source source{reader_};
        detail::Sha256 digest;
        if (!digest.ready()) return std::unexpected(Failure::io(Error::os(ENOMEM)));
        if (auto copied = copy(source, fd.get(), digest); !copied) {
            if (source.read_failed) return std::unexpected(Failure(std::get<velkor::platform::tar::Error>(copied.error()).display()));
            return std::unexpected(Failure::io(std::get<Error>(std::move(copied).error())));
        }
        // The digest of the bytes written is the digest of the file: the tree
        // is private, and nothing but this extraction writes in it. The final
        // inventory takes it instead of reading the file back (a path it
        // spells differently is simply read).
        written_.insert_or_assign(relative, digest.hex());
        // The data sync is queued; once it completes the file gets its
        // permission bits (after the sync, before the close; the descriptor
        // names exactly the file just created, only the permission bits are
        // kept, and the umask does not apply) and is closed. A failure is
        // reported in archive order, as if each file were synced in turn.
        if (auto queued = syncs_.add(fd.release(), *mode); !queued) return std::unexpected(Failure::io(queued.error()));
        return {};
    }

    std::expected<void, Failure> settle_all() {
        if (auto settled = syncs_.finish(); !settled) return std::unexpected(Failure::io(settled.error()));
        return {};
    }

    // Until the reader reports the end of the entry's data; a failure is the
    // reader's or the disk's, and the Source tells which.
    std::expected<void, std::variant<velkor::platform::tar::Error, Error>> copy(Source& source, int fd,
                                                                                 detail::Sha256& digest) {
        while (true) {
            auto got = source.read(buffer_);
            if (!got) return std::unexpected(std::move(got).error());
            if (*got == 0) return {};
            const auto chunk = std::span<const std::uint8_t>(buffer_).first(*got);
            if (auto put = velkor::platform::io::write_all(fd, chunk); !put) return std::unexpected(std::move(put).error());
            digest.update(chunk);
        }
    }

    std::expected<void, Failure> link(const velkor::platform::tar::Entry& entry, std::string&& relative) {
        const auto& text = entry.link_target();
        if (!text || text->empty()) {
            return refuse_entry(Failure(messages::MISSING_SYMLINK_TARGET).at(Subject::entry(relative)));
        }
        if (text->front() == '/') {
            return refuse_entry(Failure(messages::ABSOLUTE_ARCHIVE_SYMLINK).at(Subject::entry(relative)));
        }
        auto read = entry.numeric_fields();
        links_.push_back({std::move(relative), *text,
                          read ? std::nullopt : std::optional<std::string>(read.error().display())});
        return {};
    }

    // Every check of every link passes before the first link is made; with a
    // collector every link's first failing check is kept.
    std::expected<void, Failure> check_links() {
        std::vector<std::string_view> paths;
        paths.reserve(links_.size());
        for (const auto& link : links_) paths.emplace_back(link.relative);
        const LinkPrefixes prefixes(paths);
        for (const auto& link : links_) {
            const auto at = Subject::entry(link.relative);
            std::optional<Failure> failed;
            if (prefixes.below_another(link.relative)) {
                failed = Failure(messages::SYMLINK_PARENT).at(at);
            } else if (parent_of(destination_ + "/" + link.relative).empty()) {
                failed = Failure(messages::MISSING_LINK_PARENT).at(at);
            } else if (escapes(link)) {
                failed = Failure(messages::SYMLINK_ESCAPES).at(at);
            }
            if (!failed) continue;
            if (keep_going_ == nullptr) return std::unexpected(std::move(*failed));
            keep(std::move(*failed));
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

    // A directory this extraction made or found is still a directory with
    // no link above it inside the destination: nothing is ever removed, and
    // no link is made until every link is known not to lie below another.
    // So the walk for the nearest existing ancestor and its link guard are
    // needed only above a parent that is not yet known.
    std::expected<void, Failure> create_links() {
        for (const auto& link : links_) {
            if (auto made = create_link(link); !made) {
                return std::unexpected(std::move(made).error().at(Subject::entry(link.relative)));
            }
        }
        return {};
    }

    std::expected<void, Failure> create_link(const PendingLink& link) {
        // Joined only now, one link at a time: the list keeps no second
        // copy of every path.
        const std::string path = destination_ + "/" + link.relative;
        const std::string_view parent = parent_of(path);
        if (parent.empty()) return std::unexpected(Failure(messages::MISSING_LINK_PARENT));
        if (!known_directory(parent)) {
            if (parent.size() >= PATH_MAX) return std::unexpected(Failure::io(Error::os(ENAMETOOLONG)));
            for (std::string_view up = parent; !up.empty(); up = up == "/" ? std::string_view() : parent_of(up)) {
                const std::string at(up);
                struct stat status {};
                if (::lstat(at.c_str(), &status) == 0) {
                    if (auto guard = reject_links(at); !guard) return std::unexpected(Failure(guard.error()));
                    break;
                }
                if (errno != ENOENT) return std::unexpected(Failure::io(Error::os(errno)));
            }
            if (auto made = make_directories(parent, false); !made) return made;
        }
        // A link cannot hold a NUL byte; cutting the text there would make
        // a link other than the one the archive names.
        if (link.text.find('\0') != std::string::npos) {
            return std::unexpected(Failure::io(Error::custom("InvalidInput", std::string(messages::LINK_TARGET_NUL))));
        }
        if (::symlink(link.text.c_str(), path.c_str()) != 0) {
            return std::unexpected(Failure::io(Error::os(errno)));
        }
        if (link.numeric_fault) return std::unexpected(Failure(*link.numeric_fault));
        return {};
    }

    // Whether path is the destination or a directory below it that is known.
    bool known_directory(std::string_view path) {
        if (path == destination_) return true;
        if (path.size() <= destination_.size() || path[destination_.size()] != '/') return false;
        const std::string_view below = path.substr(destination_.size() + 1);
        return directories_.deepest(below).length == below.size();
    }

    // mkdir of path and of every missing ancestor, 0777 before the umask.
    // Directories already made or found are remembered, so a path below
    // them costs no system call; each one made counts toward the entry
    // limit, except the path of an explicit directory entry (already counted
    // as an item). The nearest known ancestor is opened once and every level
    // below it is made and entered relative to its parent, so a deep chain
    // costs the kernel one step per level, not a walk of the whole path. The
    // errors are those of making the path in one call: a file at the path
    // gives EEXIST, a file at an ancestor ENOTDIR, a path longer than the
    // system takes ENAMETOOLONG before anything is made.

    std::expected<void, Failure> make_directories(std::string_view path, bool explicit_entry) {
        if (path == destination_) return {};
        if (path.size() >= PATH_MAX) return std::unexpected(Failure::io(Error::os(ENAMETOOLONG)));
        if (path.size() <= destination_.size() || path[destination_.size()] != '/') {
            return std::unexpected(Failure::io(Error::os(ENOENT)));
        }
        const std::string_view below = path.substr(destination_.size() + 1);
        const DirectoryTree::Known deepest = directories_.deepest(below);
        if (deepest.length == below.size()) return {};
        // path.substr(0, known) is the nearest ancestor known to be a directory.
        std::size_t known = destination_.size() + (deepest.length == 0 ? 0 : 1 + deepest.length);
        std::uint32_t node = deepest.node;
        auto opened = velkor::platform::io::open_directory(std::string(path.substr(0, known)));
        if (!opened) return std::unexpected(Failure::io(std::move(opened).error()));
        velkor::platform::io::Descriptor level = std::move(*opened);
        while (known < path.size()) {
            const std::size_t end = std::min(path.find('/', known + 1), path.size());
            const std::string name(path.substr(known + 1, end - known - 1));
            const bool last = end == path.size();
            if (!(last && explicit_entry)) {
                if (auto counted = count_one(); !counted) return counted;
            }
            if (::mkdirat(level.get(), name.c_str(), 0777) != 0) {
                const int error = errno;
                struct stat status {};
                if (::fstatat(level.get(), name.c_str(), &status, 0) != 0 || !S_ISDIR(status.st_mode)) {
                    return std::unexpected(Failure::io(Error::os(error == EEXIST && !last ? ENOTDIR : error)));
                }
            }
            node = directories_.add(node, name);
            known = end;
            if (!last) {
                auto next = velkor::platform::io::open_directory(name, level.get());
                if (!next) return std::unexpected(Failure::io(std::move(next).error()));
                level = std::move(*next);
            }
        }
        return {};
    }

    // The directory that receives files, kept open while consecutive files
    // go into it, so each file is created relative to it.
    std::expected<int, Failure> open_parent(std::string_view parent) {
        if (!parent_fd_ || parent != parent_path_) {
            auto opened = velkor::platform::io::open_directory(std::string(parent));
            if (!opened) return std::unexpected(Failure::io(std::move(opened).error()));
            parent_fd_ = std::move(*opened);
            parent_path_ = parent;
        }
        return parent_fd_.get();
    }

    velkor::platform::tar::GzipTarReader reader_;
    std::string destination_;
    // Keys of paths too long to be made are held as digests: see SeenPaths.
    velkor::platform::unicode::SeenPaths seen_{PATH_MAX};
    DirectoryTree directories_;
    velkor::platform::io::Descriptor parent_fd_;
    std::string parent_path_;
    std::uint64_t count_ = 0;
    std::vector<PendingLink> links_;
    velkor::platform::fs::DataSyncs syncs_;
    std::uint64_t extracted_ = 0;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(COPY_CHUNK);
    Failures* keep_going_ = nullptr;
    bool judging_only_ = false;  // after a kept failure: entries judged, nothing written
    std::size_t kept_ = 0;
    // Package-relative path of each file written -> SHA-256 of its bytes.
    Inventory written_;
};

}  // namespace

namespace {

std::expected<void, Failure> extract_into(std::span<const std::uint8_t> archive, const std::filesystem::path& directory,
                                          Inventory* tree, Failures* keep_going) {
    if (archive.size() > MAX_ARCHIVE_BYTES) return std::unexpected(Failure(messages::ARCHIVE_TOO_LARGE));
    if (::mkdir(directory.c_str(), 0777) != 0) return std::unexpected(Failure::io(Error::os(errno)));
    if (auto guard = reject_links(directory); !guard) return std::unexpected(Failure(guard.error()));
    DestinationGuard owner(directory);

    std::string destination = directory.string();
    while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
    Extraction extraction(archive, std::move(destination), keep_going);
    if (auto done = extraction.run(tree); !done) return done;
    if (extraction.kept_failures()) return {};  // not extracted: removed by the guard
    owner.release();
    return {};
}

}  // namespace

std::expected<void, Failure> extract(std::span<const std::uint8_t> archive, const std::filesystem::path& directory) {
    return extract_into(archive, directory, nullptr, nullptr);
}

std::expected<void, Message> extract_archive(std::span<const std::uint8_t> archive,
                                                 const std::filesystem::path& directory) {
    auto done = extract(archive, directory);
    if (!done) return std::unexpected(std::move(done).error().refusal());
    return {};
}

std::expected<void, Message> extract_archive(std::span<const std::uint8_t> archive,
                                                 const std::filesystem::path& directory, Inventory& tree,
                                                 Failures* keep_going) {
    Verdict verdict(keep_going);
    auto done = extract_into(archive, directory, &tree, keep_going);
    if (!done) return std::unexpected(verdict.end(std::move(done).error().refusal()));
    if (verdict.failed()) return std::unexpected(verdict.first());
    return {};
}

}  // namespace velkor::bootstrap::package
