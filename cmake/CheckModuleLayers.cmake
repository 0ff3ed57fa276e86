# Fails when a source includes a header that its folder's layer may not use, naming the file and
# the include. Run as a test: cmake -DROOT=<source tree> -P cmake/CheckModuleLayers.cmake
#
# The module layers, lowest first: firmware/ (the firmware's own declarations), drivercore/ (what
# the hook driver's two folders share), then scriptstore/ and hookdxe/, which meet only through
# the store's public header; memdatapei/ stands on firmware/ alone. Every include of module code
# is checked, since module code includes nothing but the project's headers.
set(MODULE_FOLDERS firmware drivercore scriptstore hookdxe memdatapei)
set(MAY_INCLUDE_firmware firmware/)
set(MAY_INCLUDE_drivercore firmware/ drivercore/)
set(MAY_INCLUDE_scriptstore firmware/ drivercore/ scriptstore/)
set(MAY_INCLUDE_hookdxe firmware/ drivercore/ hookdxe/ scriptstore/script_store.h)
set(MAY_INCLUDE_memdatapei firmware/ memdatapei/)

# The host libraries below the board and the packaging: hostlib/ stands on nothing of the project,
# pecoff/ on hostlib/, volume/ on both and the firmware's declarations, and on the hook driver's
# protocol header alone of the modules, since the SMM copy's depex names that protocol. Their system
# headers are theirs to use; what is checked is every header of the project, quoted or not.
set(HOST_FOLDERS hostlib pecoff volume)
set(MAY_INCLUDE_hostlib hostlib/)
set(MAY_INCLUDE_pecoff hostlib/ pecoff/)
set(MAY_INCLUDE_volume firmware/ hostlib/ pecoff/ volume/ hookdxe/hook_protocol.h)

# tools/: one folder per program and per library that several programs share, each with a README
# whose "May use:" line names, in backquotes, the folders and headers it may include besides its
# own. A folder whose CMakeLists.txt builds an executable is a program: programs may use libraries,
# and no file outside a program includes the program's files. The boot story's files at the top of
# tools/ (and its folders without a CMakeLists.txt) count as one program, with tools/README.md's
# list, until they have a folder of their own.

# sim/: every folder of the board with sources has a README whose "May use:" line names, in
# backquotes, the folders and headers its files may include besides their own folder's; the files
# at the top of sim/ (the composition root) take sim/README.md's line. Only the composition root's
# headers include sim/board.h: a part that is handed a whole board takes it in its .cpp files.
# formats/ is also used by freestanding code, so every include of it is checked, system or not.

# Module code's headers on the host side: only the file that compares the board's definitions
# with the modules' own includes them, so that everything else uses the board's names and a wrong
# byte on either side fails the build. Held for sim/ and tools/; volume/ has its one header above,
# and the tests include module code on purpose. firmware/ is not module code: its declarations
# are the published layouts, which the board uses as they are.
set(MODULE_CODE_FOLDERS drivercore scriptstore hookdxe memdatapei)
set(MODULE_HEADER_USERS sim/formats/module_agreement.cpp)
# Until the boot story's chipset chapter takes the board's names; refused once it needs no entry.
set(MODULE_HEADER_USERS_FOR_NOW tools/story_chipset.cpp)

# The project's own top folders, to tell its headers from the system's.
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
set(project_tops)
foreach(top IN LISTS tops)
  if(IS_DIRECTORY ${ROOT}/${top} AND NOT top MATCHES "^(build|\\.)")
    list(APPEND project_tops ${top})
  endif()
endforeach()

# Sets `headers` and `lines` in the caller: each include of SOURCE (relative to ROOT) with the
# header as a path from ROOT (a quoted header named without a folder lies beside the file that
# includes it). With ALL every include counts; else only the project's headers, quoted or not.
function(project_includes source all)
  set(found_headers)
  set(found_lines)
  get_filename_component(dir ${source} DIRECTORY)
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "([\"<])([^\">]+)[\">]" quoted "${line}")
    set(bracket ${CMAKE_MATCH_1})
    set(header ${CMAKE_MATCH_2})
    if(NOT all AND bracket STREQUAL "<")
      string(REGEX REPLACE "/.*" "" top "${header}")
      list(FIND project_tops "${top}" ours)
      if(NOT header MATCHES "/" OR ours EQUAL -1)
        continue()
      endif()
    endif()
    if(NOT header MATCHES "/" AND bracket STREQUAL "\"")
      set(header ${dir}/${header})
    endif()
    list(APPEND found_headers "${header}")
    list(APPEND found_lines "${line}")
  endforeach()
  set(headers "${found_headers}" PARENT_SCOPE)
  set(lines "${found_lines}" PARENT_SCOPE)
