// The writers of -T fields and -x, beside output's: a line of the fields
// -e names, and a frame's bytes after what another writer shows of it.
#pragma once

#include <memory>

#include "FieldTable.h"
#include "FrameWriter.h"

namespace tsp::ipdecode {

// -T fields; header: write -E header=y's line now (a worker of -j leaves
// it to its parent).
std::unique_ptr<FrameWriter> MakeFieldsWriter(OutputBuffer &out, const FieldsLayout &layout, bool header);
// -x: shown's output of each frame, then the frame's bytes.
std::unique_ptr<FrameWriter> MakeHexDumpWriter(std::unique_ptr<FrameWriter> shown, OutputBuffer &out,
                                               const AttributeCatalog &catalog);

} // namespace tsp::ipdecode
