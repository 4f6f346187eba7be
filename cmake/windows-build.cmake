# The Windows build (cross-compiled with cmake/mingw-w64.cmake): the portable core, the
# Windows implementations of the platform interfaces and their tests, which CTest runs
# under Wine. Debian ships no Windows builds of the libraries, so the header-only ones
# are used straight from the system headers and GoogleTest is built from its sources.

add_link_options(-static -static-libgcc -static-libstdc++)
find_package(Threads REQUIRED)

# Only these folders of the system headers are visible, never the system include folder
# itself (its C library headers are Linux's).
set(NEROLAN_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${NEROLAN_HOST_HEADERS})
foreach(name nlohmann fmt)
  file(CREATE_LINK /usr/include/${name} ${NEROLAN_HOST_HEADERS}/${name} SYMBOLIC)
endforeach()

file(GLOB NEROLAN_BASE_SOURCES CONFIGURE_DEPENDS src/base/*.cpp)
add_library(nerolan_base STATIC ${NEROLAN_BASE_SOURCES})
target_include_directories(nerolan_base PUBLIC src)
target_include_directories(nerolan_base SYSTEM PUBLIC ${NEROLAN_HOST_HEADERS})
target_compile_definitions(nerolan_base PUBLIC FMT_HEADER_ONLY UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                               _WIN32_WINNT=0x0A00)

file(GLOB NEROLAN_CORE_SOURCES CONFIGURE_DEPENDS src/core/*.cpp)
add_library(nerolan_core STATIC ${NEROLAN_CORE_SOURCES})
target_link_libraries(nerolan_core PUBLIC nerolan_base Threads::Threads)
include(cmake/generated-sources.cmake)

file(GLOB NEROLAN_WIN32_SOURCES CONFIGURE_DEPENDS src/platform/*.cpp src/platform/win32/*.cpp)
add_library(nerolan_win32 STATIC ${NEROLAN_WIN32_SOURCES})
target_link_libraries(nerolan_win32 PUBLIC nerolan_base shell32 ole32 uuid advapi32 iphlpapi ws2_32 winhttp shlwapi)

include(cmake/windows-program.cmake)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests/win32)
endif()
