// The module object's bridge to the GRE and PPP decoder modules: neither is
// linked to this module; both are loaded at run time and looked up by
// entry name, and their absence is tolerated without a word.
#include "SubDecoderModules.h"
#include "Tsp_RFC_791_IP_ImplApp.h"

void Tsp_RFC_791_IP_ImplApp::LoadSubDecoders()
{
    // The two modules are independent: either one is kept without the other.
    if (greModule == nullptr) {
        greModule = LoadLibraryByName(PlatformLibraryFileName(kGreModuleName));
        if (greModule != nullptr) {
            decodeGre = LookUpEntryAs<DecodeGREFn>(greModule, kDecodeGREEntry);
            if (decodeGre == nullptr) {
                ReleaseLibrary(greModule);
                greModule = nullptr;
            }
        }
    }
    if (pppModule == nullptr) {
        pppModule = LoadLibraryByName(PlatformLibraryFileName(kPppModuleName));
        if (pppModule != nullptr) {
            pppInit = LookUpEntryAs<PPPDecodeInitFn>(pppModule, kPPPDecodeInitEntry);
            pppCleanUp = LookUpEntryAs<PPPDecodeCleanUpFn>(pppModule, kPPPDecodeCleanUpEntry);
            if (pppInit == nullptr || pppCleanUp == nullptr) {
                // Half a PPP module would be initialised without ever being
                // cleaned up, or the reverse.
                pppInit = nullptr;
                pppCleanUp = nullptr;
                ReleaseLibrary(pppModule);
                pppModule = nullptr;
            }
        }
    }
}

void Tsp_RFC_791_IP_ImplApp::UnloadSubDecoders()
{
    if (greModule != nullptr) {
        ReleaseLibrary(greModule);
        greModule = nullptr;
    }
    decodeGre = nullptr;
    if (pppModule != nullptr) {
        ReleaseLibrary(pppModule);
        pppModule = nullptr;
    }
    pppInit = nullptr;
    pppCleanUp = nullptr;
}

void Tsp_RFC_791_IP_ImplApp::CallDecodeGRE(const std::uint8_t *payload, std::int32_t payloadLength,
                                           AttributeSink *sink, DecodeTextSink *text,
                                           AddressPairList *addresses, std::int32_t identification)
{
    if (decodeGre == nullptr) {
        return;
    }
    (void)decodeGre(payload, payloadLength, sink, text, addresses, identification);
}

std::int32_t Tsp_RFC_791_IP_ImplApp::CallPPPDecodeInit()
{
    return pppInit != nullptr ? pppInit() : -1;
}

std::int32_t Tsp_RFC_791_IP_ImplApp::CallPPPDecodeCleanUp()
{
    return pppCleanUp != nullptr ? pppCleanUp() : -1;
}
