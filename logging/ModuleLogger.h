// The module's one logger, defined with the other module-wide objects.
#pragma once

#include "CTsuLoggerTslLogging.h"

// Category "tessal.fileformats.tsp_rfc_791_ip", no client text. Bound once
// by the module object's one-time initialisation.
extern CTsuLoggerTslLogging moduleLogger;
