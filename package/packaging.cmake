# The packages a user downloads, made by CPack (scripts/package.sh runs the
# package-linux and package-windows workflows): the Windows build gives
# kelvora-VERSION-windows-x86.zip, the Linux build a .tar.gz and a .deb.
# Every package carries the notices of what is built in (map/notices.py and
# map/link_notices.py: the same text as the program's /licenses).
set(package_dir ${CMAKE_CURRENT_LIST_DIR})
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The release date is the commit's (string(TIMESTAMP) takes SOURCE_DATE_EPOCH).
string(TIMESTAMP KELVORA_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP KELVORA_MAN_DATE "%Y-%m-%d" UTC)
set(CPACK_PACKAGE_NAME kelvora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kelvora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WSJT-X's grid squares as a live KML feed and a browser map")
set(CPACK_PACKAGE_DESCRIPTION "Kelvora listens for the UDP datagrams that WSJT-X broadcasts, keeps the
Maidenhead grid squares heard in the last 15 minutes with the calls heard from
each, and serves them as a live KML feed for Google Earth and as a world map
in the browser at http://127.0.0.1:2280/, working without an internet
connection. A status view in the terminal shows its counters; started as a
user service (systemctl --user enable --now kelvora) it runs without one.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
# Reproducible archives: CPack gives every entry the time SOURCE_DATE_EPOCH
# says (scripts/package.sh: the commit's), and the folders the same modes
# whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
# The archive generators add a monolithic install's files in the order the
# file system lists them, but a component's in the order of their names: so
# everything is one component, packed as one archive.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME kelvora)
set(CPACK_COMPONENTS_ALL kelvora)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

if(WIN32)
  # The build is 32-bit x86 (cmake/mingw-i686.cmake), which runs on every
  # Windows; the zip holds the four files at its top, to unzip anywhere.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kelvora-${PROJECT_VERSION}-windows-x86)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  install(TARGETS kelvora RUNTIME DESTINATION .)
  # A README for the Windows user (the repository's README is the
  # developers'), with Windows' line ends, as Notepad before 2018 needs.
  configure_file(${package_dir}/README-windows.txt.in ${CMAKE_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  install(FILES ${KELVORA_NOTICES} DESTINATION . RENAME NOTICE)
else()
  set(KELVORA_MAINTAINER "The Kelvora developers <kelvora@example.org>" CACHE STRING
    "The Debian package's maintainer, with an address")
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME kelvora-${PROJECT_VERSION}-linux-x86_64)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # As Debian lays a package out (the tarball holds the same tree): the
  # program, the README, the notices (NOTICE, as the program serves them, and
  # the copyright file in Debian's machine-readable form, made from them), the
  # changelog, the manual page and the user unit that runs it as a service.
  install(TARGETS kelvora RUNTIME DESTINATION bin)
  # The compilers' names and versions (.comment) are no use in the package,
  # as Debian's dh_strip has it.
  install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/kelvora\" COMMAND_ERROR_IS_FATAL ANY)")
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/kelvora)
  install(FILES ${KELVORA_NOTICES} DESTINATION share/doc/kelvora RENAME NOTICE)
  # What lintian --pedantic reports that is not a fault, each said why.
  install(FILES ${package_dir}/lintian-overrides DESTINATION share/lintian/overrides RENAME kelvora)
  install(FILES ${KELVORA_DEBIAN_COPYRIGHT} DESTINATION share/doc/kelvora)

  configure_file(${package_dir}/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
  configure_file(${package_dir}/kelvora.1.in ${CMAKE_BINARY_DIR}/package/kelvora.1 @ONLY)
  set(changelog ${CMAKE_BINARY_DIR}/package/changelog.gz)
  set(manual ${CMAKE_BINARY_DIR}/package/kelvora.1.gz)
  add_custom_command(OUTPUT ${changelog} ${manual}
    COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/package/changelog > ${changelog}
    COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/package/kelvora.1 > ${manual}
    DEPENDS ${CMAKE_BINARY_DIR}/package/changelog ${CMAKE_BINARY_DIR}/package/kelvora.1
    COMMENT "The Debian changelog and the manual page")
  add_custom_target(kelvora_changelog ALL DEPENDS ${changelog} ${manual})
  install(FILES ${changelog} DESTINATION share/doc/kelvora)
  install(FILES ${manual} DESTINATION share/man/man1)

  # The user unit: the .deb's runs /usr/bin/kelvora; the tarball, unpacked
  # anywhere, has one that runs ~/.local/bin/kelvora and says so, as a
  # program of its own user (systemd.unit(5): %h is the home folder). CPack
  # installs the .deb's tree under the prefix /usr, the tarball's under its
  # own folder.
  set(KELVORA_UNIT_PROGRAM /usr/bin/kelvora)
  set(KELVORA_UNIT_NOTE "")
  configure_file(${package_dir}/kelvora.service.in ${CMAKE_BINARY_DIR}/package/deb/kelvora.service @ONLY)
  set(KELVORA_UNIT_PROGRAM %h/.local/bin/kelvora)
  set(KELVORA_UNIT_NOTE "# From the tarball: copy bin/kelvora to ~/.local/bin/ (or write where it is
# on ExecStart= below) and this file to ~/.config/systemd/user/, then run
# systemctl --user daemon-reload.
")
  configure_file(${package_dir}/kelvora.service.in ${CMAKE_BINARY_DIR}/package/tar/kelvora.service @ONLY)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(unit ${CMAKE_BINARY_DIR}/package/deb/kelvora.service)
    else()
      set(unit ${CMAKE_BINARY_DIR}/package/tar/kelvora.service)
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \${unit})")

  # CPack sorts the .deb's files itself; its Installed-Size adds the staged
  # folders' sizes as the build's file system gives them (4 KiB each on ext4),
  # so package/deb_installed_size.py counts it again from the files.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELVORA_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(CPACK_KELVORA_PYTHON ${Python3_EXECUTABLE})
  set(CPACK_KELVORA_INSTALLED_SIZE ${package_dir}/deb_installed_size.py)
  set(CPACK_POST_BUILD_SCRIPTS ${package_dir}/post_build.cmake)
endif()
include(CPack)
