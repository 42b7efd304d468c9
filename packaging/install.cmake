# What `make install` puts under the prefix, and the Debian package, which lays out the same
# program the way Debian's policy wants it (a gzipped manual, a copyright file, a changelog).
include(GNUInstallDirs)

install(TARGETS cvrisk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES doc/cvrisk.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT plain)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plain)

# The package's own files: only cpack asks for them, so `cmake --install` leaves them out.
set(debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
add_custom_command(
  OUTPUT ${debian_dir}/cvrisk.1.gz ${debian_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_dir}
  # -n: no name or time stamp inside, so the same sources give the same package.
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/doc/cvrisk.1 > ${debian_dir}/cvrisk.1.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog
          > ${debian_dir}/changelog.gz
  DEPENDS doc/cvrisk.1 packaging/debian/changelog
  VERBATIM)
add_custom_target(debian_files ALL DEPENDS ${debian_dir}/cvrisk.1.gz ${debian_dir}/changelog.gz)
install(FILES ${debian_dir}/cvrisk.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES README.md packaging/debian/copyright ${debian_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
# One package of the two components; the plain manual and licence are for `make install`.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program debian)
set(CPACK_PACKAGE_NAME cvrisk)
# lintian wants an address; .invalid is reserved for names that reach nobody.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "cvrisk developers <cvrisk@developers.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive cardiovascular-risk questionnaire")
set(CPACK_PACKAGE_DESCRIPTION
    "cvrisk takes one person at a time through eight rating screens on an 80x24
character terminal (age, heredity, weight, tobacco smoking, exercise,
cholesterol, blood pressure, sex), adds the ratings, shows the total and its
risk band and, on request, prints a typed report of 40 lines on a printer
device, into a file or through a print command such as lp.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
