// DecodeTextSink: the decode text of one message and what goes with it.
//
// A plain record shared by host and decoder. Documented layout (32-bit):
//   16 text, 22 textEnabled, 40..47 messageStamp (low word first).
// On a 64-bit build the text pointer takes 8 bytes and everything after it
// moves: text 16..23, textEnabled 26, messageStamp 48..55 (aligned), size 56.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct DecodeTextSink {
    std::int32_t reserved0[4] = {};
    // The growable decode text; decoders only append to it.
    std::string *text = nullptr;
    std::int16_t reserved1 = 0;
    // Non-zero when the host wants decode text.
    std::uint8_t textEnabled = 0;
    std::uint8_t reserved2 = 0;
    std::int32_t reserved3[4] = {};
    // The host's time stamp of the message, in units of its choosing.
    std::int64_t messageStamp = 0;
};

// True when the host wants decode text and gave a place for it.
inline bool TextWanted(const DecodeTextSink &text) { return text.textEnabled != 0 && text.text != nullptr; }

// Appends a line to the decode text when the host wants text.
inline void AppendDecodeText(DecodeTextSink &text, const char *line)
{
    if (TextWanted(text)) {
        text.text->append(line);
    }
}

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(DecodeTextSink, text) == 16);
static_assert(offsetof(DecodeTextSink, textEnabled) == 22);
static_assert(offsetof(DecodeTextSink, messageStamp) == 40);
#else
static_assert(offsetof(DecodeTextSink, text) == 16);
static_assert(offsetof(DecodeTextSink, textEnabled) == 26);
static_assert(offsetof(DecodeTextSink, messageStamp) == 48);
static_assert(sizeof(DecodeTextSink) == 56);
#endif
