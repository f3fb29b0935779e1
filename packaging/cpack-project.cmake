# Read by cpack for each package it makes. A Debian package holds programs
# linked dynamically with the distribution's hardening flags; a static or
# sanitized build cannot give them.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_TARVO_PACKAGE_BUILD)
  message(FATAL_ERROR
    "The Debian package is made from a build configured for it: "
    "cmake -S . -B build-deb -DTARVO_STATIC=OFF, then cmake --build build-deb "
    "and cpack -G DEB in build-deb.")
endif()

# The source archive holds the files that git tracks: the tree also holds
# what builds, tests and users leave in it (outputs of the README's examples,
# fuzzing findings, editors' backups), none of which belongs to a release.
# They are copied, at their modes, to a directory of the package directory
# that the archive is then made of. Outside a git checkout (the tree of an
# unpacked archive) the archive is made of the tree, without build trees.
if(CPACK_TARVO_SOURCE_DIR AND CPACK_INSTALLED_DIRECTORIES)
  find_program(TARVO_GIT git)
  set(toplevel "")
  if(TARVO_GIT)
    execute_process(COMMAND "${TARVO_GIT}" -C "${CPACK_TARVO_SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE toplevel OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(toplevel AND toplevel STREQUAL CPACK_TARVO_SOURCE_DIR)
    execute_process(COMMAND "${TARVO_GIT}" -c core.quotepath=off ls-files
                    WORKING_DIRECTORY "${CPACK_TARVO_SOURCE_DIR}"
                    OUTPUT_VARIABLE tracked RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "git ls-files failed in ${CPACK_TARVO_SOURCE_DIR}")
    endif()
    set(staging "${CPACK_PACKAGE_DIRECTORY}/tracked-sources")
    file(REMOVE_RECURSE "${staging}")
    string(REPLACE "\n" ";" tracked "${tracked}")
    foreach(name IN LISTS tracked)
      # git quotes a name holding a quote, a backslash or a control byte.
      if(name MATCHES "^\"")
        message(FATAL_ERROR "A tracked file has a name the archive cannot take: ${name}")
      endif()
      # A tracked file removed from the tree is not released.
      if(name AND EXISTS "${CPACK_TARVO_SOURCE_DIR}/${name}")
        get_filename_component(dir "${staging}/${name}" DIRECTORY)
        file(COPY "${CPACK_TARVO_SOURCE_DIR}/${name}" DESTINATION "${dir}")
      endif()
    endforeach()
    set(CPACK_INSTALLED_DIRECTORIES "${staging};/")
    set(CPACK_IGNORE_FILES "")
  endif()
endif()
