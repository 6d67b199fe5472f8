# Stamps the version, the 7-digit commit and the UTC build time into a small
# generated source. Outside a git checkout the commit reads "unknown".
set(STAMP_SRC ${CMAKE_CURRENT_BINARY_DIR}/gen/buildstamp.cpp)
add_custom_target(buildstamp_gen
  COMMAND ${CMAKE_COMMAND} -DOUT=${STAMP_SRC} -DVERSION=${PROJECT_VERSION}
          -DSRC_DIR=${CMAKE_CURRENT_SOURCE_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WriteStamp.cmake
  BYPRODUCTS ${STAMP_SRC}
  COMMENT "Stamping build")
add_library(buildstamp STATIC ${STAMP_SRC})
add_dependencies(buildstamp buildstamp_gen)
target_include_directories(buildstamp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
