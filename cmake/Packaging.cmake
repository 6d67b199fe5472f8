# What a Debian package of the daemon holds, and how CPack builds it
# (scripts/build-deb drives the whole thing with Debian's build flags):
#
#   /usr/sbin/divorarored                      the daemon
#   /usr/bin/divorarored-ctl                   the operator's client of the API
#   /lib/systemd/system/divorarored.service    the hardened unit (not enabled on install)
#   /etc/quellroute/divorarored.yaml           the example configuration, a conffile, mode 0600
#   /usr/share/man/man8/divorarored.8.gz       the man pages
#   /usr/share/man/man1/divorarored-ctl.1.gz
#   /usr/share/doc/divorarored/                README.md, docs/, changelog.Debian.gz, copyright
include(GNUInstallDirs)

set(DEB_DOC share/doc/divorarored)
set(PKG_GEN ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${PKG_GEN})

# Debian wants compressed man pages and changelogs, without a time stamp in the
# gzip header (-n) so that the package builds reproducibly.
foreach(pair "divorarored.8;divorarored.8.gz" "divorarored-ctl.1;divorarored-ctl.1.gz"
        "changelog;changelog.Debian.gz")
  list(GET pair 0 in)
  list(GET pair 1 out)
  add_custom_command(OUTPUT ${PKG_GEN}/${out}
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${in} > ${PKG_GEN}/${out}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${in} VERBATIM)
  list(APPEND pkg_gz ${PKG_GEN}/${out})
endforeach()
add_custom_target(package_files ALL DEPENDS ${pkg_gz})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS divorarored RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS divorarored-ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Absolute paths: Debian keeps units in /lib and configuration in /etc,
# whatever the install prefix (/usr).
install(FILES packaging/divorarored.service DESTINATION /lib/systemd/system)
install(FILES examples/divorarored.yaml DESTINATION /etc/quellroute
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${PKG_GEN}/divorarored.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PKG_GEN}/divorarored-ctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md ${PKG_GEN}/changelog.Debian.gz packaging/copyright DESTINATION ${DEB_DOC})
install(DIRECTORY docs/ DESTINATION ${DEB_DOC}/docs)
install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME divorarored)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME divorarored)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "divorarored maintainers <maintainers@quellroute.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DDoS mitigation over BGP: RTBH routes and FlowSpec rules")
set(CPACK_PACKAGE_DESCRIPTION
    "divorarored takes the complete set of DDoS mitigations that should be in\n\
force over an authenticated HTTP JSON API, checks it against safety rails and\n\
originates or withdraws IPv4 black-hole (RTBH) routes and IPv4 FlowSpec\n\
rules through its own embedded BGP speaker. It exports\n\
Prometheus metrics and keeps no state on disk.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/deb)
include(CPack)
