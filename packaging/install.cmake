# What `make install` puts under the prefix, and the Debian package, which lays out the same
# program the way Debian's policy wants it (a gzipped manual, a copyright file, a changelog).
include(GNUInstallDirs)

# Folders made by the install, and by cpack for the package, are 0755 whatever the installer's
# umask (the rules below set each file's mode). CMake passes this mode through the umask (0700
# under umask 077), so the first rule makes the missing folders itself and sets their mode; the
# folders that are already there keep theirs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(cvrisk_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR})
if(TARGET cvrisk-web)
  list(APPEND cvrisk_folders ${CMAKE_INSTALL_DATADIR}/cvrisk-web/xterm)
endif()
install(CODE "set(cvrisk_folders \"${cvrisk_folders}\")"
        CODE [[
  foreach(folder IN LISTS cvrisk_folders)
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
    set(missing "")
    while(NOT path STREQUAL "" AND NOT IS_DIRECTORY "${path}")
      list(PREPEND missing "${path}")
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
    foreach(made IN LISTS missing)
      file(MAKE_DIRECTORY "${made}")
      file(CHMOD "${made}" DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
    endforeach()
  endforeach()
]] ALL_COMPONENTS)

install(TARGETS cvrisk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES doc/cvrisk.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT plain)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plain)

# The web gateway, its manual, and its page's files, which it finds at ../share/cvrisk-web from
# itself; xterm.js keeps its licence beside it.
if(TARGET cvrisk-web)
  install(TARGETS cvrisk-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES doc/cvrisk-web.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT plain)
  set(page_files ${CVRISK_WEB_PAGE_FILES})
  list(FILTER page_files INCLUDE REGEX "/cvrisk-web-page/[^/]+$")
  set(xterm_files ${CVRISK_WEB_PAGE_FILES})
  list(FILTER xterm_files INCLUDE REGEX "/cvrisk-web-page/xterm/[^/]+$")
  install(FILES ${page_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/cvrisk-web COMPONENT program)
  install(FILES ${xterm_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/cvrisk-web/xterm
          COMPONENT program)
endif()

# The package's own files: only cpack asks for them, so `cmake --install` leaves them out.
set(debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
add_custom_command(
  OUTPUT ${debian_dir}/cvrisk.1.gz ${debian_dir}/cvrisk-web.1.gz ${debian_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_dir}
  # -n: no name or time stamp inside, so the same sources give the same package.
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/doc/cvrisk.1 > ${debian_dir}/cvrisk.1.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/doc/cvrisk-web.1 > ${debian_dir}/cvrisk-web.1.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog
          > ${debian_dir}/changelog.gz
  DEPENDS doc/cvrisk.1 doc/cvrisk-web.1 packaging/debian/changelog
  VERBATIM)
add_custom_target(debian_files ALL DEPENDS ${debian_dir}/cvrisk.1.gz ${debian_dir}/cvrisk-web.1.gz
                  ${debian_dir}/changelog.gz)
install(FILES ${debian_dir}/cvrisk.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
if(TARGET cvrisk-web)
  install(FILES ${debian_dir}/cvrisk-web.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
endif()
install(FILES README.md packaging/debian/copyright ${debian_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

# The list of what was installed, itself included, kept beside the documentation so that
# `make uninstall` needs no build folder. The last of the install rules, so that the list is
# complete; the package leaves it out, as dpkg keeps its own list.
install(CODE "set(cvrisk_docdir \"${CMAKE_INSTALL_DOCDIR}\")" CODE [[
  set(manifest "${CMAKE_INSTALL_PREFIX}/${cvrisk_docdir}/install_manifest.txt")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${manifest}")
  list(JOIN CMAKE_INSTALL_MANIFEST_FILES "\n" lines)
  file(WRITE "$ENV{DESTDIR}${manifest}" "${lines}\n")
  file(CHMOD "$ENV{DESTDIR}${manifest}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
]] COMPONENT plain)

set(CPACK_GENERATOR DEB)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_folder_modes.cmake)
# One package of the two components; the plain manual and licence are for `make install`.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program debian)
set(CPACK_PACKAGE_NAME cvrisk)
# lintian wants an address; .invalid is reserved for names that reach nobody.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "cvrisk developers <cvrisk@developers.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive cardiovascular-risk questionnaire")
set(CPACK_PACKAGE_DESCRIPTION
    "cvrisk takes one person at a time through eight rating screens on a character
terminal of at least 80x24 (age, heredity, weight, tobacco smoking, exercise,
cholesterol, blood pressure, sex), adds the ratings, shows the total and its
risk band and, on request, prints a typed report of 40 lines on a printer
device, into a file or through a print command such as lp.
.
cvrisk-web serves the same questionnaire to web browsers, one cvrisk per
browser tab, with the report to download or print.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
