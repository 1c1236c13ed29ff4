# Install rules and CPack: on Windows a zip with zarnek.exe, the README and the sample lookup
# file; on Linux bin/, the manual pages, share/doc/zarnek/ and the watch's systemd unit with its
# words in /etc/default, packed as a .deb.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME zarnek)
set(CPACK_PACKAGE_VENDOR Zarnek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sends a lookup data file to a portable data-collection terminal over a serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "Zarnek sends every line of a lookup file to a data-collection terminal as a checksummed\n\
record that the terminal acknowledges, over RS-232, IrDA or an infrared cradle.\n\
The package holds zarnek and zarnek-termsim, a terminal simulator on a pty for trying it\n\
without the device.")
set(CPACK_PACKAGE_CONTACT "Zarnek maintainers <zarnek@localhost>")
set(CPACK_STRIP_FILES ON)
# Packing takes the programs as the last build left them (as cmake --install does) instead of
# building the whole tree, tests included, once more, and perhaps while the tests run.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(WIN32)
  # zarnek.exe is linked statically (see the toolchain files): the zip needs no DLL beside it.
  # zarnek-termsim is a POSIX tool and the test programs stay in the build directory.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZARNEK_PACKAGE_ARCH win64)
  else()
    set(ZARNEK_PACKAGE_ARCH win32)
  endif()
  install(TARGETS zarnek RUNTIME DESTINATION .)
  # Windows opens a .txt file with a double click.
  install(FILES README.md DESTINATION . RENAME README.txt)
  install(FILES samples/items.txt DESTINATION samples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zarnek-${PROJECT_VERSION}-${ZARNEK_PACKAGE_ARCH})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(ZARNEK_MAN_DIR ${PROJECT_BINARY_DIR}/man)
  set(ZARNEK_MAN_PAGES zarnek)
  install(TARGETS zarnek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET zarnek-termsim)
    install(TARGETS zarnek-termsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND ZARNEK_MAN_PAGES zarnek-termsim)
  endif()
  # Manual pages are installed compressed, as Debian keeps them.
  set(ZARNEK_MAN_FILES)
  foreach(page IN LISTS ZARNEK_MAN_PAGES)
    set(out ${ZARNEK_MAN_DIR}/${page}.1.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZARNEK_MAN_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/${page}.1 ${ZARNEK_MAN_DIR}/${page}.1
      COMMAND gzip -9 -n -f ${ZARNEK_MAN_DIR}/${page}.1
      DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}.1
      VERBATIM)
    list(APPEND ZARNEK_MAN_FILES ${out})
  endforeach()
  add_custom_target(zarnek_man ALL DEPENDS ${ZARNEK_MAN_FILES})
  install(FILES ${ZARNEK_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md samples/items.txt DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The watch as a system service, which no install enables, and its words in /etc/default,
  # a file of the site's: dpkg keeps a changed one at an upgrade (a conffile).
  install(FILES systemd/zarnek-watch.service DESTINATION lib/systemd/system)
  install(FILES systemd/zarnek-watch.default DESTINATION /etc/default RENAME zarnek-watch)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "/etc/default/zarnek-watch\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The C and C++ run-time libraries that the programs link, with the versions they need.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
