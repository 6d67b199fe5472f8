execute_process(COMMAND git -C ${SRC_DIR} rev-parse --short=7 HEAD
  OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR COMMIT STREQUAL "")
  set(COMMIT "unknown")
endif()
string(TIMESTAMP BUILT "%Y-%m-%dT%H:%M:%SZ" UTC)
set(content "// Generated at build time.\n#include \"util/buildstamp.hpp\"\nnamespace buildstamp {\nconst char* const kVersion = \"${VERSION}\";\nconst char* const kCommit = \"${COMMIT}\";\nconst char* const kBuildTime = \"${BUILT}\";\n}  // namespace buildstamp\n")
# Rewrite only when the commit changed, so an unchanged tree does not relink;
# the time is that of the build that first saw this commit.
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
string(REGEX MATCH "kCommit = \"[^\"]*\"" oldc "${old}")
if(NOT oldc STREQUAL "kCommit = \"${COMMIT}\"")
  file(WRITE ${OUT} "${content}")
endif()
