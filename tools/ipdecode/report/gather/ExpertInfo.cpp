#include "ExpertInfo.h"

namespace tsp::ipdecode {

std::string_view SeverityName(ExpertSeverity severity)
{
    switch (severity) {
    case ExpertSeverity::Error: return "error";
    case ExpertSeverity::Warning: return "warning";
    case ExpertSeverity::Note: return "note";
    case ExpertSeverity::Chat: return "chat";
    }
    return "note";
}

} // namespace tsp::ipdecode
