# Renders the manual pages, the configuration snippets and the Debian doc
# files for one installation prefix, so that every path they show is where
# the programs are. Used twice:
#  - when the project is built, for the prefix of the build, into the build
#    tree (the tests read these; packaging/CMakeLists.txt runs this file
#    with cmake -P after rule_docs has written the texts of the rule tables);
#  - when the project is installed (cmake --install, cpack), for the prefix
#    of that installation, which it then installs: a .deb built for /usr
#    shows /usr/lib/squid even when the build was configured for /usr/local.
#
# Input variables (doc_settings.cmake sets all but the first three; with
# DOCS_SETTINGS, the path of doc_settings.cmake, this file reads it itself):
#   DOCS_PREFIX       the installation prefix
#   DOCS_OUTPUT       the folder to render into
#   DOCS_INSTALL      true: compress what Debian wants compressed and install
#                     everything under DOCS_PREFIX (DESTDIR honoured)
#   DOCS_SOURCE_DIR   packaging/ of the source tree
#   DOCS_GENERATED_DIR  the texts that rule_docs wrote from the rule tables
#   CACHEHELPERS_PROGRAMS  the helpers built, each with a page
#   CACHEHELPERS_TOOLS     the administrators' programs (in bin/), each with a page
#   CACHEHELPERS_SNIPPETS  the snippets installed
#   CACHEHELPERS_INSTALL_DIR, CACHEHELPERS_MAN_DIR, CACHEHELPERS_DOC_DIR  relative folders
#   CACHEHELPERS_PACKAGE_NAME, PROJECT_VERSION, CACHEHELPERS_RELEASE_DATE,
#   VANDREL_BANNER_HOST, VANDREL_BANNER_IMAGE, GZIP_EXECUTABLE

if(DEFINED DOCS_SETTINGS)
  include(${DOCS_SETTINGS})
endif()

set(CACHEHELPERS_HELPER_PATH "${DOCS_PREFIX}/${CACHEHELPERS_INSTALL_DIR}")
set(CACHEHELPERS_BIN_PATH "${DOCS_PREFIX}/bin")
set(CACHEHELPERS_EXAMPLES_PATH "${DOCS_PREFIX}/${CACHEHELPERS_DOC_DIR}/examples")

# What the rule tables hold, written by rule_docs (rule_docs.cc): the rule
# lists of the pages and the snippets' access lists (and brenvik-rewrite's
# tunnels: its page's list, its snippet's access lists).
foreach(part STOREKEY_RULE_LIST:storekey-rule-list.man SAFESEARCH_RULE_LIST:safesearch-rule-list.man
             STOREID_HOST_ACLS:storeid-hosts.conf STOREID_PATH_ACLS:storeid-paths.conf
             STORE_REWRITE_HOST_ACLS:store-rewrite-hosts.conf
             STORE_REWRITE_PATH_ACLS:store-rewrite-paths.conf
             TUNNEL_LIST:tunnel-list.man SAFESEARCH_TUNNEL_ACLS:tunnel-hosts.conf
             SAFESEARCH_YOUTUBE_ACLS:youtube-hosts.conf
             BUMP_STOREID_ACLS:bump-storeid.conf BUMP_SEARCH_ACLS:bump-search.conf
             BUMP_YOUTUBE_ACLS:bump-youtube.conf SNI_CHECK_LINES:sni-check.conf
             SAFESEARCH_MARKS_LINES:safesearch-marks.conf
             SAFESEARCH_RULE_ACLS:safesearch-acls.conf SAFESEARCH_RULE_ACCESS:safesearch-access.conf)
  string(REPLACE ":" ";" part "${part}")
  list(GET part 0 name)
  list(GET part 1 file)
  file(READ ${DOCS_GENERATED_DIR}/${file} ${name})
endforeach()

# The proxies the programs are proven in, each with its end-to-end test:
# the table of docs/proxies.md (its rows that start with a proxy's name),
# as a list for the pages (PROVEN_PROXIES_MAN), the snippets
# (PROVEN_PROXIES_CONF, comment lines) and the snippets' README
# (PROVEN_PROXIES_TEXT).
file(STRINGS ${DOCS_SOURCE_DIR}/../docs/proxies.md proxy_rows REGEX "^\\| (Squid|Lusca) ")
if(NOT proxy_rows)
  message(FATAL_ERROR "docs/proxies.md: no proxy rows in its table")
