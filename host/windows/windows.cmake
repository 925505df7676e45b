# The Windows targets beside the portable core (included from host/CMakeLists.txt when the
# build's system is Windows): the platform pieces that build without the web view, the
# executable with its resources, and the unit tests, which ctest runs through Wine.

set(TOLMI_WINDOWS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/windows)

# Known folders, the credential store, the save and message dialogs, and a window layer that
# reports that the web view is not part of this build. PathRules.cpp and OpenFolder.cpp belong
# to the core.
file(GLOB TOLMI_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/*.cpp)
list(REMOVE_ITEM TOLMI_PLATFORM_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/PathRules.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows/OpenFolder.cpp)
add_library(tolmi_platform STATIC ${TOLMI_PLATFORM_SOURCES})
target_compile_definitions(tolmi_platform PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(tolmi_platform PUBLIC tolmi_core PRIVATE tolmi_warnings ole32 shell32 uuid advapi32 user32)

# The shipped executable: the Windows graphical subsystem (no console), with its icon group,
# version block and manifest.
set(TOLMI_RESOURCE_FILE ${TOLMI_WINDOWS_DIR}/tolmi.rc)
set_source_files_properties(${TOLMI_RESOURCE_FILE} PROPERTIES
    OBJECT_DEPENDS "${TOLMI_WINDOWS_DIR}/tolmi.manifest;${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico")
add_executable(tolmi WIN32 src/main.cpp ${TOLMI_RESOURCE_FILE})
target_link_libraries(tolmi PRIVATE tolmi_run tolmi_platform tolmi_assets tolmi_warnings)
# The main thread keeps a stack reserve of 1 MiB (the context is built on a thread of its own).
target_link_options(tolmi PRIVATE -Wl,--stack,1048576)

if(TOLMI_BUILD_TESTS)
    # GoogleTest from its sources, built for the target.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    include(GoogleTest)

    # The portable unit tests, less those that use POSIX or GLib calls of their own, and the
    # tests of the Windows pieces.
    file(GLOB TOLMI_UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/unit/*_test.cpp)
    list(FILTER TOLMI_UNIT_TEST_SOURCES EXCLUDE REGEX
        "/(sql_crash|media_encoder|page_server|fs_service|run|file_scope|callback_guard|compositing_choice|fatal_log)_test\\.cpp$")
    file(GLOB TOLMI_WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/*_test.cpp)
    add_executable(tolmi_unit_tests ${TOLMI_UNIT_TEST_SOURCES} ${TOLMI_WINDOWS_TEST_SOURCES})
    target_include_directories(tolmi_unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/unit)
    target_link_libraries(tolmi_unit_tests PRIVATE tolmi_run tolmi_platform tolmi_assets tolmi_core tolmi_warnings
        GTest::gtest GTest::gtest_main SQLite::SQLite3 PkgConfig::BROTLIDEC version)
    # The resource tests read the built executable beside them.
    add_dependencies(tolmi_unit_tests tolmi)
    # Under Wine the tests can reach a folder tree with links in it that the build machine made
    # (Wine itself makes no links): the file scope must see where they lead.
    set(TOLMI_LINK_TREE ${CMAKE_CURRENT_BINARY_DIR}/link-tree)
    add_test(NAME windows_link_tree COMMAND sh -c
        "rm -rf \"$1\" && mkdir -p \"$1/inside\" \"$1/outside\" && ln -s ../outside \"$1/inside/escape\" && printf s > \"$1/outside/secret.txt\""
        sh ${TOLMI_LINK_TREE})
    set_tests_properties(windows_link_tree PROPERTIES FIXTURES_SETUP tolmi_link_tree)
    # Listed when ctest runs, inside the test run's Wine prefix, not at build time.
    gtest_discover_tests(tolmi_unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        PROPERTIES FIXTURES_REQUIRED tolmi_link_tree ENVIRONMENT "TOLMI_TEST_LINK_TREE=Z:${TOLMI_LINK_TREE}")
endif()
