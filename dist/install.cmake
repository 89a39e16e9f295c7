# Installs the program as a Linux desktop program: bin/tarvo (and the
# window's program lib/tarvo/tarvo-window) beside share/tarvo (which tells the program it is installed, platform/layout.h),
# the desktop entry, icon, AppStream metadata, manual page and systemd user
# units. CPack packs the same files into a Debian package:
#   cpack --preset default   (or the package target)
include(GNUInstallDirs)

set(TARVO_PACKAGE_MAINTAINER "Tarvo maintainers <maintainers@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(dist_source ${PROJECT_SOURCE_DIR}/dist)
set(dist_build ${PROJECT_BINARY_DIR}/dist)

# Debian keeps manual pages and changelogs compressed; -n leaves the time
# out, so the same sources give the same files.
configure_file(${dist_source}/tarvo.1 ${dist_build}/tarvo.1 @ONLY)
foreach(input ${dist_build}/tarvo.1 ${dist_source}/changelog)
  get_filename_component(name ${input} NAME)
  add_custom_command(OUTPUT ${dist_build}/${name}.gz
    COMMAND gzip -9nc ${input} > ${dist_build}/${name}.gz
    DEPENDS ${input} VERBATIM)
  list(APPEND compressed ${dist_build}/${name}.gz)
endforeach()
add_custom_target(tarvo_dist ALL DEPENDS ${compressed})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(data ${CMAKE_INSTALL_DATADIR})
install(TARGETS tarvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The window's program, which tarvo finds at ../lib/tarvo from its own folder.
install(TARGETS tarvo-window RUNTIME DESTINATION lib/tarvo)
install(FILES ${dist_source}/Tarvo.txt.example DESTINATION ${data}/tarvo)
install(FILES ${dist_source}/tarvo.desktop DESTINATION ${data}/applications)
install(FILES ${dist_source}/tarvo.svg DESTINATION ${data}/icons/hicolor/scalable/apps)
install(FILES ${dist_source}/tarvo.metainfo.xml DESTINATION ${data}/metainfo)
install(FILES ${dist_build}/tarvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${dist_source}/copyright ${dist_build}/changelog.gz DESTINATION ${data}/doc/tarvo)
install(FILES ${dist_source}/tarvo.timer DESTINATION lib/systemd/user)
install(FILES ${dist_source}/tarvo.lintian-overrides DESTINATION ${data}/lintian/overrides RENAME tarvo)
# The service names the program by its full path, which is known only when
# installing: /usr/bin/tarvo in the package, <prefix>/bin/tarvo otherwise.
# Configured straight into its place, so that installs made at the same time
# (cpack and a test's cmake --install) never share a file.
install(CODE "
  set(TARVO_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarvo\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/tarvo.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${dist_source}/tarvo.service\" \"\${unit}\" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
")

execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE TARVO_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep rolling copies of a folder tree")
# Lines of the long description are kept as written: under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
Tarvo copies one folder tree into a fixed, rotating set of history
folders: one per weekday, one per day of the month, or one per day of a
cycle of any length. On the days you choose it also keeps a folder named
after the date. Only files that changed are copied again, and nothing in
the destination is ever deleted.

Started with its settings saved, it backs up at once and ends; a daily
systemd user timer is included. A small window edits the settings.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TARVO_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# Where the package lands for the tests.
set(TARVO_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
set(TARVO_PACKAGE_FILE ${TARVO_PACKAGE_DIR}/tarvo_${PROJECT_VERSION}_${TARVO_DEB_ARCHITECTURE}.deb)
