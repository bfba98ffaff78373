# Build-time settings of the helpers. Nothing is read at run time: each value
# is checked here, when the build is configured, and compiled into the
# programs through the generated header build_settings.h, which a target gets
# by linking the INTERFACE target build_settings. The settings and their
# defaults are declared in Options.cmake.

# The host enters a pattern with its dots unescaped ("." matches any byte);
# nothing else that a pattern could read as syntax is allowed in it.
if(NOT VANDREL_BANNER_HOST MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR
    "VANDREL_BANNER_HOST is \"${VANDREL_BANNER_HOST}\": it must be a host name "
    "made only of ASCII letters, digits, '-' and '.' (for example ads.newsportal.example).")
endif()

# The image URL is written as a reply line and compiled into a C++ string
# literal: no blanks or line breaks, no '"' or '\'.
if(NOT VANDREL_BANNER_IMAGE MATCHES "^http://[^ \t\r\n\"\\\\]+$")
  message(FATAL_ERROR
    "VANDREL_BANNER_IMAGE is \"${VANDREL_BANNER_IMAGE}\": it must be an absolute URL that "
    "begins with \"http://\" and holds no space, tab, CR, LF, '\"' or backslash.")
endif()

string(LENGTH "${BRENVIK_EDUFILTER_TOKEN}" _token_length)
if(NOT BRENVIK_EDUFILTER_TOKEN MATCHES "^[A-Za-z0-9]+$" OR NOT _token_length EQUAL 22)
  message(FATAL_ERROR
    "BRENVIK_EDUFILTER_TOKEN is malformed (${_token_length} characters): it must be exactly "
    "22 ASCII letters or digits.")
endif()
unset(_token_length)

# The version texts of the current-Squid programs mark each setting that
# was left at its default.
foreach(_setting VANDREL_BANNER_HOST VANDREL_BANNER_IMAGE BRENVIK_EDUFILTER_TOKEN)
  if("${${_setting}}" STREQUAL "${${_setting}_DEFAULT}")
    set(${_setting}_NOTE " (default)")
  else()
    set(${_setting}_NOTE "")
  endif()
endforeach()
unset(_setting)

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(build_settings INTERFACE)
target_include_directories(build_settings INTERFACE ${PROJECT_BINARY_DIR}/generated)

# The checks above are tested by configuring a scratch build with bad values
# (see the build_settings_* tests registered in the top-level CMakeLists).
