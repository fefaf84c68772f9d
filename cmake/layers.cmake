# Reads cmake/layers.txt (its header says what the columns mean), for the
# build (cmake/Pochta.cmake) and for the layering check
# (cmake/check_layers.cmake). Sets in the caller's scope:
#   POCHTA_LAYERS                  the layer names, in the file's order
#   POCHTA_LAYER_<name>_PATHS      the folders and files the layer holds
#   POCHTA_LAYER_<name>_USES       the layers of ours it may include
#   POCHTA_LAYER_<name>_OUTSIDE    the outside libraries it may include
# A row that names an unknown layer or outside library stops with an error.

set(POCHTA_OUTSIDE_LIBRARIES QtCore QtGui QtWidgets QtNetwork asio sqlite sodium libpq openssl)

function(pochta_read_layers file)
  file(STRINGS "${file}" rows REGEX "^[^#]*\\|")
  set(layers "")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" columns "${row}")
    list(LENGTH columns count)
    if(NOT count EQUAL 4)
      message(FATAL_ERROR "${file}: a row needs four columns split by |: ${row}")
    endif()
    set(index 0)
    foreach(column name paths uses outside)
      list(GET columns ${index} text)
      string(STRIP "${text}" text)
      string(REGEX REPLACE "[ \t]+" ";" ${column} "${text}")
      math(EXPR index "${index} + 1")
    endforeach()
    if(NOT name MATCHES "^[a-z_]+$" OR paths STREQUAL "")
      message(FATAL_ERROR "${file}: a row needs a layer name and its folders: ${row}")
    endif()
    foreach(library IN LISTS outside)
      if(NOT library IN_LIST POCHTA_OUTSIDE_LIBRARIES)
        message(FATAL_ERROR "${file}: ${name}: unknown outside library ${library}")
      endif()
    endforeach()
    list(APPEND layers ${name})
    set(POCHTA_LAYER_${name}_PATHS "${paths}" PARENT_SCOPE)
    set(POCHTA_LAYER_${name}_USES "${uses}" PARENT_SCOPE)
    set(POCHTA_LAYER_${name}_OUTSIDE "${outside}" PARENT_SCOPE)
    set(uses_${name} "${uses}")
  endforeach()
  foreach(name IN LISTS layers)
    foreach(used IN LISTS uses_${name})
      if(NOT used IN_LIST layers)
        message(FATAL_ERROR "${file}: ${name} may include ${used}, which is no layer")
      endif()
    endforeach()
  endforeach()
  set(POCHTA_LAYERS "${layers}" PARENT_SCOPE)
endfunction()
