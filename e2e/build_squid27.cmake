# Builds and installs Squid 2.7 or Lusca from its release tarball, once:
# run with
#   cmake -DTARBALL=... -DPREFIX=... -DWORK_DIR=... [-DPROXY=lusca] -P build_squid27.cmake
# PROXY is squid27 (the default) or lusca. PREFIX names the tarball's hash
# (squid27.cmake), so a finished PREFIX (its .built stamp) is used as it
# is, by every build tree on the machine. A lock keeps two builds from
# filling one PREFIX at once.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED PROXY)
  set(PROXY squid27)
endif()
if(PROXY STREQUAL "squid27")
  set(name "Squid 2.7")
  set(source_glob "squid-2.7*")
elseif(PROXY STREQUAL "lusca")
  set(name "Lusca")
  set(source_glob "LUSCA_HEAD*")
else()
  message(FATAL_ERROR "build_squid27.cmake: PROXY must be squid27 or lusca, not '${PROXY}'")
endif()
set(stamp "${PREFIX}/.built")
get_filename_component(parent "${PREFIX}" DIRECTORY)
file(MAKE_DIRECTORY "${parent}")
file(LOCK "${PREFIX}.lock" GUARD PROCESS TIMEOUT 1200)
if(EXISTS "${stamp}")
  message(STATUS "${name}: ${PREFIX} (built before)")
  return()
endif()

message(STATUS "${name}: building into ${PREFIX} (a few minutes with 2 cores)")
file(REMOVE_RECURSE "${WORK_DIR}" "${PREFIX}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(ARCHIVE_EXTRACT INPUT "${TARBALL}" DESTINATION "${WORK_DIR}")
file(GLOB source_dir LIST_DIRECTORIES true "${WORK_DIR}/${source_glob}")
set(log "${WORK_DIR}/build.log")

function(run_step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${source_dir}"
                  OUTPUT_FILE "${log}.step" ERROR_FILE "${log}.step" RESULT_VARIABLE status)
  file(READ "${log}.step" output)
  file(APPEND "${log}" "${output}")
  if(NOT status EQUAL 0)
    string(LENGTH "${output}" length)
    if(length GREATER 4000)
      math(EXPR from "${length} - 4000")
      string(SUBSTRING "${output}" ${from} 4000 output)
    endif()
    message(FATAL_ERROR "${name}: '${ARGN}' failed (${status}); the whole log: ${log}\n${output}")
  endif()
endfunction()

# The tree carries its generated configure and Makefile.in: no autotools.
# -fcommon: the 2.7 sources define some globals in more than one file,
# which gcc 10 and later refuse by default. The storage and removal modules
# are the ones the tests use; ident, WCCP and libcap are not needed.
# uudecode (Debian's sharutils) unpacks the icons at install time.
# Lusca (the same code base, reworked into libraries) has no ufs store
# (aufs, coss and null) and no libcap switch; --disable-ssl keeps it away
# from today's OpenSSL, which it predates.
set(ENV{CFLAGS} "-O2 -g -fcommon")
if(PROXY STREQUAL "squid27")
  run_step(./configure --prefix=${PREFIX} --enable-storeio=ufs,aufs --enable-removal-policies=lru
           --disable-wccp --disable-wccpv2 --disable-ident-lookups --without-libcap
           --enable-err-languages=English --enable-default-err-language=English
           --disable-dependency-tracking)
else()
  run_step(./configure --prefix=${PREFIX} --disable-ssl --enable-storeio=aufs
           --enable-removal-policies=lru --disable-wccp --disable-wccpv2
           --disable-ident-lookups --enable-err-languages=English
           --enable-default-err-language=English --disable-dependency-tracking)
endif()
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
if(cores GREATER 2)
  set(cores 2)
endif()
run_step(make -j${cores})
run_step(make install)
file(WRITE "${stamp}" "${TARBALL}\n")
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "${name}: built")
