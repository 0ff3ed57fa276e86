// Prints what the built images cost on the default board: file and section sizes, and for every
// entry point and hook slot the instructions executed inside the image and the deepest stack.
#include <cstdio>

#include "tools/image_measure.h"

int main() {
  std::fputs(measure::FormatImageCosts(measure::MeasureImageCosts()).c_str(), stdout);
  return 0;
}
