# Squid 2.7 and Lusca for the end-to-end tests of vandrel and brenvik
# (e2e_squid27, e2e_lusca): each built once from its release tarball and
# kept outside the build tree, in a folder named after the tarball's hash,
# so that every build tree on the machine (CI's normal and sanitizer
# builds, a developer's several trees) uses the same build, and a second
# run does not rebuild.
#
# Their settings (declared in cmake/Options.cmake):
#   CACHEHELPERS_SQUID27_PREFIX     an installed Squid 2.7 to use instead
#   CACHEHELPERS_SQUID27_TARBALL    the release tarball to build from
#   CACHEHELPERS_LUSCA_PREFIX       an installed Lusca to use instead
#   CACHEHELPERS_LUSCA_TARBALL      the LUSCA_HEAD-r14809 tarball to build
#                                   from (its SHA-256 is checked)
#   CACHEHELPERS_SQUID27_CACHE_DIR  where built copies of both are kept: by
#                                   default /var/cache/cachehelpers when it
#                                   can be written (root, as in CI: the proxy
#                                   user that Squid switches to can read it
#                                   there, not under /root), else
#                                   $XDG_CACHE_HOME/cachehelpers or
#                                   ~/.cache/cachehelpers
# Without a prefix, or without the tarball or the tools to build it, the
# test skips with the reason (and fails in CI).

set(legacy_proxy_cache_dir "${CACHEHELPERS_SQUID27_CACHE_DIR}")
if(NOT legacy_proxy_cache_dir)
  execute_process(COMMAND mkdir -p /var/cache/cachehelpers OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND test -w /var/cache/cachehelpers RESULT_VARIABLE not_writable)
  if(not_writable EQUAL 0)
    set(legacy_proxy_cache_dir /var/cache/cachehelpers)
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(legacy_proxy_cache_dir "$ENV{XDG_CACHE_HOME}/cachehelpers")
  else()
    set(legacy_proxy_cache_dir "$ENV{HOME}/.cache/cachehelpers")
  endif()
endif()

# legacy_proxy_e2e(PROXY NAME PREFIX TARBALL [SHA256]): the build target
# PROXY (when PREFIX is empty) and the test e2e_PROXY. With SHA256, a
# tarball of another hash is not built (the test says so).
function(legacy_proxy_e2e proxy name prefix tarball)
  set(expected_hash "${ARGN}")
  # The build needs a C compiler, make and uudecode (Debian's sharutils);
  # when one is missing the test says which instead of the build failing.
  set(missing "")
  if(NOT prefix)
    if(NOT EXISTS "${tarball}")
      set(missing "no ${name} tarball at ${tarball}")
    else()
      file(SHA256 "${tarball}" tarball_hash)
      if(expected_hash AND NOT tarball_hash STREQUAL expected_hash)
        set(missing "${tarball} is not the ${name} tarball the tests know (SHA-256 ${tarball_hash}, want ${expected_hash})")
      endif()
    endif()
    foreach(tool cc make uudecode)
      find_program(legacy_proxy_tool_${tool} ${tool})
      if(NOT legacy_proxy_tool_${tool})
        string(APPEND missing " no ${tool} to build ${name} with;")
      endif()
    endforeach()
  endif()
  if(NOT prefix AND NOT missing)
    string(SUBSTRING "${tarball_hash}" 0 16 short_hash)
    get_filename_component(tarball_name "${tarball}" NAME)
    string(REGEX REPLACE "\\.tar\\.gz$" "" tarball_name "${tarball_name}")
    set(prefix "${legacy_proxy_cache_dir}/${tarball_name}-${short_hash}")
    # The script returns at once when the prefix is complete; the stamp in
    # the build tree only spares the call within one tree.
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${proxy}.stamp
      COMMAND ${CMAKE_COMMAND} -DPROXY=${proxy} -DTARBALL=${tarball} -DPREFIX=${prefix}
              -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${proxy}-build
              -P ${CMAKE_CURRENT_SOURCE_DIR}/build_squid27.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/${proxy}.stamp
      DEPENDS ${tarball} ${CMAKE_CURRENT_SOURCE_DIR}/build_squid27.cmake
      COMMENT "${name} for e2e_${proxy}"
      USES_TERMINAL)
    add_custom_target(${proxy} ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${proxy}.stamp)
  endif()

  add_test(NAME e2e_${proxy}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_e2e_squid27.sh --proxy ${proxy} $<TARGET_FILE_DIR:vandrel>
            "${prefix}" ${PROJECT_BINARY_DIR}/packaging/examples/squid-2.7-lusca.conf "${missing}")
  set_tests_properties(e2e_${proxy} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 300
    LABELS e2e
    REQUIRED_FILES "$<TARGET_FILE:vandrel>;$<TARGET_FILE:brenvik>;$<TARGET_FILE:e2e_origin>")
endfunction()

legacy_proxy_e2e(squid27 "Squid 2.7" "${CACHEHELPERS_SQUID27_PREFIX}" "${CACHEHELPERS_SQUID27_TARBALL}")
legacy_proxy_e2e(lusca "Lusca" "${CACHEHELPERS_LUSCA_PREFIX}" "${CACHEHELPERS_LUSCA_TARBALL}"
                 166c9daa6e9582753e8691cc21c13902f43d70545ec51390ef1c32248ef10db1)
