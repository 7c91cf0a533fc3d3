#pragma once
// The keys under which two names are one file on the App's file systems,
// which ignore letter case and Unicode normalisation: "ς" and "σ", "ß" and
// "ss", "café" composed and decomposed each name one file there.
#include <string>
#include <string_view>
#include <unordered_set>

namespace platform::unicode {

// The NFC form of the full default case fold of the text, on the machine's
// ICU data as it is. Bytes that are not UTF-8 come back unchanged.
[[nodiscard]] std::string fold_key(std::string_view utf8);

// Both keys of a name: the lower-case mapping (to_lower) and fold_key.
struct CollisionKeys {
    std::string lower;
    std::string folded;
};

[[nodiscard]] CollisionKeys collision_keys(std::string_view utf8);

// The keys of "directory/name" from the keys of its two parts. "/" neither
// changes case nor combines with a neighbour, so this equals the keys of the
// joined text, at the cost of one copy.
[[nodiscard]] CollisionKeys join_keys(const CollisionKeys& directory, const CollisionKeys& name);

// Names seen so far. A name is a duplicate when either of its keys equals
// the key of the same kind of a name seen before.
class SeenNames {
public:
    // False for a duplicate; otherwise both keys are remembered.
    [[nodiscard]] bool insert(std::string_view utf8) { return insert(collision_keys(utf8)); }
    [[nodiscard]] bool insert(CollisionKeys keys);

private:
    std::unordered_set<std::string> lower_;
    std::unordered_set<std::string> folded_;
};

}  // namespace platform::unicode
