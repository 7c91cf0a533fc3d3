#pragma once
// Raw DEFLATE decoding (no zlib or gzip wrapper) of input held in memory,
// shared by the gzip layer of the tar reader and the ZIP content reader.
// Decoding runs on demand: each read decodes only into the buffer it is
// given, and output produced before a fault is delivered before the fault.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

namespace velkor::platform::inflate {

// The texts of a damaged or cut stream, the same for both archive kinds.
inline constexpr std::string_view CORRUPT_DEFLATE = "corrupt deflate stream";
inline constexpr std::string_view INCOMPLETE_DEFLATE = "incomplete deflate stream";

enum class Fault : std::uint8_t {
    corrupt,        // malformed data, incomplete or over-subscribed code sets included
    incomplete,     // the input ended before the final block did
    out_of_memory,  // no text of its own: each reader words it in its own error form
};

// CORRUPT_DEFLATE or INCOMPLETE_DEFLATE; empty for out_of_memory.
[[nodiscard]] std::string_view text(Fault fault);

class RawInflater {
public:
    // The input is borrowed: it must outlive the inflater.
    explicit RawInflater(std::span<const std::uint8_t> input);
    ~RawInflater();
    RawInflater(RawInflater&&) noexcept;
    RawInflater& operator=(RawInflater&&) noexcept;

    // Fills at most out.size() bytes and returns how many; 0 once the final
    // block has ended (or for an empty out). A fault met after some output in
    // the same call is held back and returned by the next call, so the caller
    // sees every byte before the fault first. A fault is sticky.
    [[nodiscard]] std::expected<std::size_t, Fault> read(std::span<std::uint8_t> out);

    // Input bytes taken so far; once the stream has ended, where the bytes
    // after it (a gzip trailer) begin.
    [[nodiscard]] std::size_t consumed() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velkor::platform::inflate
