# The front end: `npm ci` when the lock file changes, `npm run build` (web/ -> dist/) when any web
# source changes, then embed_frontend turns dist/ into the embedded file table. Each step is a
# custom command with stamp files, so a build with nothing changed runs none of them.
#
# Included by the root CMakeLists.txt; sets TESSALOOM_FRONTEND_CPP to the generated source.
#
# TESSALOOM_FRONTEND_DIST may name an already built front-end folder; then npm is not run and
# that folder is embedded as it is.
#
# web/node_modules and dist/ live in the source tree and are shared by every build folder, so
# the build runs each step through this same file in script mode, which holds a lock across
# build folders:
#   cmake -DSTEP=ci    -DNPM=... -DWEB=... -DMARKER=... -DSTAMP=... -DLOCK=... -P frontend.cmake
#   cmake -DSTEP=build -DNPM=... -DWEB=...              -DSTAMP=... -DLOCK=... -P frontend.cmake
#   cmake -DSTEP=embed -DTOOL=... -DDIST=... -DOUT=...               -DLOCK=... -P frontend.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  file(LOCK ${LOCK} GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE _lock_result)
  if(NOT _lock_result EQUAL 0)
    message(FATAL_ERROR "cannot lock ${LOCK}: ${_lock_result}")
  endif()

  if(STEP STREQUAL "ci")
    # Another build folder may already have installed this lock file's packages.
    if(NOT EXISTS ${MARKER} OR ${WEB}/package-lock.json IS_NEWER_THAN ${MARKER})
      execute_process(COMMAND ${NPM} ci --no-audit --no-fund
                      WORKING_DIRECTORY ${WEB} RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "npm ci failed (${_rc})")
      endif()
      file(TOUCH ${MARKER})
    endif()
    file(TOUCH ${STAMP})
  elseif(STEP STREQUAL "build")
    execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${WEB} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "npm run build failed (${_rc})")
    endif()
    file(TOUCH ${STAMP})
  elseif(STEP STREQUAL "embed")
    execute_process(COMMAND ${TOOL} ${DIST} ${OUT} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "embed_frontend failed (${_rc})")
    endif()
  else()
    message(FATAL_ERROR "unknown STEP '${STEP}'")
  endif()
  return()
endif()

set(TESSALOOM_FRONTEND_DIST "" CACHE PATH
    "An already built front-end folder to embed instead of building web/ with npm")

set(TESSALOOM_FRONTEND_CPP ${CMAKE_BINARY_DIR}/generated/embedded_frontend.cpp)
set(_frontend_script ${CMAKE_CURRENT_LIST_FILE})
set(_frontend_stamps ${CMAKE_BINARY_DIR}/frontend)
set(_frontend_lock ${CMAKE_SOURCE_DIR}/.cache/frontend.lock)
file(MAKE_DIRECTORY ${_frontend_stamps} ${CMAKE_BINARY_DIR}/generated ${CMAKE_SOURCE_DIR}/.cache)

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
    COMMAND ${CMAKE_COMMAND} -DSTEP=ci -DNPM=${NPM_EXECUTABLE} -DWEB=${_frontend_web}
            -DMARKER=${_frontend_installed} -DSTAMP=${_frontend_stamps}/npm-ci.stamp
            -DLOCK=${_frontend_lock} -P ${_frontend_script}
    DEPENDS ${_frontend_web}/package-lock.json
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
    COMMAND ${CMAKE_COMMAND} -DSTEP=build -DNPM=${NPM_EXECUTABLE} -DWEB=${_frontend_web}
            -DSTAMP=${_frontend_stamps}/npm-build.stamp -DLOCK=${_frontend_lock}
            -P ${_frontend_script}
    DEPENDS ${_frontend_stamps}/npm-ci.stamp ${_frontend_sources} ${_frontend_config}
    COMMENT "Building the front end (npm run build)"
    USES_TERMINAL VERBATIM)
  set(_frontend_dist_depends ${_frontend_stamps}/npm-build.stamp ${_frontend_dist}/index.html)
endif()

# embed_frontend leaves the output alone when it would not change, and Ninja re-stats custom
# command outputs, so an unchanged front end recompiles nothing. It reads dist/ under the lock
# so that no other build folder's `npm run build` rewrites it meanwhile.
add_custom_command(
  OUTPUT ${TESSALOOM_FRONTEND_CPP}
  COMMAND ${CMAKE_COMMAND} -DSTEP=embed -DTOOL=$<TARGET_FILE:embed_frontend>
          -DDIST=${_frontend_dist} -DOUT=${TESSALOOM_FRONTEND_CPP} -DLOCK=${_frontend_lock}
          -P ${_frontend_script}
  DEPENDS embed_frontend ${_frontend_dist_depends} ${_frontend_script}
  COMMENT "Embedding the front end from ${_frontend_dist}"
  VERBATIM)
