# Squid 2.7 for the end-to-end test of vandrel and brenvik (e2e_squid27):
# built once from its release tarball and kept outside the build tree,
# in a folder named after the tarball's hash, so that every build tree on
# the machine (CI's normal and sanitizer builds, a developer's several
# trees) uses the same build, and a second run does not rebuild.
#
# Its settings (declared in cmake/Options.cmake):
#   CACHEHELPERS_SQUID27_PREFIX     an installed Squid 2.7 to use instead
#   CACHEHELPERS_SQUID27_TARBALL    the release tarball to build from
#   CACHEHELPERS_SQUID27_CACHE_DIR  where built copies are kept: by default
#                                   /var/cache/cachehelpers when it can be
#                                   written (root, as in CI: the proxy user
#                                   that Squid switches to can read it there,
#                                   not under /root), else
#                                   $XDG_CACHE_HOME/cachehelpers or
#                                   ~/.cache/cachehelpers
# Without a prefix, or without the tarball or the tools to build it, the
# test skips with the reason (and fails in CI).

# The build needs a C compiler, make and uudecode (Debian's sharutils); when
# one is missing the test says which instead of the build failing.
set(squid27_prefix "${CACHEHELPERS_SQUID27_PREFIX}")
set(squid27_missing "")
if(NOT squid27_prefix)
  if(NOT EXISTS "${CACHEHELPERS_SQUID27_TARBALL}")
    set(squid27_missing "no Squid 2.7 tarball at ${CACHEHELPERS_SQUID27_TARBALL}")
  endif()
  foreach(tool cc make uudecode)
    find_program(squid27_tool_${tool} ${tool})
    if(NOT squid27_tool_${tool})
      string(APPEND squid27_missing " no ${tool} to build Squid 2.7 with;")
    endif()
  endforeach()
endif()
if(NOT squid27_prefix AND NOT squid27_missing)
  set(cache_dir "${CACHEHELPERS_SQUID27_CACHE_DIR}")
  if(NOT cache_dir)
    execute_process(COMMAND mkdir -p /var/cache/cachehelpers OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND test -w /var/cache/cachehelpers RESULT_VARIABLE not_writable)
    if(not_writable EQUAL 0)
      set(cache_dir /var/cache/cachehelpers)
    elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
      set(cache_dir "$ENV{XDG_CACHE_HOME}/cachehelpers")
    else()
      set(cache_dir "$ENV{HOME}/.cache/cachehelpers")
    endif()
  endif()
  file(SHA256 "${CACHEHELPERS_SQUID27_TARBALL}" tarball_hash)
  string(SUBSTRING "${tarball_hash}" 0 16 tarball_hash)
  get_filename_component(tarball_name "${CACHEHELPERS_SQUID27_TARBALL}" NAME)
  string(REGEX REPLACE "\\.tar\\.gz$" "" tarball_name "${tarball_name}")
  set(squid27_prefix "${cache_dir}/${tarball_name}-${tarball_hash}")
  # The script returns at once when the prefix is complete; the stamp in
  # the build tree only spares the call within one tree.
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/squid27.stamp
    COMMAND ${CMAKE_COMMAND} -DTARBALL=${CACHEHELPERS_SQUID27_TARBALL} -DPREFIX=${squid27_prefix}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/squid27-build
            -P ${CMAKE_CURRENT_SOURCE_DIR}/build_squid27.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/squid27.stamp
    DEPENDS ${CACHEHELPERS_SQUID27_TARBALL} ${CMAKE_CURRENT_SOURCE_DIR}/build_squid27.cmake
    COMMENT "Squid 2.7 for e2e_squid27"
    USES_TERMINAL)
  add_custom_target(squid27 ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/squid27.stamp)
endif()

add_test(NAME e2e_squid27
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_e2e_squid27.sh $<TARGET_FILE_DIR:vandrel>
          "${squid27_prefix}" ${PROJECT_BINARY_DIR}/packaging/examples/squid-2.7-lusca.conf
          "${squid27_missing}")
set_tests_properties(e2e_squid27 PROPERTIES
  SKIP_RETURN_CODE 77
  TIMEOUT 240
  LABELS e2e
  REQUIRED_FILES "$<TARGET_FILE:vandrel>;$<TARGET_FILE:brenvik>;$<TARGET_FILE:e2e_origin>")
