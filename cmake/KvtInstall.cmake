# Programs are installed the way Linux desktop programs are: the executable,
# its desktop entry and its icons in the hicolor theme (written at build time
# by packaging/write_icons from the icon the program draws itself).
include(GNUInstallDirs)
set(KVT_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
find_program(KVT_DESKTOP_FILE_VALIDATE desktop-file-validate)

# kvt_install_program(TARGET DESKTOP_FILE): DESKTOP_FILE is TARGET.desktop, so
# that a window's class and application id name its entry.
function(kvt_install_program target desktop_file)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${desktop_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(DIRECTORY ${KVT_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
          FILES_MATCHING PATTERN ${target}.png)
  if(KVT_DESKTOP_FILE_VALIDATE)
    add_test(NAME ${target}_desktop_entry
             COMMAND ${KVT_DESKTOP_FILE_VALIDATE} ${CMAKE_CURRENT_SOURCE_DIR}/${desktop_file})
  endif()
endfunction()
