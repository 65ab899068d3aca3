# velmaris_library(<target> <folder> [FAMILIES] <deps...>)
# A static library of the .cpp files directly inside <folder> (not its
# subfolders). With FAMILIES, the files of its immediate subfolders (one per
# view family) belong to it too, and each subfolder is on its include path.
# New files are picked up without editing this file.
function(velmaris_library target folder)
  cmake_parse_arguments(ARG "FAMILIES" "" "" ${ARGN})
  set(_dirs ${CMAKE_SOURCE_DIR}/${folder})
  if(ARG_FAMILIES)
    file(GLOB _subs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*)
    foreach(_s ${_subs})
      if(IS_DIRECTORY ${_s})
        list(APPEND _dirs ${_s})
      endif()
    endforeach()
  endif()
  set(_srcs)
  foreach(_d ${_dirs})
    file(GLOB _found CONFIGURE_DEPENDS ${_d}/*.cpp ${_d}/*.c ${_d}/*.h)
    list(APPEND _srcs ${_found})
  endforeach()
  list(FILTER _srcs EXCLUDE REGEX ".*/Sources/main\\.cpp$")
  add_library(${target} STATIC ${_srcs} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  # Each library offers its own folders only; the layers above it see them
  # through the link, the layers below never do.
  target_include_directories(${target} PUBLIC ${_dirs})
  target_link_libraries(${target} PUBLIC ${ARG_UNPARSED_ARGUMENTS})
endfunction()

# velmaris_test_folder(<folder>): one GoogleTest program for the test files
# of tests/<folder>, linked against every library.
function(velmaris_test_folder folder)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  string(REPLACE "/" "_" _name "tests_${folder}")
  string(TOLOWER "${_name}" _name)
  add_executable(${_name} ${_srcs})
  target_link_libraries(${_name} PRIVATE velmaris_testsupport ${VELMARIS_LINK}
                        Qt6::Widgets Qt6::Test Qt6::DBus Qt6::Network Qt6::Svg
                        PkgConfig::SQLITE3 PkgConfig::X11
                        GTest::gtest GTest::gmock)
  # The monitor under test runs its public-address lookups in the helper.
  add_dependencies(${_name} velmaris-address-lookup velmaris-audio-devices)
  # Tests that mount and detach loop images through the one udisksd run one at
  # a time: parallel mounts, probes and lazy detaches make unmounts fail as busy.
  set(_props TIMEOUT 300)
  set(_locks)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/SERIAL)
    list(APPEND _locks loop_devices)
  endif()
  # A file named XCB: the folder's tests run on the X server of $DISPLAY
  # (the test entry falls back to offscreen without one, and they skip).
  # Tests that show windows on the shared X server, change its root window's
  # properties or drive its pointer and keyboard take one lock: a window mapped
  # by one (there is no window manager to place it) covers the tray or the
  # window another one clicks. In other folders only the suites of the files
  # that do so take it, so the folder's offscreen tests still run in parallel.
  set(_xcb FALSE)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/XCB)
    list(APPEND _props ENVIRONMENT QT_QPA_PLATFORM=xcb)
    set(_xcb TRUE)
  endif()
  set(_xsuites)
  foreach(_src ${_srcs})
    file(STRINGS ${_src} _uses REGEX "ProgramRig\\.h|xdotool|XOpenDisplay|hasX11Display")
    if(_uses)
      file(STRINGS ${_src} _decls REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\([A-Za-z0-9_]+,")
      foreach(_d ${_decls})
        string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+),.*" "\\1" _suite "${_d}")
        list(APPEND _xsuites "*${_suite}.*")
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _xsuites)
  set(_xlocks ${_locks} x_display)
  string(REPLACE ";" "\\;" _xlocks "${_xlocks}")
  if(_locks)
    string(REPLACE ";" "\\;" _locks "${_locks}")
    list(APPEND _props RESOURCE_LOCK ${_locks})
  endif()
  if(_xcb)
    gtest_discover_tests(${_name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props} RESOURCE_LOCK ${_xlocks})
  elseif(_xsuites)
    list(JOIN _xsuites ":" _filter)
    gtest_discover_tests(${_name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${_filter}"
                         PROPERTIES ${_props} RESOURCE_LOCK ${_xlocks})
    gtest_discover_tests(${_name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${_filter}" PROPERTIES ${_props})
  else()
    gtest_discover_tests(${_name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
  endif()
endfunction()
