# Fails when a file includes a header of a layer above its own.  Linking
# catches an upward call; this catches the inline code and constants a header
# may bring along without one.  Run as: cmake -DSOURCE_DIR=... -P check_layers.cmake
#
# The layers a folder may include, its own first.  Includes without a folder
# ("kdbf_listing.h") are the folder's own files.
cmake_minimum_required(VERSION 3.20)

set(_may_platform platform)
set(_may_dbf dbf platform)
set(_may_db db dbf platform)
set(_may_ulib ulib db dbf platform)
set(_may_ydb ydb ulib db dbf platform)
set(_may_pak pak platform)
set(_may_archiver archiver platform)
set(_may_tui tui ulib db dbf platform)
set(_may_disktool disktool archiver tui ulib db dbf platform)
# tests/machine tests the screen and keyboard of platform/ as a program of
# its own; it may include what the platform may.
set(_may_machine platform)
set(_may_installer installer tui ydb ulib db dbf pak platform)
set(_may_tools tools tui ydb ulib db dbf pak archiver platform)
# The tools' tests check what the kit makes against the installer that reads it.
set(_tests_may_tools installer)

set(_bad "")
foreach(_layer platform machine dbf db ulib ydb tui pak archiver disktool installer tools)
  set(_folders "${_layer}")
  # A layer's tests may include what the layer may, and the shared harness.
  if(EXISTS "${SOURCE_DIR}/tests/${_layer}")
    list(APPEND _folders "tests/${_layer}")
  endif()
  foreach(_folder ${_folders})
    file(GLOB_RECURSE _files "${SOURCE_DIR}/${_folder}/*.cpp" "${SOURCE_DIR}/${_folder}/*.h")
    set(_allowed ${_may_${_layer}})
    if(_folder MATCHES "^tests/")
      list(APPEND _allowed ${_tests_may_${_layer}})
    endif()
    foreach(_f ${_files})
      file(STRINGS "${_f}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/[^\"]+\"")
      foreach(_line ${_includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^/\"]+)/.*$" "\\1" _top "${_line}")
        set(_ok FALSE)
        if(_top IN_LIST _allowed)
          set(_ok TRUE)
        elseif(_folder MATCHES "^tests/" AND _top STREQUAL "support")
          set(_ok TRUE)
        endif()
        if(NOT _ok)
          file(RELATIVE_PATH _rel "${SOURCE_DIR}" "${_f}")
          string(STRIP "${_line}" _line)
          list(APPEND _bad "${_rel}: ${_line} reaches above ${_layer}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(_bad)
  list(JOIN _bad "\n  " _text)
  message(FATAL_ERROR "Includes against the layer order:\n  ${_text}")
endif()
