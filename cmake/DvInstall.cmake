# What the programs install beside themselves: manual pages and bash completions.

# dv_install_bash_completion(PROGRAM): PROGRAM.bash-completion in the current source folder,
# installed where bash-completion looks for PROGRAM's completion when it is first used.
function(dv_install_bash_completion program)
  install(FILES ${program}.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endfunction()

# Manual pages, section 1, gzip-compressed as Debian installs them. They are built and installed
# only with DV_MAN_PAGES (the release preset turns it on), so that everyday builds do not need
# help2man.
option(DV_MAN_PAGES "Build and install the manual pages (needs help2man)" OFF)
if(DV_MAN_PAGES)
  find_program(DV_HELP2MAN help2man)
  find_program(DV_GZIP gzip)
  if(NOT DV_HELP2MAN OR NOT DV_GZIP)
    message(FATAL_ERROR "DV_MAN_PAGES needs help2man and gzip (apt-get install help2man)")
  endif()
endif()

# Compresses PAGE (a section 1 page in the build tree) and installs it. -n leaves out the name
# and time, so that the package is the same from the same sources.
function(_dv_install_man_page name page)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.1.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${DV_GZIP} ${page} ${compressed}
    DEPENDS ${page}
    VERBATIM)
  add_custom_target(${name}-man ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# dv_man_page(NAME PAGE): a page written by hand, PAGE relative to the current source folder.
function(dv_man_page name page)
  if(DV_MAN_PAGES)
    _dv_install_man_page(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  endif()
endfunction()

# dv_man_page_from_help(TARGET "what it is" [COMMANDS command...])
# The page is made by help2man from the built program's own --help, so that the two say the
# same. With COMMANDS, the text of each "PROGRAM command --help" follows in a COMMANDS section.
function(dv_man_page_from_help target description)
  if(NOT DV_MAN_PAGES)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "COMMANDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/man)
  set(page ${dir}/${target}.1)
  set(commands_section)
  set(include_option)
  if(ARG_COMMANDS)
    set(include ${dir}/${target}.h2m)
    # A list would become several arguments of the command line; commas keep it one.
    string(REPLACE ";" "," commands "${ARG_COMMANDS}")
    set(commands_section
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DCOMMANDS=${commands}
                -DOUT=${include} -P ${PROJECT_SOURCE_DIR}/cmake/DvManCommands.cmake)
    set(include_option --include=${include})
  endif()
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    ${commands_section}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${DV_HELP2MAN} --no-info --section=1
            --source=Daltoven --name=${description} ${include_option}
            --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/DvManCommands.cmake
    COMMENT "Making the manual page of ${target} from its --help"
    VERBATIM)
  _dv_install_man_page(${target} ${page})
endfunction()
