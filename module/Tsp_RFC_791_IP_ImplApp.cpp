#include "Tsp_RFC_791_IP_ImplApp.h"

#include "ModuleLogger.h"

bool Tsp_RFC_791_IP_ImplApp::InitialiseOnce()
{
    // The module logger's binding to the host logging service: attempted by
    // the first call only, and not retried from here whatever its outcome.
    if (!loggerInitialised) {
        (void)moduleLogger.Bind(nullptr, nullptr);
        loggerInitialised = true;
    }
    LoadSubDecoders();
    return true;
}
