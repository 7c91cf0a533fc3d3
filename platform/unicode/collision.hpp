#pragma once
// The keys under which two names are one file on the App's file systems,
// which ignore letter case and Unicode normalisation: "ς" and "σ", "ß" and
// "ss", "café" composed and decomposed each name one file there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velkor::platform::unicode {

// The NFC form of the full default case fold of the text, on the machine's
// ICU data as it is. Bytes that are not UTF-8 come back unchanged.
[[nodiscard]] std::string fold_key(std::string_view utf8);

// Paths seen so far ("/"-separated), each under its two keys: the
// lower-case mapping (to_lower) and fold_key of the whole path. A path is a
// duplicate when either key equals the key of the same kind of a path seen
// before. Work and memory are linear in the bytes of the paths inserted.
class SeenPaths {
public:
    // False for a duplicate; otherwise both keys are remembered.
    [[nodiscard]] bool insert(std::string_view path);
    // The same for a path with a second reading of its name: false when
    // either reading is a duplicate of a path seen before (the two are not
    // compared with each other); otherwise the keys of both are remembered.
    [[nodiscard]] bool insert(std::string_view path, std::string_view second_reading);

    // After insert returned false: the path seen before that it is one with
    // (empty before any insert).
    [[nodiscard]] std::string_view clash() const {
        return clash_ < paths_.size() ? std::string_view(paths_[clash_]) : std::string_view();
    }

private:
    [[nodiscard]] bool insert_readings(std::string_view path, std::optional<std::string_view> second_reading);

    // Each key -> the index of the first path that gave it.
    std::unordered_map<std::string, std::size_t> lower_;
    std::unordered_map<std::string, std::size_t> folded_;
    std::vector<std::string> paths_;
    std::size_t clash_ = 0;
};

// Where a name ends in the two trees of SeenTree; the root by default.
struct NameNode {
    std::uint32_t lower = 0;
    std::uint32_t folded = 0;
};

// The same test for a caller that walks a tree and meets each name below
// its directory. "/" neither changes case nor combines with a neighbour, so
// a whole path's key is its components' keys joined by "/": the keys are
// kept as two trees of component keys, and each name is inserted below the
// node of its directory, never as its whole path. Work and memory then stay
// linear in the length of the names, however deep the tree.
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
};

}  // namespace velkor::platform::unicode
