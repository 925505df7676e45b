# The host's C and C++ dependencies for the Windows cross build. The target has no system
# packages here, so SQLite and the Brotli decoder are compiled from their release sources
# (scripts/windows-sources brings them) and nlohmann/json, header-only, comes from the build
# machine's copy. They take the names that the Linux build gets from its packages, so the
# targets that use them are the same on both systems.

if(NOT TOLMI_WINDOWS_SOURCES)
    if(DEFINED ENV{TOLMI_WINDOWS_SOURCES})
        set(TOLMI_WINDOWS_SOURCES $ENV{TOLMI_WINDOWS_SOURCES})
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(TOLMI_WINDOWS_SOURCES $ENV{XDG_CACHE_HOME}/tolmi/windows-sources)
    else()
        set(TOLMI_WINDOWS_SOURCES $ENV{HOME}/.cache/tolmi/windows-sources)
    endif()
endif()
set(TOLMI_WINDOWS_SOURCES ${TOLMI_WINDOWS_SOURCES} CACHE PATH "Folder filled by scripts/windows-sources")
if(NOT EXISTS ${TOLMI_WINDOWS_SOURCES}/sqlite/sqlite3.c OR NOT EXISTS ${TOLMI_WINDOWS_SOURCES}/brotli/c/dec/decode.c)
    message(FATAL_ERROR "The Windows build needs the SQLite and Brotli sources in ${TOLMI_WINDOWS_SOURCES}: run scripts/windows-sources")
endif()

# nlohmann/json: only its own folder of the build machine's headers, so that no header of the
# build machine's C library can shadow the target's.
set(TOLMI_JSON_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/windows-json-include)
find_path(TOLMI_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${TOLMI_JSON_INCLUDE})
file(CREATE_LINK ${TOLMI_JSON_HEADERS}/nlohmann ${TOLMI_JSON_INCLUDE}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TOLMI_JSON_INCLUDE}
    INTERFACE_INCLUDE_DIRECTORIES ${TOLMI_JSON_INCLUDE})

# SQLite, with the defaults of its release (serialized threading).
add_library(tolmi_sqlite3 STATIC ${TOLMI_WINDOWS_SOURCES}/sqlite/sqlite3.c)
target_include_directories(tolmi_sqlite3 SYSTEM PUBLIC ${TOLMI_WINDOWS_SOURCES}/sqlite)
target_compile_definitions(tolmi_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(tolmi_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS tolmi_sqlite3)

# The Brotli decoder (the host only decodes; the encoder runs at build time).
file(GLOB TOLMI_BROTLI_SOURCES ${TOLMI_WINDOWS_SOURCES}/brotli/c/common/*.c ${TOLMI_WINDOWS_SOURCES}/brotli/c/dec/*.c)
add_library(tolmi_brotlidec STATIC ${TOLMI_BROTLI_SOURCES})
target_include_directories(tolmi_brotlidec SYSTEM PUBLIC ${TOLMI_WINDOWS_SOURCES}/brotli/c/include)
target_compile_options(tolmi_brotlidec PRIVATE -w)
add_library(PkgConfig::BROTLIDEC ALIAS tolmi_brotlidec)
