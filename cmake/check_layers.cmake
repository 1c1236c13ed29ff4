# Fails when a file under src/ includes a header of a layer above its own. The layers, lowest
# first: sys, settings, link, ui, app; a file may include its own layer and those below it.
# Inside app/ its parts are layers too, lowest first: ports (the port listing), options (the
# option grammar), log (the run log), single (the single run), rack (the supervisor, --ports,
# --watch, the service), entry (the entry points and the choice of mode); the version header
# that the build makes is for all of them.
# Run as: cmake -DSOURCE_DIR=<tree> -P cmake/check_layers.cmake
set(layers sys settings link ui app)
set(app_parts ports options log single rack entry)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp
     ${SOURCE_DIR}/src/*.in)
set(faults "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" own ${source})
  list(FIND layers ${own} ownRank)
  if(ownRank EQUAL -1)
    string(APPEND faults "\n  src/${source}: not in a layer (${layers})")
    continue()
  endif()
  set(ownPart -1)
  if(own STREQUAL "app" AND NOT source STREQUAL "app/version.h.in")
    string(REGEX MATCH "^app/([^/]+)/" found ${source})
    set(ownPartName "${CMAKE_MATCH_1}")
    list(FIND app_parts "${ownPartName}" ownPart)
    if(ownPart EQUAL -1)
      string(APPEND faults "\n  src/${source}: not in a part of app/ (${app_parts})")
      continue()
    endif()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^#include \"[^\"/]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"/]+)/.*" "\\1" layer "${line}")
    list(FIND layers ${layer} rank)
    if(rank GREATER ownRank)
      string(APPEND faults "\n  src/${source}: ${line} (${own} must not reach ${layer})")
    elseif(layer STREQUAL "app" AND NOT line MATCHES "^#include \"app/version.h\"")
      string(REGEX REPLACE "^#include \"app/([^\"/]+)/.*" "\\1" part "${line}")
      list(FIND app_parts "${part}" partRank)
      if(partRank EQUAL -1 OR partRank GREATER ownPart)
        string(APPEND faults "\n  src/${source}: ${line} (app/${ownPartName} must not reach app/${part})")
      endif()
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes that run up the layers sys <- settings <- link <- ui <- app "
                      "(app: ports <- options <- log <- single <- rack <- entry):${faults}")
endif()
