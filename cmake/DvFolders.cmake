# How a folder's targets declare their headers and their per-system sources.

# dv_folder_headers(<target> PUBLIC|PRIVATE|INTERFACE)
# Lets the target (PRIVATE), its users (INTERFACE) or both (PUBLIC) include the headers of the
# folder that defines it, by their path from the repository root ("serial/hex.h"), and no other
# folder's: the include directory holds a single link, to this folder. So a folder sees another
# folder's headers only by linking one of its libraries.
function(dv_folder_headers target scope)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" key ${folder})
  set(root ${PROJECT_BINARY_DIR}/headers/${key})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

# dv_system_sources(<target> LINUX <source>... WINDOWS <source>...)
# Adds the sources written for the system being built for. A system the target has no sources
# for stops the configuration, rather than building a target that cannot work.
function(dv_system_sources target)
  cmake_parse_arguments(ARG "" "" "LINUX;WINDOWS" ${ARGN})
  dv_for_this_system(sources "${ARG_LINUX}" "${ARG_WINDOWS}" "${target} has no sources")
  target_sources(${target} PRIVATE ${sources})
endfunction()

# dv_for_this_system(<var> <linux-files> <windows-files> <what is missing>)
# Sets var to the files written for the system being built for; a system with none stops the
# configuration, rather than building a target that cannot work.
function(dv_for_this_system var linux windows missing)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(files ${linux})
  elseif(WIN32)
    set(files ${windows})
  endif()
  if(NOT files)
    message(FATAL_ERROR
      "${missing} for ${CMAKE_SYSTEM_NAME}: write them and name them in "
      "${CMAKE_CURRENT_LIST_FILE}.")
  endif()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# dv_system_header(<target> <header> LINUX <file> WINDOWS <file>)
# Lets the target and its users include <header> by its path from the repository root
# ("platform/porthandle.h") as the file of this folder written for the system being built for,
# so a shared header can name a per-system type without an #if.
function(dv_system_header target header)
  cmake_parse_arguments(ARG "" "LINUX;WINDOWS" "" ${ARGN})
  dv_for_this_system(file "${ARG_LINUX}" "${ARG_WINDOWS}" "${target}: ${header} has no file")
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" key ${folder})
  set(root ${PROJECT_BINARY_DIR}/headers/${key}_system)
  file(MAKE_DIRECTORY ${root}/${folder})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${file} ${root}/${folder}/${header} SYMBOLIC)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()
