// The COM runtime: per-thread initialisation, the process-wide registry of
// class factories, object creation and running.
#pragma once

#include <cstdint>

#include "ComBase.h"
#include "TslExport.h"

// Concurrency models of CoInitializeEx.
inline constexpr std::uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr std::uint32_t COINIT_APARTMENTTHREADED = 0x2;

// Class contexts: where a server may run. A registration serves a request
// whose context shares a bit with the registration's.
inline constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr std::uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 0x4;

// Enters COM on the calling thread in the given model. The first call
// gives S_OK; a repeat in the same model gives S_FALSE and must be
// balanced by CoUninitialize like the first; a repeat in another model
// gives RPC_E_CHANGED_MODE and changes nothing. reserved must be null.
TSL_EXPORT HRESULT CoInitializeEx(void *reserved, std::uint32_t model);
// CoInitializeEx in the single-threaded apartment model.
TSL_EXPORT HRESULT CoInitialize(void *reserved);
// Balances one successful CoInitialize(Ex) of the calling thread; the
// last one leaves COM. Does nothing on a thread that is not in COM.
TSL_EXPORT void CoUninitialize();
// How many successful CoInitialize(Ex) calls of the calling thread are
// not yet balanced. Lets a host check that a client left COM as it
// entered it.
TSL_EXPORT std::uint32_t CoGetInitializeCount();

// Makes classObject (an object offering IClassFactory; one reference is
// held) the maker of clsid's objects for the given contexts, until
// CoRevokeClassObject with the cookie stored. Any thread may register and
// every thread sees the registration. The latest registration wins.
TSL_EXPORT HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *classObject, std::uint32_t context,
                                         std::uint32_t *cookie);
// Ends a registration and releases its class object. E_INVALIDARG for an
// unknown cookie.
TSL_EXPORT HRESULT CoRevokeClassObject(std::uint32_t cookie);

// Creates an object of clsid through its registered factory and stores
// interface iid of it in object. REGDB_E_CLASSNOTREG when no registration
// serves the context; CO_E_NOTINITIALIZED on a thread not in COM;
// otherwise the factory's status.
TSL_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, std::uint32_t context, REFIID iid,
                                    void **object);

// Puts object into its running state: Run of its IRunnableObject, or
// S_OK for an object that has no running state.
TSL_EXPORT HRESULT OleRun(IUnknown *object);
