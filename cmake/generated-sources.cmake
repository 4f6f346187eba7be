# Sources both builds generate at configure time, after nerolan_base and nerolan_core exist:
# the version header (from the project version) and the compiled-in application configuration.

set(NEROLAN_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.h.in ${NEROLAN_GENERATED_INCLUDE}/nerolan_version.h @ONLY)
target_include_directories(nerolan_base PUBLIC ${NEROLAN_GENERATED_INCLUDE})

# The application configuration is compiled in; nothing of it is read from disk at run time.
set(NEROLAN_APP_CONFIGURATION_FILE ${CMAKE_SOURCE_DIR}/context/nerolan.conf.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NEROLAN_APP_CONFIGURATION_FILE})
file(READ ${NEROLAN_APP_CONFIGURATION_FILE} NEROLAN_APP_CONFIGURATION)
configure_file(${CMAKE_SOURCE_DIR}/cmake/app_configuration.cpp.in ${CMAKE_BINARY_DIR}/generated/app_configuration.cpp
               @ONLY)
target_sources(nerolan_core PRIVATE ${CMAKE_BINARY_DIR}/generated/app_configuration.cpp)
