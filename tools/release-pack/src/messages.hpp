#pragma once
// The texts only release-pack prints; every other refusal is the text the
// gates print for the same fault.
#include <string_view>

namespace velkor::tools::release_pack::messages {

inline constexpr std::string_view TREE_HOLDS_MANIFEST = "Tree already holds package.json";
inline constexpr std::string_view TREE_CHANGED = "Tree changed while it was packed";
// OUTPUT is replaced by a rename: a device, FIFO, socket or directory there
// is not a file this run may take the place of.
inline constexpr std::string_view OUTPUT_NOT_REGULAR_FILE = "Output exists and is not a regular file";
// An archive written into what is packed would be packed by the next run.
inline constexpr std::string_view OUTPUT_INSIDE_TREE = "Output lies inside the tree";
// ZIP names are UTF-8 here; addon-gate would read other bytes as CP437 and
// install the file under another name than the one packed.
inline constexpr std::string_view NON_UTF8_EXTENSION_PATH = "Non-UTF8 extension path";
// release-gate's own texts for a package it unpacked.
inline constexpr std::string_view EXECUTABLE_MISSING = "Package executable is missing";

}  // namespace velkor::tools::release_pack::messages
