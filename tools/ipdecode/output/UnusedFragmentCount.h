// The fragments of a run that no reassembled datagram has used. A
// fragment's frame number is held only until a datagram uses it, so that
// what is held follows the fragments still waiting (and those never used),
// not the frames read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsp::ipdecode {

class UnusedFragmentCount {
public:
    // The frame is a fragment. Frames come in the order they are read; a
    // datagram uses only frames read before it, or its own.
    void Fragment(std::uint64_t frame);
    // A reassembled datagram used the frame (a fragment or not).
    void Used(std::uint64_t frame);
    std::uint64_t Count() const { return waiting_.size() - usedInPlace_ + unnumbered_; }
    // How many frame numbers are held, used ones not yet squeezed out among them.
    std::size_t Held() const { return waiting_.size(); }

private:
    // Each waiting fragment as its frame number shifted left by one, the
    // low bit marking it used: in increasing order, searched by halves.
    // Message numbers are 32-bit, so every frame a datagram can use fits.
    std::vector<std::uint32_t> waiting_;
    std::size_t usedInPlace_ = 0;
    // Fragments beyond the message numbers, which no datagram can name.
    std::uint64_t unnumbered_ = 0;
};

} // namespace tsp::ipdecode
