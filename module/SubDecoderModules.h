// The sibling decoder modules by the names they are published under. The
// file loaded on this platform is derived from these names.
#pragma once

inline constexpr const char *kGreModuleName = "Tsp_RFC_2784_GRE.dll";
inline constexpr const char *kPppModuleName = "Tsp_RFC_1661_PPP.dll";
