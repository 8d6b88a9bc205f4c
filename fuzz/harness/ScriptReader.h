// Reads a fuzzer input as a stream of small fields. Past the end every
// field reads as zero, so any byte string is a valid script and the
// fuzzer never has to learn a framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tsp::fuzz {

class ScriptReader {
public:
    explicit ScriptReader(std::span<const std::uint8_t> input) : input_(input) {}

    bool AtEnd() const { return position_ >= input_.size(); }

    std::uint8_t U8() { return AtEnd() ? 0 : input_[position_++]; }
    std::uint16_t U16() { return static_cast<std::uint16_t>((U8() << 8) | U8()); }
    std::uint32_t U32() { return (static_cast<std::uint32_t>(U16()) << 16) | U16(); }
    std::uint64_t U64() { return (static_cast<std::uint64_t>(U32()) << 32) | U32(); }

    // Up to count bytes, fewer when the input runs out.
    std::span<const std::uint8_t> Bytes(std::size_t count)
    {
        const std::size_t left = AtEnd() ? 0 : input_.size() - position_;
        const std::size_t taken = count < left ? count : left;
        const std::span<const std::uint8_t> bytes = input_.subspan(AtEnd() ? input_.size() : position_, taken);
        position_ += taken;
        return bytes;
    }

    // A length in a variable-size code that makes the interesting ranges
    // cheap to reach: small values in one byte, any 16-bit value in three,
    // the last 256 values below 65536 and a stretch beyond it in two.
    //   0x00-0x7F  the byte itself
    //   0x80-0xBF  14 bits: low 6 bits, then one byte
    //   0xC0-0xDF  a 16-bit value follows
    //   0xE0-0xEF  65535 minus the next byte
    //   0xF0-0xFF  65536 plus 12 bits: low 4 bits, then one byte
    std::size_t Size()
    {
        const std::uint8_t code = U8();
        if (code < 0x80) {
            return code;
        }
        if (code < 0xC0) {
            return (static_cast<std::size_t>(code & 0x3F) << 8) | U8();
        }
        if (code < 0xE0) {
            return U16();
        }
        if (code < 0xF0) {
            return 65535 - static_cast<std::size_t>(U8());
        }
        return 65536 + ((static_cast<std::size_t>(code & 0x0F) << 8) | U8());
    }

private:
    std::span<const std::uint8_t> input_;
    std::size_t position_ = 0;
};

} // namespace tsp::fuzz
