# Fails when a module source includes a header that its folder's layer may not use, naming the
# file and the include. Run as a test: cmake -DROOT=<source tree> -P cmake/CheckModuleLayers.cmake
#
# The layers, lowest first: firmware/ (the firmware's own declarations), drivercore/ (what the
# hook driver's two folders share), then scriptstore/ and hookdxe/, which meet only through the
# store's public header; memdatapei/ stands on firmware/ alone.
set(MAY_INCLUDE_firmware firmware/)
set(MAY_INCLUDE_drivercore firmware/ drivercore/)
set(MAY_INCLUDE_scriptstore firmware/ drivercore/ scriptstore/)
set(MAY_INCLUDE_hookdxe firmware/ drivercore/ hookdxe/ scriptstore/script_store.h)
set(MAY_INCLUDE_memdatapei firmware/ memdatapei/)

set(refused)
foreach(folder firmware drivercore scriptstore hookdxe memdatapei)
  file(GLOB sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "[\"<]([^\">]+)[\">]" quoted "${line}")
      set(header ${CMAKE_MATCH_1})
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
  message(FATAL_ERROR "includes across module layers:\n  ${lines}")
endif()
message(STATUS "module includes follow their layers")
