# Flags shared by every host-built target, and the host build of a firmware module: the same
# sources as its image, as a shared library that the native back-end loads once per module copy.

find_package(GTest REQUIRED)

set(HOST_WARNING_FLAGS -Wall -Wextra -Werror)
# A fuzzing service chooses the sanitizers itself, in CXXFLAGS (BOARD_FUZZ_SANITIZE off): they
# reach every target through CMAKE_CXX_FLAGS, and their runtimes too are linked into executables only.
string(REGEX MATCH "-fsanitize=" HOST_FLAGS_SANITIZE "${CMAKE_CXX_FLAGS}")
# The function-type check is left out whoever asks for it: the board's thunks take every argument
# as a 64-bit value, which the firmware calling convention passes exactly like the modules' typed
# arguments.
set(HOST_SANITIZE_FLAGS -fno-sanitize=function)
if(BOARD_SANITIZE)
  set(HOST_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all
                          -fno-omit-frame-pointer)
endif()

# The fuzz build adds coverage feedback to the board and the fuzzers. The module libraries go
# without it, even where the service's CXXFLAGS ask for it everywhere: the fuzzers load and unload
# a fresh copy for every input, and libFuzzer keeps no track of counters that go away with an
# unloaded library.
set(HOST_COVERAGE_FLAGS)
set(HOST_NO_COVERAGE_FLAGS)
if(BOARD_FUZZ)
  set(HOST_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
  set(HOST_NO_COVERAGE_FLAGS -fno-sanitize=fuzzer-no-link)
endif()

# The coverage build counts the module code the tests run in its host libraries, and nothing else:
# each loaded copy adds its counts to the profile named by LLVM_PROFILE_FILE when it is unloaded.
set(HOST_MODULE_PROFILE_FLAGS)
if(BOARD_HOST_COVERAGE)
  set(HOST_MODULE_PROFILE_FLAGS -fprofile-instr-generate -fcoverage-mapping)
endif()

# host_target_defaults(TARGET [NO_COVERAGE])
function(host_target_defaults TARGET)
  cmake_parse_arguments(HOST "NO_COVERAGE" "" "" ${ARGN})
  if(NOT HOST_NO_COVERAGE)
    target_compile_options(${TARGET} PRIVATE ${HOST_COVERAGE_FLAGS})
    # Without the sanitizers' runtime, the coverage callbacks come from the fuzzer's.
    if(NOT BOARD_SANITIZE)
      target_link_options(${TARGET} PRIVATE ${HOST_COVERAGE_FLAGS})
    endif()
  else()
    target_compile_options(${TARGET} PRIVATE ${HOST_NO_COVERAGE_FLAGS})
  endif()
  target_compile_options(${TARGET} PRIVATE ${HOST_WARNING_FLAGS} ${HOST_SANITIZE_FLAGS})
  target_link_options(${TARGET} PRIVATE ${HOST_SANITIZE_FLAGS})
  target_include_directories(${TARGET} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# add_host_module(NAME SOURCES ...): -Bsymbolic keeps each loaded copy bound to its own variables.
function(add_host_module NAME)
  cmake_parse_arguments(MOD "" "" "SOURCES" ${ARGN})
  list(TRANSFORM MOD_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  add_library(${NAME} MODULE ${MOD_SOURCES} ${PROJECT_SOURCE_DIR}/firmware/host_seam.cpp)
  host_target_defaults(${NAME} NO_COVERAGE)
  target_compile_definitions(${NAME} PRIVATE FIRMWARE_HOST_BUILD)
  # Without RTTI there is no dynamic type to check, though a service's UBSan flags name the check.
  target_compile_options(${NAME} PRIVATE -fno-exceptions -fno-rtti -fno-sanitize=vptr ${HOST_MODULE_PROFILE_FLAGS})
  target_link_options(${NAME} PRIVATE -Wl,-Bsymbolic ${HOST_MODULE_PROFILE_FLAGS})
  # The sanitizer runtimes are linked into the executable only, so a sanitized module has
  # undefined references until it is loaded; -z defs holds for the plain build.
  if(NOT BOARD_SANITIZE AND NOT HOST_FLAGS_SANITIZE)
    target_link_options(${NAME} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${NAME} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
