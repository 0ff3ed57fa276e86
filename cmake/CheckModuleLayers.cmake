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
# pecoff/ and symbolizer/ on hostlib/, volume/ on hostlib/, pecoff/ and the firmware's declarations,
# and on the hook driver's protocol header alone of the modules, since the SMM copy's depex names
# that protocol. Their system headers are theirs to use; what is checked is every header of the
# project, quoted or not.
set(HOST_FOLDERS hostlib pecoff symbolizer volume)
set(MAY_INCLUDE_hostlib hostlib/)
set(MAY_INCLUDE_pecoff hostlib/ pecoff/)
set(MAY_INCLUDE_symbolizer hostlib/ symbolizer/)
set(MAY_INCLUDE_volume firmware/ hostlib/ pecoff/ volume/ hookdxe/hook_protocol.h)

# The project's own top folders, to tell its headers from the system's.
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
set(project_tops)
foreach(top IN LISTS tops)
  if(IS_DIRECTORY ${ROOT}/${top} AND NOT top MATCHES "^(build|\\.)")
    list(APPEND project_tops ${top})
  endif()
endforeach()

set(refused)
foreach(folder IN LISTS MODULE_FOLDERS HOST_FOLDERS)
  list(FIND HOST_FOLDERS ${folder} host)
  file(GLOB sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "([\"<])([^\">]+)[\">]" quoted "${line}")
      set(bracket ${CMAKE_MATCH_1})
      set(header ${CMAKE_MATCH_2})
      if(NOT host EQUAL -1 AND bracket STREQUAL "<")
        string(REGEX REPLACE "/.*" "" top "${header}")
        list(FIND project_tops "${top}" ours)
        if(NOT header MATCHES "/" OR ours EQUAL -1)
          continue()
        endif()
      endif()
      # A header named without a folder lies beside the file that includes it.
      if(NOT header MATCHES "/")
        set(header ${folder}/${header})
      endif()
      set(allowed FALSE)
      foreach(prefix IN LISTS MAY_INCLUDE_${folder})
        string(FIND "${header}" "${prefix}" at)
        if(at EQUAL 0)
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed)
        file(RELATIVE_PATH name ${ROOT} ${source})
        list(APPEND refused "${name}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(refused)
  list(JOIN refused "\n  " lines)
  message(FATAL_ERROR "includes across layers:\n  ${lines}")
endif()
message(STATUS "includes follow their layers")