endfunction()

# Sets `allowed` in the caller: whether HEADER starts with one of the prefixes that follow.
function(admitted header)
  set(result FALSE)
  foreach(prefix IN LISTS ARGN)
    string(FIND "${header}" "${prefix}" at)
    if(at EQUAL 0)
      set(result TRUE)
    endif()
  endforeach()
  set(allowed ${result} PARENT_SCOPE)
endfunction()

# Sets `may_use_<FOLDER>` in the caller: the names in backquotes on the "May use:" line of
# FOLDER's README, and adds to `refused` when there is none.
function(read_may_use folder)
  set(names)
  if(EXISTS ${ROOT}/${folder}/README.md)
    file(STRINGS ${ROOT}/${folder}/README.md may_use_line REGEX "^May use:")
    string(REGEX MATCHALL "`[^`]+`" named "${may_use_line}")
    foreach(name IN LISTS named)
      string(REPLACE "`" "" name "${name}")
      list(APPEND names "${name}")
    endforeach()
  endif()
  if(NOT names)
    list(APPEND refused "${folder}/README.md: no \"May use:\" line")
    set(refused "${refused}" PARENT_SCOPE)
  endif()
  set(may_use_${folder} "${names}" PARENT_SCOPE)
endfunction()

set(refused)
foreach(folder IN LISTS MODULE_FOLDERS HOST_FOLDERS)
  list(FIND MODULE_FOLDERS ${folder} module)
  file(GLOB sources RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    if(module EQUAL -1)
      project_includes(${source} FALSE)
    else()
      project_includes(${source} TRUE)
    endif()
    foreach(header line IN ZIP_LISTS headers lines)
      admitted("${header}" ${MAY_INCLUDE_${folder}})
      if(NOT allowed)
        list(APPEND refused "${source}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

# The board's folders: "sim" for the files at its top, "sim/<folder>" for every folder below with
# sources, each holding its README's list.
set(sim_folders sim)
file(GLOB_RECURSE sim_sources RELATIVE ${ROOT} ${ROOT}/sim/*.h ${ROOT}/sim/*.cpp)
foreach(source IN LISTS sim_sources)
  get_filename_component(dir ${source} DIRECTORY)
  list(APPEND sim_folders ${dir})
endforeach()
list(REMOVE_DUPLICATES sim_folders)
foreach(folder IN LISTS sim_folders)
  read_may_use(${folder})
endforeach()
foreach(source IN LISTS sim_sources)
  get_filename_component(dir ${source} DIRECTORY)
  if(dir STREQUAL "sim/formats")
    project_includes(${source} TRUE)
  else()
    project_includes(${source} FALSE)
  endif()
  set(may_use ${may_use_${dir}})
  list(FIND MODULE_HEADER_USERS ${source} compares)
  if(NOT compares EQUAL -1)
    list(APPEND may_use firmware/)
  endif()
  foreach(header line IN ZIP_LISTS headers lines)
    get_filename_component(header_dir "${header}" DIRECTORY)
    if(header STREQUAL "sim/board.h" AND source MATCHES "\\.h$" AND NOT dir STREQUAL "sim")
      list(APPEND refused "${source}: ${line} (a header of a part; take the board in the .cpp file)")
      continue()
    endif()
    if(header_dir STREQUAL dir)
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" top "${header}")
    list(FIND MODULE_CODE_FOLDERS "${top}" module_code)
    if(NOT module_code EQUAL -1)
      continue()  # the rule for module headers below
    endif()
    admitted("${header}" ${may_use})
    if(NOT allowed)
      list(APPEND refused "${source}: ${line}")
    endif()
  endforeach()
endforeach()

# The tools' folders: "tools" for the boot story's files at the top, "tools/<name>" for the rest.
set(tool_folders tools)
set(top_sources)
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/tools/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${ROOT}/${entry} AND EXISTS ${ROOT}/${entry}/CMakeLists.txt)
    list(APPEND tool_folders ${entry})
    file(GLOB_RECURSE sources_of_${entry} RELATIVE ${ROOT} ${ROOT}/${entry}/*.h ${ROOT}/${entry}/*.cpp)
  elseif(IS_DIRECTORY ${ROOT}/${entry})
    file(GLOB_RECURSE below RELATIVE ${ROOT} ${ROOT}/${entry}/*.h ${ROOT}/${entry}/*.cpp)
    list(APPEND top_sources ${below})
  elseif(entry MATCHES "\\.(h|cpp)$")
    list(APPEND top_sources ${entry})
  endif()
endforeach()
set(sources_of_tools ${top_sources})

# Sets `owner` in the caller: the tools folder that HEADER belongs to, empty outside tools/.
function(tool_owner header)
  set(result "")
  if(header MATCHES "^tools/")
    set(result tools)
    foreach(folder IN LISTS tool_folders)
      if(NOT folder STREQUAL "tools" AND header MATCHES "^${folder}/")
        set(result ${folder})
      endif()
    endforeach()
  endif()
  set(owner ${result} PARENT_SCOPE)
endfunction()

foreach(folder IN LISTS tool_folders)
  if(folder STREQUAL "tools" AND NOT top_sources)
    continue()
  endif()
  file(READ ${ROOT}/${folder}/CMakeLists.txt build_rules)
  set(program_${folder} FALSE)
  if(build_rules MATCHES "add_executable\\(")
    set(program_${folder} TRUE)
  endif()
  read_may_use(${folder})
endforeach()

foreach(folder IN LISTS tool_folders)
  foreach(source IN LISTS sources_of_${folder})
    project_includes(${source} FALSE)
    foreach(header line IN ZIP_LISTS headers lines)
      tool_owner("${header}")
      if(owner STREQUAL folder)
        continue()
      endif()
      if(owner AND program_${owner})
        list(APPEND refused "${source}: ${line} (a program's file)")
        continue()
      endif()
      admitted("${header}" ${may_use_${folder}})
      if(NOT allowed)
        list(APPEND refused "${source}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

# Module headers, in sim/ and tools/.
file(GLOB_RECURSE host_sources RELATIVE ${ROOT} ${ROOT}/sim/*.h ${ROOT}/sim/*.cpp ${ROOT}/tools/*.h
     ${ROOT}/tools/*.cpp)
foreach(source IN LISTS MODULE_HEADER_USERS_FOR_NOW)
  if(NOT EXISTS ${ROOT}/${source})
    list(APPEND refused "${source}: no longer there; drop it from MODULE_HEADER_USERS_FOR_NOW")
  endif()
endforeach()
foreach(source IN LISTS host_sources)
  project_includes(${source} FALSE)
  list(FIND MODULE_HEADER_USERS ${source} compares)
  list(FIND MODULE_HEADER_USERS_FOR_NOW ${source} for_now)
  set(module_headers 0)
  foreach(header line IN ZIP_LISTS headers lines)
    string(REGEX REPLACE "/.*" "" top "${header}")
    list(FIND MODULE_CODE_FOLDERS "${top}" module_code)
    if(module_code EQUAL -1)
      continue()
    endif()
    math(EXPR module_headers "${module_headers} + 1")
    if(compares EQUAL -1 AND for_now EQUAL -1)
      list(APPEND refused "${source}: ${line} (a module header: use the board's name in sim/formats/)")
    endif()
  endforeach()
  if(NOT for_now EQUAL -1 AND module_headers EQUAL 0)
    list(APPEND refused "${source}: includes no module header; drop it from MODULE_HEADER_USERS_FOR_NOW")
  endif()
endforeach()

if(refused)
  list(JOIN refused "\n  " lines)
  message(FATAL_ERROR "includes across layers:\n  ${lines}")
endif()
message(STATUS "includes follow their layers")
