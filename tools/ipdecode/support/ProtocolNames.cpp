#include "ProtocolNames.h"

#include "TslFormatGroupManager.h"

namespace tsp::ipdecode {

ProtocolNames::ProtocolNames()
{
    std::string name;
    for (std::size_t number = 0; number < names_.size(); ++number) {
        GetFormatGroupManager().fgFormatValue(name, ProtocolNameGroup, static_cast<double>(number), 0, kNoUnit);
        names_[number] = name.empty() ? "proto " + std::to_string(number) : name;
    }
}

} // namespace tsp::ipdecode
