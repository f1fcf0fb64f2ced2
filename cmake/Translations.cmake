# Translations with the Qt Linguist tools (Debian: qt6-l10n-tools). Debian ships no CMake package
# for them without the full Qt tools, so plain targets run the two programs:
#   parlotte_lupdate          refreshes translations/*.ts from the sources (run by hand)
#   parlotte_translations     compiles each .ts into <build>/translations/*.qm (part of ALL)
# The app looks for the .qm files beside its binary's share folder (see runDesktopApp).
set(PARLOTTE_TS_FILES ${PROJECT_SOURCE_DIR}/translations/parlotte_de.ts)
find_program(PARLOTTE_LUPDATE NAMES lupdate lupdate-qt6
             HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS}" /usr/lib/qt6/bin)
find_program(PARLOTTE_LRELEASE NAMES lrelease lrelease-qt6
             HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS}" /usr/lib/qt6/bin)

if(NOT PARLOTTE_LUPDATE OR NOT PARLOTTE_LRELEASE)
  message(STATUS "Qt Linguist tools not found (qt6-l10n-tools): no translations are built")
  return()
endif()

add_custom_target(parlotte_lupdate
  COMMAND ${PARLOTTE_LUPDATE} -silent -locations relative -no-obsolete
          ${PROJECT_SOURCE_DIR}/HuddleTaper -ts ${PARLOTTE_TS_FILES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Refreshing the translation sources"
  VERBATIM)

set(qm_files)
foreach(ts ${PARLOTTE_TS_FILES})
  get_filename_component(stem ${ts} NAME_WE)
  set(qm ${PROJECT_BINARY_DIR}/translations/${stem}.qm)
  add_custom_command(OUTPUT ${qm}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/translations
    COMMAND ${PARLOTTE_LRELEASE} -silent ${ts} -qm ${qm}
    DEPENDS ${ts}
    VERBATIM)
  list(APPEND qm_files ${qm})
endforeach()
add_custom_target(parlotte_translations ALL DEPENDS ${qm_files})
install(FILES ${qm_files} DESTINATION share/parlotte/translations)
