// DecodeContext: the host's context of a decode request; it hands out the
// attribute sink and the text sink of the message being decoded.
#pragma once

class AttributeSink;
struct DecodeTextSink;

class DecodeContext {
public:
    /* 0 */ virtual AttributeSink *GetAttributeSink() = 0;
    /* 1 */ virtual void DecodeContextSlot1() {}
    /* 2 */ virtual void DecodeContextSlot2() {}
    /* 3 */ virtual DecodeTextSink *GetTextSink() = 0;

protected:
    DecodeContext() = default;
    DecodeContext(const DecodeContext &) = default;
    DecodeContext &operator=(const DecodeContext &) = default;
    ~DecodeContext() = default;
};
