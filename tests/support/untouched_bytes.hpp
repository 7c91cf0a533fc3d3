#pragma once
// A long run of readable bytes that costs no memory: anonymous pages that
// are reserved but never touched (they would read as zeros). For tests of a
// size limit that is judged on the length alone, so that the span they pass
// really has storage behind every byte it claims.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace velkor::tests::support {

class UntouchedBytes {
public:
    explicit UntouchedBytes(std::size_t size) : size_(size) {
        void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at == MAP_FAILED) std::abort();
        data_ = static_cast<const std::uint8_t*>(at);
    }
    ~UntouchedBytes() { ::munmap(const_cast<std::uint8_t*>(data_), size_); }
    UntouchedBytes(const UntouchedBytes&) = delete;
    UntouchedBytes& operator=(const UntouchedBytes&) = delete;

    [[nodiscard]] std::span<const std::uint8_t> span() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace velkor::tests::support
