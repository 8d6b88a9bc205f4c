// Bounds-checked big-endian reads over (pointer, length). A read that
// would leave the bytes yields 0 instead of touching memory past them.
#pragma once

#include <cstddef>
#include <cstdint>

// Borrows the bytes without copying them, so they must outlive the reader. Each read asks Has
// first, and a returned 0 may be a stored zero or a read out of range; only Has tells the two
// apart.
class BigEndianReader {
public:
    BigEndianReader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool Has(std::size_t position, std::size_t count) const
    {
        // Testing position first keeps the subtraction from wrapping, and position + count is
        // never formed: size 20, position 18, count 4 compares 4 with 2 and fails.
        return position <= size_ && count <= size_ - position;
    }

    std::uint8_t U8(std::size_t position) const { return Has(position, 1) ? data_[position] : 0; }

    std::uint16_t U16(std::size_t position) const
    {
        if (!Has(position, 2)) {
            return 0;
        }
        return static_cast<std::uint16_t>((data_[position] << 8) | data_[position + 1]);
    }

    std::uint32_t U32(std::size_t position) const
    {
        if (!Has(position, 4)) {
            return 0;
        }
        return (static_cast<std::uint32_t>(data_[position]) << 24) |
               (static_cast<std::uint32_t>(data_[position + 1]) << 16) |
               (static_cast<std::uint32_t>(data_[position + 2]) << 8) |
               static_cast<std::uint32_t>(data_[position + 3]);
    }

    const std::uint8_t *Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
};
