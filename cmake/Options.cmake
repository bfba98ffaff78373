# Every option and cache setting of the project, in one place. The presets
# in CMakePresets.json set these for the configurations the project uses;
# docs/building.md ("Options", "Build-time settings") lists them.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(CACHEHELPERS_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)
option(CACHEHELPERS_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(CACHEHELPERS_BUILD_TESTS "Build the test suite" ON)
option(CACHEHELPERS_FUZZ "Build the libFuzzer targets (needs clang: -DCMAKE_CXX_COMPILER=clang++)" OFF)

# The build-time settings compiled into the helpers (checked, and written to
# build_settings.h, by BuildSettings.cmake). A value left at its default is
# marked as such in the version texts of the current-Squid programs.
set(VANDREL_BANNER_HOST_DEFAULT "ads.newsportal.example")
set(VANDREL_BANNER_IMAGE_DEFAULT "http://img.imagehost.example/blank-300x250.gif")
set(BRENVIK_EDUFILTER_TOKEN_DEFAULT "Q3pX9rT7vW2yZ5bN8cM4kL")
set(VANDREL_BANNER_HOST "${VANDREL_BANNER_HOST_DEFAULT}" CACHE STRING
    "Ad server whose /images/300x250 banners vandrel replaces (letters, digits, '-' and '.')")
set(VANDREL_BANNER_IMAGE "${VANDREL_BANNER_IMAGE_DEFAULT}" CACHE STRING
    "Replacement image URL that vandrel answers for those banners (an absolute http:// URL)")
set(BRENVIK_EDUFILTER_TOKEN "${BRENVIK_EDUFILTER_TOKEN_DEFAULT}" CACHE STRING
    "Edufilter token that brenvik appends to YouTube searches for a few listed words (22 ASCII letters or digits)")

# The Maintainer field of the Debian package (packaging/CMakeLists.txt).
set(CACHEHELPERS_PACKAGE_MAINTAINER "cachehelpers maintainers <maintainers@vandrel.example.net>"
    CACHE STRING "Maintainer field of the Debian package")

# Squid 2.7 and Lusca for the end-to-end tests of vandrel and brenvik
# (e2e_squid27, e2e_lusca; e2e/squid27.cmake says how they are used).
set(CACHEHELPERS_SQUID27_PREFIX "" CACHE PATH "An installed Squid 2.7 for e2e_squid27 (empty: build one)")
set(CACHEHELPERS_SQUID27_TARBALL "${PROJECT_SOURCE_DIR}/../shared/vendor/squid-2.7.STABLE9.tar.gz"
    CACHE FILEPATH "The Squid 2.7 release tarball that e2e_squid27 builds")
set(CACHEHELPERS_LUSCA_PREFIX "" CACHE PATH "An installed Lusca for e2e_lusca (empty: build one)")
set(CACHEHELPERS_LUSCA_TARBALL "${PROJECT_SOURCE_DIR}/../shared/vendor/LUSCA_HEAD-r14809.tar.gz"
    CACHE FILEPATH "The Lusca LUSCA_HEAD-r14809 tarball that e2e_lusca builds")
set(CACHEHELPERS_SQUID27_CACHE_DIR "" CACHE PATH
    "Where built Squid 2.7 and Lusca copies are kept (empty: see e2e/squid27.cmake)")
