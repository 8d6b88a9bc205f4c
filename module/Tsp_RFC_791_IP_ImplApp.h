// The module object: the one object that lives exactly as long as the
// module is loaded. It runs the one-time initialisation that both exports
// start with, and holds the loaded GRE and PPP decoder modules through
// which decoding reaches them.
//
// Whenever LoadSubDecoders or UnloadSubDecoders has returned, greModule is
// set exactly when decodeGre is, and pppModule exactly when both pppInit
// and pppCleanUp are: a module is either absent with null entries, or
// loaded with all of its entries.
#pragma once

#include <cstdint>

#include "DynamicLibrary.h"
#include "SubDecoderEntries.h"

class Tsp_RFC_791_IP_ImplApp {
public:
    Tsp_RFC_791_IP_ImplApp() = default;
    ~Tsp_RFC_791_IP_ImplApp() { UnloadSubDecoders(); }
    Tsp_RFC_791_IP_ImplApp(const Tsp_RFC_791_IP_ImplApp &) = delete;
    Tsp_RFC_791_IP_ImplApp &operator=(const Tsp_RFC_791_IP_ImplApp &) = delete;

    // Run first by both exports. The first call binds the module logger;
    // every call loads whichever sub-decoder module is still missing.
    // Always true.
    bool InitialiseOnce();

    // Loads the GRE module, then the PPP module, each only if not loaded
    // yet. A module that is missing or lacks an entry is left unloaded,
    // silently, to be tried again at the next call.
    void LoadSubDecoders();
    // Releases both modules, GRE first, and clears all five fields.
    void UnloadSubDecoders();

    // Hands a GRE payload to DecodeGRE; does nothing without a GRE module.
    void CallDecodeGRE(const std::uint8_t *payload, std::int32_t payloadLength, AttributeSink *sink,
                       DecodeTextSink *text, AddressPairList *addresses, std::int32_t identification);
    // PPPDecode_Init and PPPDecode_CleanUp of the PPP module, their result
    // unchanged; -1 without a PPP module.
    std::int32_t CallPPPDecodeInit();
    std::int32_t CallPPPDecodeCleanUp();

    // The first logger binding has been attempted.
    bool loggerInitialised = false;
    // The GRE decoder module and its entry.
    LibraryHandle greModule = nullptr;
    DecodeGREFn decodeGre = nullptr;
    // The PPP decoder module and its two entries.
    LibraryHandle pppModule = nullptr;
    PPPDecodeInitFn pppInit = nullptr;
    PPPDecodeCleanUpFn pppCleanUp = nullptr;
};

// The module object, defined with the other module-wide objects.
extern Tsp_RFC_791_IP_ImplApp theApp;
