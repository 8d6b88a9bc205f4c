#pragma once

#include "DecodeTextSink.h"

// Appends a line to the decode text when the host asked for text.
inline void AppendDecodeText(DecodeTextSink &text, const char *line)
{
    if (text.textEnabled != 0 && text.text != nullptr) {
        text.text->append(line);
    }
}
