# What `cmake --install` puts under the prefix, and the Debian package that
# `make package` builds from it with CPack: the three programs, the desktop
# entry and its icon, a manual page per program (made by help2man from the
# program's own --help and --version), the copyright and the changelog.
include(GNUInstallDirs)

# The one version of every program is the project's.
configure_file(${PROJECT_SOURCE_DIR}/cmake/kvarol_version.h.in ${PROJECT_BINARY_DIR}/generated/kvarol_version.h)
set(KVAROL_PROGRAMS kvarol232-cli kvarol-sim)
if(TARGET kvarol232)
  list(APPEND KVAROL_PROGRAMS kvarol232)
endif()
foreach(program IN LISTS KVAROL_PROGRAMS)
  target_include_directories(${program} PRIVATE ${PROJECT_BINARY_DIR}/generated)
  # Relocations resolved at start, made read-only after (with the default
  # -z relro).
  target_link_options(${program} PRIVATE -Wl,-z,now)
endforeach()

# Manual pages, section 1, compressed as Debian wants them.
# packaging/man/<program>.h2m gives each its NAME line and sections of its own.
set(KVAROL_MAN_HELP_kvarol232 --help)
set(KVAROL_MAN_HELP_kvarol232-cli --help-all)
set(KVAROL_MAN_HELP_kvarol-sim --help)
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(pages)
  foreach(program IN LISTS KVAROL_PROGRAMS)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --section=1
              --include=${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m
              --help-option=${KVAROL_MAN_HELP_${program}} --output=${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND pages ${page}.gz)
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: no manual pages (scripts/install-deps.sh installs it)")
endif()

install(TARGETS ${KVAROL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kvarol232.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kvarol232.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The poller as a service: the unit, its options, and the user it runs as.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kvarol232-poll.service DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kvarol232-poll.default DESTINATION /etc/default
        RENAME kvarol232-poll)
install(FILES ${PROJECT_SOURCE_DIR}/docs/polling.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvarol232)

set(KVAROL_PACKAGE_MAINTAINER "Kvarol232 maintainers <maintainers@users.noreply.c-seed-e0fc6f03.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(KVAROL_CHANGELOG_DATE "Tue, 15 Dec 2026 12:00:00 +0000")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
set(KVAROL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/kvarol232)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${KVAROL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvarol232)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read out flowmeters and level meters over a serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "Kvarol232 reads out field instruments of one family (flowmeters with volume
counters, a portable flowmeter and a level meter) over a serial port, a USB
serial adapter or a pair of Hayes modems. It stores the instrument's memory
archive as a data file, turns it into a fixed-layout Russian report, draws
its hourly and daily means or flow curves, prints them and shows the
instrument's current values live.
.
The package holds the window program kvarol232, the command-line tool
kvarol232-cli with the unattended poller and its systemd service
kvarol232-poll, and the instrument simulator kvarol-sim.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KVAROL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The records load libpq at run time, which dpkg-shlibdeps cannot see.

set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpq5, adduser")
include(CPack)
