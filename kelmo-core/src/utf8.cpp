#include "kelmo/core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kelmo {
namespace {

// How far the well-formed part of the sequence at `i` reaches: `length` bytes, of which `valid` are a
// well-formed start. The sequence is complete when both are equal; a byte that starts no sequence gives
// length 0.
struct SequenceAt {
    std::size_t length = 0;
    std::size_t valid = 0;
};

SequenceAt sequence_at(std::string_view bytes, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {1, 1};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 0};
    }
    std::size_t valid = 1;
    while (valid < length && i + valid < bytes.size()) {
        const unsigned char b = byte(i + valid);
        const unsigned char lo = valid == 1 ? low : 0x80;
        const unsigned char hi = valid == 1 ? high : 0xBF;
        if (b < lo || b > hi) break;
        ++valid;
    }
    return {length, valid};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
    const auto seq = sequence_at(bytes, i);
    return seq.valid == seq.length ? seq.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, the bulk of every document here, are passed eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        const auto seq = sequence_at(bytes, i);
        if (seq.length == 0 || seq.valid != seq.length) return false;
        i += seq.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto seq = sequence_at(bytes, i);
        if (seq.length != 0 && seq.valid == seq.length) {
            out.append(bytes.substr(i, seq.length));
            i += seq.length;
        } else {
            out += kReplacement;
            i += seq.length == 0 ? 1 : seq.valid;
        }
    }
    return out;
}

std::size_t utf8_character_count(std::string_view bytes) {
    std::size_t count = 0;
    for (char c : bytes) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace kelmo
