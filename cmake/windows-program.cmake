# The Windows program nerolan.exe: the portable shell, the embedded web interface, the
# WebView2 shell of src/shell/win32 and the executable's resources (icon, version block,
# manifest). Included by cmake/windows-build.cmake.

# A folder made outside the tree by scripts/SCRIPT, which prints its path, kept in the cache
# path VAR: the script runs when VAR does not name a folder holding FILE yet.
function(nerolan_fetched_folder var file script doc failure)
  set(${var} "" CACHE PATH "${doc}, from scripts/${script}")
  if(NOT EXISTS "${${var}}/${file}")
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/${script}
                    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${failure} (scripts/${script})")
    endif()
    set(${var} "${fetched}" CACHE PATH "" FORCE)
  endif()
endfunction()

# Brotli decoder: Debian packages no mingw build, so Debian's own sources are compiled
# here (scripts/fetch-brotli-source fetches them into a cache outside the tree).
nerolan_fetched_folder(NEROLAN_BROTLI_SOURCE c/include/brotli/decode.h fetch-brotli-source
                       "Debian's brotli sources" "cannot fetch Debian's brotli sources")
enable_language(C)
file(GLOB NEROLAN_BROTLI_DECODER ${NEROLAN_BROTLI_SOURCE}/c/common/*.c ${NEROLAN_BROTLI_SOURCE}/c/dec/*.c)
add_library(nerolan_brotlidec STATIC ${NEROLAN_BROTLI_DECODER})
target_include_directories(nerolan_brotlidec SYSTEM PUBLIC ${NEROLAN_BROTLI_SOURCE}/c/include)
target_compile_options(nerolan_brotlidec PRIVATE -w)

# libsodium, which verifies the signatures of updates: Debian packages no mingw build, so
# scripts/fetch-libsodium builds a static one from Debian's sources into a cache outside the tree.
nerolan_fetched_folder(NEROLAN_SODIUM_DIR lib/libsodium.a fetch-libsodium
                       "A mingw-w64 build of libsodium" "cannot build libsodium for Windows")
add_library(nerolan_sodium STATIC IMPORTED)
set_target_properties(nerolan_sodium PROPERTIES IMPORTED_LOCATION ${NEROLAN_SODIUM_DIR}/lib/libsodium.a)
target_include_directories(nerolan_sodium SYSTEM INTERFACE ${NEROLAN_SODIUM_DIR}/include)
target_compile_definitions(nerolan_sodium INTERFACE SODIUM_STATIC)
target_link_libraries(nerolan_sodium INTERFACE advapi32)

# The portable part of the shell: start-up, tray handlers, bridge, permissions, assets, the
# updater.
file(GLOB NEROLAN_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp src/shell/updater/*.cpp)
add_library(nerolan_shell_core STATIC ${NEROLAN_SHELL_SOURCES})
target_link_libraries(nerolan_shell_core PUBLIC nerolan_core nerolan_brotlidec nerolan_sodium)

# The web interface, packed by the packer of the Linux build compiled here for the build
# machine.
find_program(NEROLAN_HOST_CXX NAMES g++ c++ REQUIRED)
set(NEROLAN_PACKER ${CMAKE_BINARY_DIR}/host-tools/nerolan-pack-assets)
add_custom_command(
  OUTPUT ${NEROLAN_PACKER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
  COMMAND ${NEROLAN_HOST_CXX} -std=c++2b -O2 ${CMAKE_SOURCE_DIR}/tools/pack_assets.cpp -o ${NEROLAN_PACKER}
          -lfmt -lbrotlienc
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/pack_assets.cpp
  COMMENT "Building the asset packer for the build machine"
  VERBATIM)
include(cmake/web-interface.cmake)

# The executable's resources, from the project's version and the application icon.
set(NEROLAN_RC_VERSION "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
configure_file(src/shell/win32/resources/nerolan.exe.manifest.in ${NEROLAN_GENERATED}/nerolan.exe.manifest @ONLY)
configure_file(src/shell/win32/resources/nerolan.rc.in ${NEROLAN_GENERATED}/nerolan.rc @ONLY)
set_source_files_properties(${NEROLAN_GENERATED}/nerolan.rc PROPERTIES
  OBJECT_DEPENDS "${NEROLAN_ICON};${NEROLAN_GENERATED}/nerolan.exe.manifest")

file(GLOB NEROLAN_WIN32_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/win32/*.cpp)
list(FILTER NEROLAN_WIN32_SHELL_SOURCES EXCLUDE REGEX "/test_hook(_off)?\\.cpp$")
add_library(nerolan_win32_shell STATIC ${NEROLAN_WIN32_SHELL_SOURCES})
target_link_libraries(nerolan_win32_shell PUBLIC nerolan_shell_core nerolan_win32 nerolan_assets
                      user32 gdi32 comdlg32 shlwapi dwmapi)

add_executable(nerolan WIN32 src/main.cpp src/shell/win32/test_hook_off.cpp ${NEROLAN_GENERATED}/nerolan.rc)
target_link_libraries(nerolan PRIVATE nerolan_win32_shell)

# The same program with the test hook (src/shell/win32/test_hook.h), for the tests only.
add_executable(nerolan-e2e WIN32 src/main.cpp src/shell/win32/test_hook.cpp ${NEROLAN_GENERATED}/nerolan.rc)
target_link_libraries(nerolan-e2e PRIVATE nerolan_win32_shell)

# The resources of a console program of the package (NAME.exe): a version block and a
# manifest that describe it, from src/cli/resources; answers the resource script in VAR.
function(nerolan_console_resources var name description)
  set(NEROLAN_RES_NAME ${name})
  set(NEROLAN_RES_DESCRIPTION "${description}")
  set(NEROLAN_RES_ASSEMBLY "Nerolan.${name}")
  set(NEROLAN_RES_ASSEMBLY_VERSION "${PROJECT_VERSION}.0")
  set(NEROLAN_RES_MANIFEST ${NEROLAN_GENERATED}/${name}.exe.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/src/cli/resources/console_program.manifest.in ${NEROLAN_RES_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/src/cli/resources/console_program.rc.in ${NEROLAN_GENERATED}/${name}.rc @ONLY)
  set_source_files_properties(${NEROLAN_GENERATED}/${name}.rc PROPERTIES OBJECT_DEPENDS ${NEROLAN_RES_MANIFEST})
  set(${var} ${NEROLAN_GENERATED}/${name}.rc PARENT_SCOPE)
endfunction()

# The command-line tool, with the Windows platform: the installer's uninstaller runs the
# emergency reset through it.
nerolan_console_resources(NEROLAN_CLI_RC nerolan-cli "Nerolan command-line tool")
add_executable(nerolan-cli src/cli/main.cpp ${NEROLAN_CLI_RC})
target_link_libraries(nerolan-cli PRIVATE nerolan_core nerolan_win32)

# Decoding speed of the embedded interface (a benchmark, built on request:
# cmake --build build-win32 --target nerolan-brotli-bench).
add_executable(nerolan-brotli-bench EXCLUDE_FROM_ALL bench/brotli_decode.cpp)
target_link_libraries(nerolan-brotli-bench PRIVATE nerolan_shell_core nerolan_assets)

# The installer's helper (src/cli/setup): https downloads, the Wintun release archive (its
# SHA-256, the DLL out of the zip with Debian's mingw-w64 zlib), ending the installed program.
find_library(NEROLAN_MINGW_ZLIB NAMES libz.a REQUIRED DOC "zlib for mingw-w64 (libz-mingw-w64-dev)")
nerolan_console_resources(NEROLAN_SETUP_HELPER_RC nerolan-setup-helper "Nerolan setup helper")
add_executable(nerolan-setup-helper src/cli/setup/setup_helper_main.cpp src/cli/setup/wintun_archive.cpp
               ${NEROLAN_SETUP_HELPER_RC})
target_link_options(nerolan-setup-helper PRIVATE -municode)
target_link_libraries(nerolan-setup-helper PRIVATE nerolan_win32 nerolan_sodium ${NEROLAN_MINGW_ZLIB})
