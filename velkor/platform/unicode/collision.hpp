#pragma once
// The keys under which two names are one file on the App's file systems,
// which ignore letter case and Unicode normalisation: "ς" and "σ", "ß" and
// "ss", "café" composed and decomposed each name one file there. HFS+ also
// ignores some code points altogether (U+200B, U+FEFF, ...), and NTFS
// compares names by its upper-case table, so "ı" and "i" are one file there.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velkor::platform::unicode {

// The NFC form of the full default case fold of the text once its
// Default_Ignorable_Code_Point characters are dropped, on the machine's ICU
// data as it is. They go before the fold and the normaliser, so marks they
// kept apart compose: "e" U+034F U+0301 has the key of "é". Bytes that are
// not UTF-8 come back unchanged.
[[nodiscard]] std::string fold_key(std::string_view utf8);

// The text is in Unicode Normalization Form C, as ICU's NFC normaliser
// judges it (U+212A KELVIN SIGN is not: it becomes "K"). Bytes that are not
// UTF-8 count as normalised: there is nothing to compose.
[[nodiscard]] bool is_nfc(std::string_view utf8);

// Each code point replaced by its simple upper-case mapping (ICU's
// u_toupper: no context, one code point for one), nothing dropped or
// normalised. Bytes that are not UTF-8 come back unchanged.
[[nodiscard]] std::string upper_key(std::string_view utf8);

// Paths seen so far ("/"-separated), each under its three keys: the
// lower-case mapping (to_lower), fold_key and upper_key of the whole path. A
// path is a duplicate when any key equals the key of the same kind of a path
// seen before. Work and memory are linear in the bytes of the paths
// inserted; a key text equal to another key of the same path is held once.
// This is the one duplicate test of extraction, the ZIP walk and
// release-pack.
class SeenPaths {
public:
    // Keys of whole_key_limit bytes or more are held as a digest, and paths
    // that long are not kept for clash(). Extraction passes PATH_MAX: up to
    // 64 MiB of long names can arrive there, held once by the pending links
    // and not three more times as keys, while every key of a path the system
    // could create stays whole, so the test is exact for all of them.
    explicit SeenPaths(std::size_t whole_key_limit = SIZE_MAX) : whole_key_limit_(whole_key_limit) {}

    // False for a duplicate; otherwise all three keys are remembered.
    [[nodiscard]] bool insert(std::string_view path);
    // The same for a path with a second reading of its name: false when
    // either reading is a duplicate of a path seen before (the two are not
    // compared with each other); otherwise the keys of both are remembered.
    [[nodiscard]] bool insert(std::string_view path, std::string_view second_reading);
    // The same for a path whose bytes the caller keeps alive and unchanged
    // for as long as this set (a view into an archive held in memory): it
    // is held as it is, whatever its length, and never copied.
    [[nodiscard]] bool insert_kept(std::string_view path);
    [[nodiscard]] bool insert_kept(std::string_view path, std::string_view second_reading);

    // After insert returned false: the path seen before that it is one with
    // (empty before any insert, and for one not kept).
    [[nodiscard]] std::string_view clash() const {
        return clash_ < paths_.size() ? paths_[clash_] : std::string_view();
    }

private:
    [[nodiscard]] bool insert_readings(std::string_view path, std::optional<std::string_view> second_reading,
                                       bool kept_by_caller);
    // The key as held: a tag byte, then the key itself or, from the limit
    // on, its digest (the tag keeps a whole key from ever equalling one).
    [[nodiscard]] std::string stored(std::string key) const;
    // The text held for this insertion that equals text, made if none does.
    [[nodiscard]] std::string_view hold(std::string&& text, std::span<const std::string_view> held);

    std::size_t whole_key_limit_;
    // Key texts and paths; a text equal to another of the same insertion is
    // held once (most paths have two or three equal keys, and a lower-case
    // ASCII path equals its own lower-case key). A deque never moves what it
    // holds.
    std::deque<std::string> texts_;
    // Each key -> the index in paths_ of the first path that gave it.
    std::unordered_map<std::string_view, std::size_t> lower_;
    std::unordered_map<std::string_view, std::size_t> folded_;
    std::unordered_map<std::string_view, std::size_t> upper_;
    std::vector<std::string_view> paths_;
    std::size_t clash_ = 0;
};

// Where a name ends in the three trees of SeenTree; the root by default.
struct NameNode {
    std::uint32_t lower = 0;
    std::uint32_t folded = 0;
    std::uint32_t upper = 0;
};

// The same test for a caller that walks a tree and meets each name below
// its directory. "/" neither changes case, nor combines with a neighbour,
// nor is it ignorable, so a whole path's key is its components' keys joined
// by "/": the keys are kept as three trees of component keys, and each name
// is inserted below the node of its directory, never as its whole path. Work
// and memory then stay linear in the length of the names, however deep the
// tree.
class SeenTree {
public:
    // The node of name (one or more components) below `under`, or nothing
    // when the path it ends is a duplicate; otherwise that path counts as
    // seen.
    [[nodiscard]] std::optional<NameNode> insert(std::string_view name, NameNode under = {});

private:
    class Tree {
    public:
        std::uint32_t child(std::uint32_t parent, std::string_view key);
        std::vector<bool> seen = std::vector<bool>(1, false);

    private:
        std::unordered_map<std::string, std::uint32_t> children_;
        std::string probe_;
    };

    Tree lower_;
    Tree folded_;
    Tree upper_;
};

}  // namespace velkor::platform::unicode
