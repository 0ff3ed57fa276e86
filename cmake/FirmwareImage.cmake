# Builds a freestanding EFI image from module sources with clang and lld-link, next to the host
# build of the same sources. One configure makes both.

# The compiler, the linker and the sanitizer runtimes come from one LLVM release, named in
# scripts/setup.sh and CMakePresets.json.
set(BOARD_LLVM_VERSION 14 CACHE STRING "The LLVM release of the compiler, linker and runtimes")
find_program(FIRMWARE_CLANG NAMES clang++-${BOARD_LLVM_VERSION} REQUIRED)
find_program(FIRMWARE_LLD_LINK NAMES lld-link-${BOARD_LLVM_VERSION} REQUIRED)

set(FIRMWARE_COMMON_FLAGS
  -std=c++20 -ffreestanding -nostdinc -fno-exceptions -fno-rtti -fno-stack-protector
  -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables -mgeneral-regs-only
  -fno-builtin -fno-jump-tables -ffunction-sections -fdata-sections -Oz -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR})
set(FIRMWARE_X64_FLAGS --target=x86_64-unknown-windows-msvc -mno-red-zone -mno-stack-arg-probe)
set(FIRMWARE_IA32_FLAGS --target=i686-unknown-windows-msvc -mno-stack-arg-probe)

# The PE time stamp every image carries, so that the same sources link to the same bytes (and the
# FFS files and volume made from them too): SOURCE_DATE_EPOCH when it is set as the build is
# configured, 0 otherwise. lld-link writes no PE checksum, so nothing else moves with it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(FIRMWARE_TIMESTAMP "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(FIRMWARE_TIMESTAMP 0)
endif()
if(NOT FIRMWARE_TIMESTAMP MATCHES "^[0-9]+$" OR FIRMWARE_TIMESTAMP GREATER 4294967295)
  message(FATAL_ERROR "SOURCE_DATE_EPOCH '${FIRMWARE_TIMESTAMP}' is not a time stamp a PE header can hold")
endif()
# Where tools/pe_bare_dos_header builds its program, which the build runs after linking some images.
set(FIRMWARE_BARE_DOS_HEADER_TOOL ${CMAKE_BINARY_DIR}/tools/pe_bare_dos_header/pe_bare_dos_header)
# What the tests need to link an image again as the build did.
configure_file(${CMAKE_CURRENT_LIST_DIR}/firmware_link.h.in ${CMAKE_BINARY_DIR}/generated/cmake/firmware_link.h @ONLY)

# The compile flags and the linker's machine of an image, from the IMG_ARCH and
# IMG_COMPILE_OPTIONS its function parsed: for the shipped image and its debug twin alike.
macro(firmware_image_flags)
  if(IMG_ARCH STREQUAL "x64")
    set(flags ${FIRMWARE_COMMON_FLAGS} ${FIRMWARE_X64_FLAGS} ${IMG_COMPILE_OPTIONS})
    set(machine X64)
  else()
    set(flags ${FIRMWARE_COMMON_FLAGS} ${FIRMWARE_IA32_FLAGS} ${IMG_COMPILE_OPTIONS})
    set(machine X86)
  endif()
endmacro()

# The flags of one source of an image, in source_flags. The routines of firmware/runtime.cpp are
# the ones the code generator may call on its own: in bitcode, the link-time optimiser keeps them
# whether anything calls them or not, so that file is always compiled to machine code, where
# /opt:ref drops what nothing calls and the linker still finds what the optimised code calls.
macro(firmware_source_flags source)
  set(source_flags ${flags})
  if("${source}" STREQUAL "firmware/runtime.cpp")
    list(REMOVE_ITEM source_flags -flto)
  endif()
endmacro()

# add_firmware_image(NAME ARCH x64|ia32 ENTRY symbol SOURCES ... [COMPILE_OPTIONS ...] [LINK_OPTIONS ...]
#                    [SUBSYSTEM efi_boot_service_driver|efi_application|...] [OUTPUT_DIRECTORY dir]
#                    [BARE_DOS_HEADER])
# Produces ${NAME}.efi and ${NAME}.map in the top of the build tree, or in OUTPUT_DIRECTORY.
# The subsystem defaults to the boot service driver that the modules are. BARE_DOS_HEADER puts
# the PE headers right behind a 64-byte DOS header with no DOS program (tools/pe_bare_dos_header),
# which lld-link cannot be told to do; an image that runs in place cannot take it, since its
# sections' file offsets are their addresses.
function(add_firmware_image NAME)
  cmake_parse_arguments(IMG "BARE_DOS_HEADER" "ARCH;ENTRY;SUBSYSTEM;OUTPUT_DIRECTORY"
                        "SOURCES;COMPILE_OPTIONS;LINK_OPTIONS" ${ARGN})
  if(NOT IMG_SUBSYSTEM)
    set(IMG_SUBSYSTEM efi_boot_service_driver)
  endif()
  if(NOT IMG_OUTPUT_DIRECTORY)
    set(IMG_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  firmware_image_flags()
  set(objects)
  foreach(source IN LISTS IMG_SOURCES)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${source})
    set(object ${CMAKE_BINARY_DIR}/firmware-objects/${NAME}/${relative}.obj)
    get_filename_component(object_dir ${object} DIRECTORY)
    firmware_source_flags(${relative})
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${FIRMWARE_CLANG} ${source_flags} -MD -MF ${object}.d -c ${PROJECT_SOURCE_DIR}/${source} -o ${object}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      DEPFILE ${object}.d
      COMMENT "Firmware ${IMG_ARCH}: ${relative}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(image ${IMG_OUTPUT_DIRECTORY}/${NAME}.efi)
  set(map ${IMG_OUTPUT_DIRECTORY}/${NAME}.map)
  # Everything but the outputs goes into a response file, which the tests link from again.
  set(link_arguments /nologo /machine:${machine} /subsystem:${IMG_SUBSYSTEM} /entry:${IMG_ENTRY}
                     /nodefaultlib /dynamicbase /opt:ref /opt:icf /timestamp:${FIRMWARE_TIMESTAMP}
                     ${IMG_LINK_OPTIONS} ${objects})
  list(TRANSFORM link_arguments PREPEND "\"")
  list(TRANSFORM link_arguments APPEND "\"")
  list(JOIN link_arguments "\n" link_arguments)
  set(response_file ${CMAKE_BINARY_DIR}/firmware-objects/${NAME}/link.rsp)
  file(GENERATE OUTPUT ${response_file} CONTENT "${link_arguments}\n")
  set(after_link)
  if(IMG_BARE_DOS_HEADER)
    set(after_link COMMAND pe_bare_dos_header ${image})
  endif()
  add_custom_command(
    OUTPUT ${image} ${map}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${IMG_OUTPUT_DIRECTORY}
    COMMAND ${FIRMWARE_LLD_LINK} @${response_file} /map:${map} /out:${image}
    ${after_link}
    DEPENDS ${objects} ${response_file} $<$<BOOL:${IMG_BARE_DOS_HEADER}>:pe_bare_dos_header>
    COMMENT "Linking ${NAME}.efi"
    VERBATIM)
  add_custom_target(${NAME} ALL DEPENDS ${image})
endfunction()
