// Prints what the built images cost on the default board: file and section sizes, for every entry
// point and hook slot (and slot 9's run-time appends in SMM) the instructions executed inside the
// image and the deepest stack, and every routine's and datum's size from the linker maps.
//   image_costs [--compiler clang|gcc]    the images of one compiler (clang's by default)
#include <cstdio>
#include <cstring>

#include "tools/image_measure.h"

int main(int argc, char **argv) {
  sim::ImageCompiler compiler = sim::ImageCompiler::kClang;
  if (argc == 3 && std::strcmp(argv[1], "--compiler") == 0 &&
      (std::strcmp(argv[2], "clang") == 0 || std::strcmp(argv[2], "gcc") == 0)) {
    compiler = std::strcmp(argv[2], "gcc") == 0 ? sim::ImageCompiler::kGcc : sim::ImageCompiler::kClang;
  } else if (argc != 1) {
    std::fputs("usage: image_costs [--compiler clang|gcc]\n", stderr);
    return 2;
  }
  if (compiler == sim::ImageCompiler::kGcc && !sim::kHaveGccImages) {
    std::fputs("image_costs: this build made no GCC images (mingw-w64 GCC is not installed)\n", stderr);
    return 1;
  }
  std::fputs(measure::FormatImageCosts(measure::MeasureImageCosts(compiler)).c_str(), stdout);
  return 0;
}
