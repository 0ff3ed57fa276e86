// The built images the image back-end can load: the same sources compiled by clang and lld-link,
// and, when mingw-w64 GCC is installed, by GCC and GNU ld. Each set has its own volume.
#pragma once

#include "sim/backends/build_paths.h"

namespace sim {

enum class ImageCompiler { kClang, kGcc };

struct ImageSet {
  const char *backend_name;  // the image back-end's name when it loads this set
  const char *dxe_image, *dxe_symbols;
  const char *dxe_units_image, *dxe_units_symbols;
  const char *pei_image, *pei_symbols;
  const char *volume;
  // The debug twins the source places come from.
  const char *dxe_debug_twin, *pei_debug_twin;
  // Symbols come from the COFF symbol table of an image file, not from an lld-link map.
  bool symbols_in_image;
};

inline const ImageSet &ImagesOf(ImageCompiler compiler) {
  static constexpr ImageSet kClang{"Image",
                                   kPlatformHookDxeImage,
                                   kPlatformHookDxeMap,
                                   kPlatformHookDxeUnitsImage,
                                   kPlatformHookDxeUnitsMap,
                                   kPlatformMemDataPeiImage,
                                   kPlatformMemDataPeiMap,
                                   kPlatformModulesVolume,
                                   kPlatformHookDxeDebugTwin,
                                   kPlatformMemDataPeiDebugTwin,
                                   false};
  static constexpr ImageSet kGcc{"ImageGcc",
                                 gcc::kPlatformHookDxeImage,
                                 gcc::kPlatformHookDxeSymbols,
                                 gcc::kPlatformHookDxeUnitsImage,
                                 gcc::kPlatformHookDxeUnitsSymbols,
                                 gcc::kPlatformMemDataPeiImage,
                                 gcc::kPlatformMemDataPeiSymbols,
                                 gcc::kPlatformModulesVolume,
                                 gcc::kPlatformHookDxeDebugTwin,
                                 gcc::kPlatformMemDataPeiDebugTwin,
                                 true};
  return compiler == ImageCompiler::kGcc ? kGcc : kClang;
}

// Whether the build made the GCC set.
inline constexpr bool kHaveGccImages =
#if defined(BOARD_HAVE_GCC_IMAGES)
    true;
#else
    false;
#endif

}  // namespace sim
