# The Linux program's installation and its Debian package (cpack -G DEB).
target_link_options(renumbra PRIVATE -Wl,-z,relro,-z,now)

include(GNUInstallDirs)
install(TARGETS renumbra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package, or cmake --install --strip) drops the compiler's notes too,
# which strip keeps, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/renumbra\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
# The manual page and the changelog are installed compressed, as Debian keeps them (gzip -9n:
# no name or time inside, so each build gives the same bytes).
function(compressed_for_install target source compressed)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/${source} > ${compressed}
                     DEPENDS ${source}
                     COMMENT "Compressing ${source}")
  add_custom_target(${target} ALL DEPENDS ${compressed})
endfunction()
compressed_for_install(manual_page doc/renumbra.1 renumbra.1.gz)
compressed_for_install(changelog packaging/changelog changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/renumbra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The copyright file in Debian's machine-readable form, and the changelog in Debian's.
install(FILES README.md packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES completion/renumbra DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# `cpack -G DEB` in a build folder makes the Debian package; dpkg-shlibdeps declares the
# libraries the program links against.
set(CPACK_PACKAGE_NAME renumbra)
set(CPACK_PACKAGE_CONTACT "Renumbra developers <renumbra@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The extended description, in lines of at most 80 columns as Debian shows it.
set(CPACK_PACKAGE_DESCRIPTION "\
Run in the main directory of a ZOLV bulletin-board installation, renumbra
asks for the current and the future Skyweave node number and rewrites every
data file in the data directory that syspaths.cfg names, each replaced
durably, whole or not at all.

A dry run reports what would change and changes nothing; --backup keeps the
originals, and --restore puts them back.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
