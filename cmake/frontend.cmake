# The front end: `npm ci` when the lock file changes, `npm run build` (web/ -> dist/) when any web
# source changes, then embed_frontend turns dist/ into the embedded file table. Each step is a
# custom command with stamp files, so a build with nothing changed runs none of them.
#
# Sets TESSALOOM_FRONTEND_CPP to the generated source.
#
# TESSALOOM_FRONTEND_DIST may name an already built front-end folder; then npm is not run and
# that folder is embedded as it is.

set(TESSALOOM_FRONTEND_DIST "" CACHE PATH
    "An already built front-end folder to embed instead of building web/ with npm")

set(TESSALOOM_FRONTEND_CPP ${CMAKE_BINARY_DIR}/generated/embedded_frontend.cpp)
set(_frontend_stamps ${CMAKE_BINARY_DIR}/frontend)
file(MAKE_DIRECTORY ${_frontend_stamps} ${CMAKE_BINARY_DIR}/generated)

if(TESSALOOM_FRONTEND_DIST)
  get_filename_component(_frontend_dist ${TESSALOOM_FRONTEND_DIST} ABSOLUTE)
  file(GLOB_RECURSE _frontend_dist_depends CONFIGURE_DEPENDS ${_frontend_dist}/*)
else()
  set(_frontend_web ${CMAKE_SOURCE_DIR}/web)
  set(_frontend_dist ${CMAKE_SOURCE_DIR}/dist)
  if(NOT EXISTS ${_frontend_web}/package-lock.json)
    message(FATAL_ERROR "web/package-lock.json is missing; the front end cannot be built. "
                        "Set TESSALOOM_FRONTEND_DIST to embed an already built front end.")
  endif()
  find_program(NPM_EXECUTABLE npm REQUIRED)

  # The marker inside node_modules/ goes away with the folder, which brings `npm ci` back.
  set(_frontend_installed ${_frontend_web}/node_modules/.tessaloom-installed)
  add_custom_command(
    OUTPUT ${_frontend_stamps}/npm-ci.stamp ${_frontend_installed}
    COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund
    COMMAND ${CMAKE_COMMAND} -E touch ${_frontend_installed}
    COMMAND ${CMAKE_COMMAND} -E touch ${_frontend_stamps}/npm-ci.stamp
    DEPENDS ${_frontend_web}/package-lock.json
    WORKING_DIRECTORY ${_frontend_web}
    COMMENT "Installing the front end's packages (npm ci)"
    USES_TERMINAL VERBATIM)

  file(GLOB_RECURSE _frontend_sources CONFIGURE_DEPENDS
       ${_frontend_web}/src/* ${_frontend_web}/public/*)
  file(GLOB _frontend_config CONFIGURE_DEPENDS
       ${_frontend_web}/index.html ${_frontend_web}/*.json ${_frontend_web}/*.ts
       ${_frontend_web}/*.js ${_frontend_web}/*.mjs ${_frontend_web}/*.cjs)
  # Vite bundles its config through a temporary file beside it; it is never a source.
  list(FILTER _frontend_config EXCLUDE REGEX "\\.timestamp-[^/]*$")

  # dist/index.html is rewritten by every build; listing it means a deleted dist/ is rebuilt,
  # and a build run by hand outside CMake still refreshes the table.
  add_custom_command(
    OUTPUT ${_frontend_stamps}/npm-build.stamp ${_frontend_dist}/index.html
    COMMAND ${NPM_EXECUTABLE} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${_frontend_stamps}/npm-build.stamp
    DEPENDS ${_frontend_stamps}/npm-ci.stamp ${_frontend_sources} ${_frontend_config}
    WORKING_DIRECTORY ${_frontend_web}
    COMMENT "Building the front end (npm run build)"
    USES_TERMINAL VERBATIM)
  set(_frontend_dist_depends ${_frontend_stamps}/npm-build.stamp ${_frontend_dist}/index.html)
endif()

# embed_frontend leaves the output alone when it would not change, and Ninja re-stats custom
# command outputs, so an unchanged front end recompiles nothing.
add_custom_command(
  OUTPUT ${TESSALOOM_FRONTEND_CPP}
  COMMAND embed_frontend ${_frontend_dist} ${TESSALOOM_FRONTEND_CPP}
  DEPENDS embed_frontend ${_frontend_dist_depends}
  COMMENT "Embedding the front end from ${_frontend_dist}"
  VERBATIM)
