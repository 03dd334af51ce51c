# Writes OUTPUT, a header that defines RSMC_BUILD_ID, the identity of the sources being built:
#   the commit of SOURCE_DIR's git checkout, 40 hex digits;
#   with "-dirty-" and 12 hex digits of the SHA-256 of the changes after it, where the tracked
#   files differ from that commit (files git does not track are not part of the build's sources);
#   where SOURCE_DIR is not the top of a git checkout, or git cannot read it (an unpacked
#   archive), "source-" and 12 hex digits of the SHA-256 of the sources themselves: the names and
#   bytes of every CMakeLists.txt, *.cmake, *.cpp and *.h under SOURCE_DIR outside hidden
#   directories and build trees (a directory with a CMakeCache.txt), so that other sources make
#   another build there too.
# The build runs it every time, so that a commit or a change of a file shows at the next build
# without a new configuration; OUTPUT is written only when the identity changes, so that nothing
# is compiled again otherwise.
#
# cmake -DSOURCE_DIR=... -DOUTPUT=... [-DGIT=...] -P build_id.cmake

cmake_minimum_required(VERSION 3.25)

# A build never takes git's locks: a commit at the same moment must not fail for it.
set(ENV{GIT_OPTIONAL_LOCKS} 0)

set(id unknown)
set(why "")
if(NOT GIT)
  set(why "git not found")
else()
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  RESULT_VARIABLE failed OUTPUT_VARIABLE top ERROR_VARIABLE error
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
  endif()
  if(failed)
    set(why "${error}")
  elseif(NOT top STREQUAL source)
    # The sources without their own history, inside another checkout: its commit is not theirs.
    set(why "${SOURCE_DIR} is not the top of a git checkout")
  else()
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --verify HEAD
                    RESULT_VARIABLE failed OUTPUT_VARIABLE commit ERROR_VARIABLE error
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(failed OR NOT commit MATCHES "^[0-9a-f]+$")
      set(why "no commit: ${error}")
    else()
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} diff HEAD --binary --no-ext-diff --no-textconv --no-color
                      RESULT_VARIABLE failed OUTPUT_VARIABLE changes ERROR_VARIABLE error)
      if(failed)
        set(why "${error}")
      elseif(changes STREQUAL "")
        set(id ${commit})
      else()
        string(SHA256 digest "${changes}")
        string(SUBSTRING ${digest} 0 12 digest)
        set(id ${commit}-dirty-${digest})
      endif()
    endif()
  endif()
endif()
if(id STREQUAL unknown)
  file(GLOB_RECURSE caches LIST_DIRECTORIES false "${SOURCE_DIR}/*/CMakeCache.txt")
  set(trees "")
  foreach(cache IN LISTS caches)
    get_filename_component(tree "${cache}" DIRECTORY)
    file(RELATIVE_PATH tree "${SOURCE_DIR}" "${tree}")
    list(APPEND trees "${tree}/")
  endforeach()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/*CMakeLists.txt" "${SOURCE_DIR}/*.cmake" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
  list(SORT files)
  set(sources "")
  foreach(name IN LISTS files)
    if(name MATCHES "(^|/)\\." OR NOT name MATCHES "(^|/)CMakeLists\\.txt$|\\.(cmake|cpp|h)$")
      continue()
    endif()
    set(in_tree FALSE)
    foreach(tree IN LISTS trees)
      string(FIND "${name}" "${tree}" at)
      if(at EQUAL 0)
        set(in_tree TRUE)
      endif()
    endforeach()
    if(NOT in_tree)
      file(SHA256 "${SOURCE_DIR}/${name}" digest)
      string(APPEND sources "${name} ${digest}\n")
    endif()
  endforeach()
  string(SHA256 digest "${sources}")
  string(SUBSTRING ${digest} 0 12 digest)
  set(id source-${digest})
  message(STATUS "rsmc: build identity ${id}, of the sources themselves: ${why}")
endif()

set(content "// Written by cmake/build_id.cmake at every build.\n#define RSMC_BUILD_ID \"${id}\"\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