endif()
set(PROVEN_PROXIES_MAN "")
set(PROVEN_PROXIES_CONF "")
set(PROVEN_PROXIES_TEXT "")
foreach(row ${proxy_rows})
  if(NOT row MATCHES "^\\| ([^|]*[^| ]) +\\| ([^|]*[^| ]) +\\| ([^|]*[^| ]) +\\| ([^|]*[^| ]) +\\|$")
    message(FATAL_ERROR "docs/proxies.md: not a row of four cells: ${row}")
  endif()
  set(proxy_line "${CMAKE_MATCH_1}: ${CMAKE_MATCH_2} (${CMAKE_MATCH_3}, ${CMAKE_MATCH_4})")
  string(APPEND PROVEN_PROXIES_CONF "\n#   ${proxy_line}")
  string(APPEND PROVEN_PROXIES_TEXT "\n  ${proxy_line}")
  string(REPLACE "-" "\\-" proxy_line "${proxy_line}")
  string(APPEND PROVEN_PROXIES_MAN "\n.IP \\(bu 2\n${proxy_line}")
endforeach()
string(SUBSTRING "${PROVEN_PROXIES_CONF}" 1 -1 PROVEN_PROXIES_CONF)
string(SUBSTRING "${PROVEN_PROXIES_TEXT}" 1 -1 PROVEN_PROXIES_TEXT)
string(SUBSTRING "${PROVEN_PROXIES_MAN}" 1 -1 PROVEN_PROXIES_MAN)

# The rule lists are shared by the page of each legacy program and that of
# its current-Squid twin.
file(READ ${DOCS_SOURCE_DIR}/man/storekey-rules.man storekey_rules)
string(CONFIGURE "${storekey_rules}" STOREKEY_RULES @ONLY)
file(READ ${DOCS_SOURCE_DIR}/man/safesearch-rules.man safesearch_rules)
string(CONFIGURE "${safesearch_rules}" SAFESEARCH_RULES @ONLY)
# The rule-file format, shared by the pages of both current-Squid programs.
file(READ ${DOCS_SOURCE_DIR}/man/rule-files.man rule_files)
string(CONFIGURE "${rule_files}" RULE_FILES @ONLY)
# SSL-bump (cachehelpers-https.conf), shared by the same two pages.
file(READ ${DOCS_SOURCE_DIR}/man/https.man https_section)
string(REGEX REPLACE "\n$" "" https_section "${https_section}")
string(CONFIGURE "${https_section}" HTTPS_SECTION @ONLY)

set(pages)
foreach(program ${CACHEHELPERS_PROGRAMS} ${CACHEHELPERS_TOOLS})
  configure_file(${DOCS_SOURCE_DIR}/man/${program}.8.in ${DOCS_OUTPUT}/man/${program}.8 @ONLY)
  list(APPEND pages ${DOCS_OUTPUT}/man/${program}.8)
endforeach()

set(examples ${DOCS_OUTPUT}/examples/README)
configure_file(${DOCS_SOURCE_DIR}/conf/README.in ${DOCS_OUTPUT}/examples/README @ONLY)
foreach(snippet ${CACHEHELPERS_SNIPPETS})
  configure_file(${DOCS_SOURCE_DIR}/conf/${snippet}.in ${DOCS_OUTPUT}/examples/${snippet} @ONLY)
  list(APPEND examples ${DOCS_OUTPUT}/examples/${snippet})
endforeach()

if(NOT DOCS_INSTALL)
  return()
endif()

# Debian policy: manual pages and changelogs compressed with gzip -9n (no
# name, no time stamp: the package stays reproducible). Without gzip they are
# installed plain, which man reads just as well.
set(changelog ${DOCS_OUTPUT}/changelog.Debian)
configure_file(${DOCS_SOURCE_DIR}/debian/changelog ${changelog} COPYONLY)
if(GZIP_EXECUTABLE)
  foreach(file ${pages} ${changelog})
    execute_process(COMMAND ${GZIP_EXECUTABLE} -9n -c ${file}
                    OUTPUT_FILE ${file}.gz COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  list(TRANSFORM pages APPEND .gz)
  set(changelog ${changelog}.gz)
endif()

# file(INSTALL) is what install() itself runs: it prepends DESTDIR and
# records each file in the install manifest.
file(INSTALL ${pages} DESTINATION ${DOCS_PREFIX}/${CACHEHELPERS_MAN_DIR})
file(INSTALL ${DOCS_SOURCE_DIR}/debian/copyright ${changelog}
     DESTINATION ${DOCS_PREFIX}/${CACHEHELPERS_DOC_DIR})
file(INSTALL ${examples} DESTINATION ${DOCS_PREFIX}/${CACHEHELPERS_DOC_DIR}/examples)
