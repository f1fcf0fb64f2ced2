# The Debian package (scripts/package): everything `cmake --install` puts under /usr, stripped,
# with Depends worked out by dpkg-shlibdeps from the binaries and the FFmpeg module.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlotte)
set(CPACK_PACKAGE_VENDOR "The Parlotte developers")
set(CPACK_PACKAGE_CONTACT "The Parlotte developers <parlotte@parlotte.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "meeting recorder in the system tray")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Parlotte records meetings on the Linux desktop: the audio the computer plays and the\n"
    "microphone, mixed into one M4A file, with a Markdown note per recording. It lives in the\n"
    "system tray and is also controlled from the command line and over D-Bus; parlotte-record\n"
    "records from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PARLOTTE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
