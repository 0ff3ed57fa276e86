// Marks the routines and variables that the host loader and the image back-end look up by name.
// They have C linkage so that one name finds them in the host library and in the image's map.
#pragma once

#if defined(FIRMWARE_HOST_BUILD)
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define MODULE_EXPORT extern "C"
#endif
