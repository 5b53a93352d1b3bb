# renumbra.exe for Windows: linked statically, so that it needs no DLL beside the system's own,
# and packed by `cpack -G ZIP` into renumbra-2.0-win64.zip with the manual as plain text, the
# README, the Windows page and the licence.
target_link_options(renumbra PRIVATE -static -fstack-protector-strong)
# Names as Windows programs spell them: wide-character calls, no old ANSI forms by mistake.
target_compile_definitions(renumbra_core PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The manual page as plain text, without the terminal's bold and underlining.
find_program(RENUMBRA_GROFF groff REQUIRED)
add_custom_command(OUTPUT renumbra.txt
                   COMMAND ${RENUMBRA_GROFF} -man -Tutf8 -P-cbou
                           ${CMAKE_SOURCE_DIR}/doc/renumbra.1 > renumbra.txt
                   DEPENDS doc/renumbra.1
                   COMMENT "Formatting the manual page as text")
add_custom_target(manual_text ALL DEPENDS renumbra.txt)

install(TARGETS renumbra RUNTIME DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/renumbra.txt README.md LICENSE DESTINATION .)
install(FILES doc/windows.md DESTINATION .)

set(CPACK_PACKAGE_NAME renumbra)
set(CPACK_PACKAGE_FILE_NAME renumbra-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
