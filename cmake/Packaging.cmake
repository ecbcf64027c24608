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

set(CPACK_GENERATOR DEB)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME orvane-camera)
set(CPACK_PACKAGE_VENDOR "Orvane Labs")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virtual camera with live captions for PipeWire")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Orvane Camera publishes the PipeWire camera \"Orvane Camera\" (1280x720, 30 frames a\n\
second): the picture of a real webcam with a caption bar whose text the Orvane Translate\n\
companion, orvane-caption or any speech-to-text program publishes, and an optional overlay\n\
image. Browsers, conferencing apps and V4L2 apps can pick it like a webcam: PipeWire apps\n\
through its PipeWire node, apps that read only V4L2 devices through the v4l2loopback device\n\
it writes into when the module is loaded (options in /usr/lib/modprobe.d/orvane-camera.conf).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane Labs")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The daemons it serves through, and the fonts of its caption bar (a Helvetica metric clone and
# wide script coverage), and the kernel module of its V4L2 output (built by DKMS for the running
# kernel); it starts without them, so they are not hard dependencies.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "pipewire, wireplumber, fonts-urw-base35, fonts-noto-core, v4l2loopback-dkms")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-v4l2, pocketsphinx")
# The unit file names the installed program by the configured prefix: package under that prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
