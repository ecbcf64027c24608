# The Debian package: the three programs, the systemd user unit, their man pages and the README,
# built by scripts/package with CPack. Its dependencies are read from the programs' shared
# libraries by dpkg-shlibdeps, so they follow whatever the build linked.

# Man pages carry the version and the unit's installed path; Debian installs them compressed.
set(ORVANE_FULL_USER_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/${ORVANE_USER_UNIT_DIR})
foreach(program orvane-camera orvane-caption orvane-snapshot)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1 ${page} @ONLY)
  execute_process(COMMAND gzip -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-camera)
# Bash completion, loaded on demand by the bash-completion package.
foreach(program orvane-camera orvane-caption orvane-snapshot)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/bash-completion/${program}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
endforeach()

# Debian policy: every package carries its copyright file and, compressed, its changelog, whose
# newest entry is the version being packed.
set(ORVANE_PACKAGE_CONTACT "packages@orvane.example" CACHE STRING "E-mail address of the package's maintainer")
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/debian/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^orvane-camera \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/debian/changelog starts with '${newest}': add an entry for ${PROJECT_VERSION}")
endif()
set(package_doc ${CMAKE_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/docs/debian/copyright ${package_doc}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/debian/changelog ${package_doc}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${package_doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${package_doc}/copyright ${package_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-camera)

# Debian strips the compiler's .comment notes as well (dh_strip); CMake's strip leaves them.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(file ${CMAKE_INSTALL_BINDIR}/orvane-camera ${CMAKE_INSTALL_BINDIR}/orvane-caption
                 ${CMAKE_INSTALL_BINDIR}/orvane-snapshot
                 ${CMAKE_INSTALL_LIBDIR}/orvane-camera/liborvane-v4l2-compat.so)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME orvane-camera)
set(CPACK_PACKAGE_VENDOR "Orvane Labs")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virtual camera with live captions for PipeWire")
# Debian wraps the long description at 80 columns, the leading space included.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Orvane Camera publishes the PipeWire camera \"Orvane Camera\" (1280x720,\n\
30 frames a second): the picture of a real webcam with a caption bar whose\n\
text the Orvane Translate companion, orvane-caption or any speech-to-text\n\
program publishes, and an optional overlay image. Browsers, conferencing\n\
apps and V4L2 apps can pick it like a webcam: PipeWire apps through its\n\
PipeWire node, apps that read only V4L2 devices through the v4l2loopback\n\
device it writes into when the module is loaded (options in\n\
/lib/modprobe.d/orvane-camera.conf).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane Labs <${ORVANE_PACKAGE_CONTACT}>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The daemons it serves through, and the fonts of its caption bar (a Helvetica metric clone and
# wide script coverage), and the kernel module of its V4L2 output (built by DKMS for the running
# kernel); it starts without them, so they are not hard dependencies.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "pipewire, wireplumber, fonts-urw-base35, fonts-noto-core, v4l2loopback-dkms")
# bash-completion loads the programs' completion files on demand; without it they stay inactive.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, pipewire-v4l2, pocketsphinx")
# The unit file names the installed program by the configured prefix: package under that prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
