# Read by cpack for each package it makes. A Debian package holds programs
# linked dynamically with the distribution's hardening flags; a static or
# sanitized build cannot give them.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_TARVO_PACKAGE_BUILD)
  message(FATAL_ERROR
    "The Debian package is made from a build configured for it: "
    "cmake -S . -B build-deb -DTARVO_STATIC=OFF, then cmake --build build-deb "
    "and cpack -G DEB in build-deb.")
endif()
