// Bytes that a platform's link has taken from its port and not yet handed out: to the callers
// they are still the port's receive queue, read first and dropped by a purge.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zarnek::link {

struct ReceiveHold {
    std::array<std::uint8_t, 64> bytes{};
    std::size_t at = 0;     // the next byte to hand out
    std::size_t count = 0;  // bytes held from `at` on

    bool Empty() const { return count == 0; }
    void Clear() {
        at = 0;
        count = 0;
    }
    // Hands out up to `max` bytes, in the order they came.
    std::size_t TakeOut(std::uint8_t* buffer, std::size_t max) {
        const std::size_t n = std::min(max, count);
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        count -= n;
        if (count == 0) at = 0;
        return n;
    }
    // Where the next bytes taken from the port go, right behind those held; Room() of them fit.
    std::uint8_t* Tail() {
        if (at > 0) {
            std::memmove(bytes.data(), bytes.data() + at, count);
            at = 0;
        }
        return bytes.data() + count;
    }
    std::size_t Room() const { return bytes.size() - at - count; }
};

}  // namespace zarnek::link
