# Run by cpack -G DEB on the staged files, before they are packed
# (CPACK_PRE_BUILD_SCRIPTS): what Debian asks of a package beyond what the
# plain install gives, which stays as upstream installs go.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")

# Both carry the maintainer's address, given once as CPACK_PACKAGE_CONTACT.
set(CONTACT "${CPACK_PACKAGE_CONTACT}")
configure_file("${CPACK_ZELM_DEBIAN_DIR}/copyright" "${doc}/copyright" @ONLY)
configure_file("${CPACK_ZELM_DEBIAN_DIR}/changelog" "${doc}/changelog" @ONLY)

# Compressed as Debian's tools do it: best compression, no name or time in
# the header, so that the same sources make the same package.
file(GLOB pages "${root}/share/man/man[1-9]/*.[1-9]")
foreach(file "${doc}/changelog" ${pages})
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${status}")
  endif()
endforeach()

# Stripped as Debian's tools strip programs: the symbols and the compiler's
# notes go, the build id stays.
file(GLOB programs "${root}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_ZELM_STRIP}" --remove-section=.comment --remove-section=.note
                          "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed: ${status}")
  endif()
endforeach()

# What lintian would otherwise take for a missing hardening flag.
file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
configure_file("${CPACK_ZELM_DEBIAN_DIR}/lintian-overrides"
               "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}" COPYONLY)
