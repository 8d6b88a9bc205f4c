// MessageBuffer: the host's captured message handed to every decode call.
//
// Operations sit in fixed virtual slots (slot number in the comment); the
// unused slots are placeholders that keep the numbering on the Itanium ABI.
// Host objects are never destroyed through these interfaces, so they carry
// no virtual destructor (it would take slots of its own).
#pragma once

#include <cstdint>

class MessageBuffer {
public:
    /* 0 */ virtual std::int32_t GetMessageNumber() = 0;
    /* 1 */ virtual void MessageBufferSlot1() {}
    /* 2 */ virtual const std::uint8_t *GetData() = 0;
    /* 3 */ virtual std::uint32_t GetLength() = 0;
    /* 4 */ virtual void MessageBufferSlot4() {}
    /* 5 */ virtual std::uint32_t GetOffset() = 0;
    /* 6 */ virtual void SetOffset(std::uint32_t offset) = 0;
    /* 7 */ virtual void MessageBufferSlot7() {}
    /* 8 */ virtual void MessageBufferSlot8() {}
    // The host copies the bytes; they become the whole message.
    /* 9 */ virtual void ReplaceContents(const std::uint8_t *bytes, std::uint32_t length) = 0;

protected:
    MessageBuffer() = default;
    MessageBuffer(const MessageBuffer &) = default;
    MessageBuffer &operator=(const MessageBuffer &) = default;
    ~MessageBuffer() = default;
};
