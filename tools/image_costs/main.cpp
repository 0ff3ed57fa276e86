// Prints what the built images cost on the default board: file and section sizes, for every entry
// point and hook slot (and slot 9's run-time appends in SMM) the instructions executed inside the
// image and the deepest stack, and every routine's and datum's size from the linker maps.
#include <cstdio>

#include "tools/measure/image_measure.h"

int main() {
  std::fputs(measure::FormatImageCosts(measure::MeasureImageCosts()).c_str(), stdout);
  return 0;
}
