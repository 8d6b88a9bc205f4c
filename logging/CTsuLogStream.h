// A logger's output stream. The buffer lives in the first base so that it
// exists before the stream that writes into it and outlives it.
#pragma once

#include <ostream>

class CTsuLogger;

template <class TBuffer>
class CTsuLogStreamPBaseT {
protected:
    explicit CTsuLogStreamPBaseT(CTsuLogger *owner) : buffer(owner) {}

    TBuffer buffer;
};

template <class TBuffer>
class CTsuLogStrmT : public CTsuLogStreamPBaseT<TBuffer>, public std::ostream {
public:
    explicit CTsuLogStrmT(CTsuLogger *owner) : CTsuLogStreamPBaseT<TBuffer>(owner), std::ostream(&this->buffer) {}

    TBuffer &Buffer() { return this->buffer; }
};
