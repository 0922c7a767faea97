# Checks the built plug-in file: it exports its entry point and nothing else, finds the
# device-support library in the build tree, and once installed finds it at its fixed
# install directory with no build-tree path left in its search path.
#   cmake -DPLUGIN=... -DBUILD_DIR=... -DSUPPORT_BUILD_DIR=... -DSUPPORT_INSTALL_DIR=...
#         -DSTAGING_DIR=... -DNM=... -DREADELF=... -P CheckPluginFile.cmake

cmake_minimum_required(VERSION 3.25)

function(fail message)
  message(FATAL_ERROR "${message}")
endfunction()

function(search_path file out)
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("readelf failed on ${file}")
  endif()
  if(dynamic MATCHES "\\(RPATH\\)")
    fail("${file} has a DT_RPATH, which would also apply to libraries the helper loads")
  endif()
  string(REGEX MATCH "\\(RUNPATH\\)[^\n]*\\[([^]\n]*)\\]" _ "${dynamic}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
if(NOT exported STREQUAL "OBDeviceSensorBridgePrincipalClass")
  fail("the plug-in must export only OBDeviceSensorBridgePrincipalClass, but exports: ${exported}")
endif()

search_path(${PLUGIN} build_runpath)
string(REPLACE ":" ";" build_entries "${build_runpath}")
if(NOT SUPPORT_BUILD_DIR IN_LIST build_entries)
  fail("the built plug-in's RUNPATH '${build_runpath}' does not name ${SUPPORT_BUILD_DIR}")
endif()

file(REMOVE_RECURSE ${STAGING_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGING_DIR} ${CMAKE_COMMAND} --install ${BUILD_DIR} --component DeviceBridge
  OUTPUT_VARIABLE install_output ERROR_VARIABLE install_output RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("installing the plug-in failed:\n${install_output}")
endif()
file(GLOB_RECURSE installed ${STAGING_DIR}/*/OrbiselDeviceBridge.so)
list(LENGTH installed count)
if(NOT count EQUAL 1)
  fail("expected one installed OrbiselDeviceBridge.so under ${STAGING_DIR}, found: ${installed}")
endif()
search_path(${installed} installed_runpath)
if(NOT installed_runpath STREQUAL SUPPORT_INSTALL_DIR)
  fail("the installed plug-in's RUNPATH is '${installed_runpath}', expected '${SUPPORT_INSTALL_DIR}'")
endif()
file(REMOVE_RECURSE ${STAGING_DIR})
