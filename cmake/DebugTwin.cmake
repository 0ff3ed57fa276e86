# Beside a shipped image, its debug twin: the same sources compiled with DWARF and linked with it
# kept, into debug/ of the build tree, for debuggers and symbolizers. The shipped image is left
# as it is; a test holds the twin's mapped sections to the shipped image's bytes.

# add_debug_twin(NAME ...) takes the arguments of add_firmware_image for the same image.
function(add_debug_twin NAME)
  cmake_parse_arguments(IMG "BARE_DOS_HEADER" "ARCH;ENTRY;SUBSYSTEM;OUTPUT_DIRECTORY" "SOURCES;COMPILE_OPTIONS;LINK_OPTIONS" ${ARGN})
  if(NOT IMG_SUBSYSTEM)
    set(IMG_SUBSYSTEM efi_boot_service_driver)
  endif()
  firmware_image_flags()
  # Source paths relative to the repository in the line tables, so that no path of the build
  # machine is kept and a debugger run from the repository finds the files.
  list(APPEND flags -g -gdwarf -fdebug-prefix-map=${PROJECT_SOURCE_DIR}/=)
  set(objects)
  foreach(source IN LISTS IMG_SOURCES)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${source})
    set(object ${CMAKE_BINARY_DIR}/firmware-objects-debug/${NAME}/${relative}.obj)
    get_filename_component(object_dir ${object} DIRECTORY)
    firmware_source_flags(${relative})
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${FIRMWARE_CLANG} ${source_flags} -MD -MF ${object}.d -c ${relative} -o ${object}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      DEPFILE ${object}.d
      COMMENT "Firmware ${IMG_ARCH} with DWARF: ${relative}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(twin_dir ${CMAKE_BINARY_DIR}/debug)
  set(twin ${twin_dir}/${NAME}.efi)
  add_custom_command(
    OUTPUT ${twin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${twin_dir}
    COMMAND ${FIRMWARE_LLD_LINK} /nologo /machine:${machine} /subsystem:${IMG_SUBSYSTEM}
            /entry:${IMG_ENTRY} /nodefaultlib /dynamicbase /opt:ref /opt:icf /debug:dwarf
            /map:${twin_dir}/${NAME}.map ${IMG_LINK_OPTIONS} /out:${twin} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking the debug twin of ${NAME}.efi"
    VERBATIM)
  add_custom_target(${NAME}DebugTwin ALL DEPENDS ${twin})
endfunction()
