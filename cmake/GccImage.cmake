# Builds the same freestanding EFI images with GCC for mingw-w64 and GNU ld, into gcc/ of the build
# tree, when those compilers are installed. The release is named in scripts/setup.sh and
# CMakePresets.json, as LLVM's is.
set(BOARD_GCC_VERSION 12 CACHE STRING "The GCC release of the mingw-w64 compilers")
find_program(FIRMWARE_GCC_X64 NAMES x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++)
find_program(FIRMWARE_GCC_IA32 NAMES i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++)
find_program(FIRMWARE_GCC_STRIP_X64 NAMES x86_64-w64-mingw32-strip)
find_program(FIRMWARE_GCC_STRIP_IA32 NAMES i686-w64-mingw32-strip)
set(BOARD_HAVE_GCC_IMAGES OFF)
if(FIRMWARE_GCC_X64 AND FIRMWARE_GCC_IA32 AND FIRMWARE_GCC_STRIP_X64 AND FIRMWARE_GCC_STRIP_IA32)
  execute_process(COMMAND ${FIRMWARE_GCC_X64} -dumpversion OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(gcc_version MATCHES "^${BOARD_GCC_VERSION}([.-]|$)")
    set(BOARD_HAVE_GCC_IMAGES ON)
  else()
    message(STATUS "mingw-w64 GCC ${gcc_version} is not release ${BOARD_GCC_VERSION}: the GCC images are left out")
  endif()
else()
  message(STATUS "mingw-w64 GCC not found: the GCC images are left out")
endif()
set(FIRMWARE_GCC_DIRECTORY ${CMAKE_BINARY_DIR}/gcc)

# The clang build's flags, with GCC's size level (it has no -Oz). -fno-ident keeps the compiler's
# name out of .rdata. Zero-filled data stays in .bss: with -fdata-sections mingw-w64 GCC places each
# such datum in a .data$ section of its own, with file bytes. -mcmodel=small reaches data directly,
# not through the .refptr pointers kept for the auto-import of a DLL's data.
set(FIRMWARE_GCC_FLAGS ${FIRMWARE_COMMON_FLAGS})
list(REMOVE_ITEM FIRMWARE_GCC_FLAGS -Oz -fdata-sections)
list(APPEND FIRMWARE_GCC_FLAGS -Os -fno-ident -mno-stack-arg-probe)
set(FIRMWARE_GCC_X64_FLAGS -mno-red-zone -mcmodel=small)
set(FIRMWARE_GCC_IA32_FLAGS)

# add_gcc_firmware_image(NAME ARCH x64|ia32 ENTRY symbol SOURCES ... [COMPILE_OPTIONS ...]
#                        [LINK_OPTIONS ...] [CONSTANTS_IN_TEXT] [DEBUG_TWIN] [OUTPUT_DIRECTORY dir])
# Produces NAME.efi, stripped, in gcc/ of the build tree (or OUTPUT_DIRECTORY), NAME.map (GNU ld's
# map, for people) and NAME.symbols.efi, the same link before stripping: its COFF symbol table is
# what the image back-end and image_costs read. CONSTANTS_IN_TEXT places .rdata inside .text.
# DEBUG_TWIN adds debug/NAME.efi beside it: the same sources compiled with DWARF and linked the same
# way, not stripped, for debuggers and symbolizers (a test holds its mapped sections to the shipped
# image's bytes).
function(add_gcc_firmware_image NAME)
  cmake_parse_arguments(IMG "CONSTANTS_IN_TEXT;DEBUG_TWIN" "ARCH;ENTRY;OUTPUT_DIRECTORY" "SOURCES;COMPILE_OPTIONS;LINK_OPTIONS" ${ARGN})
  if(NOT IMG_OUTPUT_DIRECTORY)
    set(IMG_OUTPUT_DIRECTORY ${FIRMWARE_GCC_DIRECTORY})
  endif()
  if(IMG_ARCH STREQUAL "x64")
    set(compiler ${FIRMWARE_GCC_X64})
    set(strip ${FIRMWARE_GCC_STRIP_X64})
    set(flags ${FIRMWARE_GCC_FLAGS} ${FIRMWARE_GCC_X64_FLAGS} ${IMG_COMPILE_OPTIONS})
    set(entry ${IMG_ENTRY})
  else()
    set(compiler ${FIRMWARE_GCC_IA32})
    set(strip ${FIRMWARE_GCC_STRIP_IA32})
    set(flags ${FIRMWARE_GCC_FLAGS} ${FIRMWARE_GCC_IA32_FLAGS} ${IMG_COMPILE_OPTIONS})
    set(entry _${IMG_ENTRY})  # IA-32 C names carry a leading underscore
  endif()
  set(objects)
  set(twin_objects)
  # The twin's source paths are relative to the repository in the line tables, as the clang twins'
  # are: no path of the build machine is kept and a debugger run from the repository finds the files.
  # GCC tries the map given last first: a file's path loses the repository's, the compilation
  # directory (the repository, for the compiles and the link) becomes empty.
  set(twin_flags ${flags} -g -fdebug-prefix-map=${PROJECT_SOURCE_DIR}= -fdebug-prefix-map=${PROJECT_SOURCE_DIR}/=)
  foreach(source IN LISTS IMG_SOURCES)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${source})
    set(object ${CMAKE_BINARY_DIR}/firmware-objects/gcc/${NAME}/${relative}.o)
    get_filename_component(object_dir ${object} DIRECTORY)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${compiler} ${flags} -MD -MF ${object}.d -c ${PROJECT_SOURCE_DIR}/${source} -o ${object}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      DEPFILE ${object}.d
      COMMENT "Firmware ${IMG_ARCH} (GCC): ${relative}"
      VERBATIM)
    list(APPEND objects ${object})
    if(IMG_DEBUG_TWIN)
      set(twin_object ${CMAKE_BINARY_DIR}/firmware-objects-debug/gcc/${NAME}/${relative}.o)
      get_filename_component(twin_object_dir ${twin_object} DIRECTORY)
      add_custom_command(
        OUTPUT ${twin_object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${twin_object_dir}
        COMMAND ${compiler} ${twin_flags} -MD -MF ${twin_object}.d -c ${relative} -o ${twin_object}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        DEPENDS ${PROJECT_SOURCE_DIR}/${source}
        DEPFILE ${twin_object}.d
        COMMENT "Firmware ${IMG_ARCH} (GCC) with DWARF: ${relative}"
        VERBATIM)
      list(APPEND twin_objects ${twin_object})
    endif()
  endforeach()
  if(IMG_CONSTANTS_IN_TEXT)
    set(GCC_CONSTANTS_IN_TEXT "*(.rdata) *(SORT(.rdata$*)) *(.rdata.*)")
  else()
    set(GCC_CONSTANTS_IN_TEXT "")
  endif()
  set(script ${CMAKE_BINARY_DIR}/firmware-objects/gcc/${NAME}/image.ld)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/gcc_image.ld.in ${script} @ONLY)
  set(link_options -nostdlib -T ${script} -Wl,--subsystem,11 -Wl,--dynamicbase -Wl,--gc-sections
                   -Wl,-e,${entry} ${IMG_LINK_OPTIONS})
  set(image ${IMG_OUTPUT_DIRECTORY}/${NAME}.efi)
  set(symbols ${IMG_OUTPUT_DIRECTORY}/${NAME}.symbols.efi)
  set(map ${IMG_OUTPUT_DIRECTORY}/${NAME}.map)
  # The compiler drives the link so that link-time optimisation sees the same flags. GNU ld stamps
  # the PE header with SOURCE_DATE_EPOCH when it is set, and so does strip.
  add_custom_command(
    OUTPUT ${image} ${symbols} ${map}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${IMG_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${FIRMWARE_TIMESTAMP}
            ${compiler} ${flags} ${link_options} -Wl,-Map,${map} ${objects} -o ${symbols}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${FIRMWARE_TIMESTAMP} ${strip} --strip-all -o ${image} ${symbols}
    DEPENDS ${objects} ${script}
    COMMENT "Linking gcc/${NAME}.efi"
    VERBATIM)
  add_custom_target(${NAME}Gcc ALL DEPENDS ${image})
  if(IMG_DEBUG_TWIN)
    set(twin ${IMG_OUTPUT_DIRECTORY}/debug/${NAME}.efi)
    add_custom_command(
      OUTPUT ${twin}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${IMG_OUTPUT_DIRECTORY}/debug
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${FIRMWARE_TIMESTAMP}
              ${compiler} ${twin_flags} ${link_options} ${twin_objects} -o ${twin}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DEPENDS ${twin_objects} ${script}
      COMMENT "Linking the debug twin of gcc/${NAME}.efi"
      VERBATIM)
    add_custom_target(${NAME}GccDebugTwin ALL DEPENDS ${twin})
  endif()
endfunction()
