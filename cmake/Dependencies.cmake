find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(VORBISIDEC IMPORTED_TARGET vorbisidec)
# The editor's remote-control server (editor/core/ServerCore).
pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
find_package(JPEG REQUIRED)
# The editor's picture reader (editor/core/PictureFileReader) reads TIFF
# itself: Qt's reader premultiplies an unassociated alpha.
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
# The libraries that only some commands need (the window system and sound,
# the HTTP server) are opened at run time (platform/SharedLibrary.h): the
# code is compiled against their headers, the link names none of them.
foreach(pkg SDL2 ALSA MHD)
  add_library(gd_${pkg}_headers INTERFACE)
  target_include_directories(gd_${pkg}_headers SYSTEM INTERFACE ${${pkg}_INCLUDE_DIRS})
  target_compile_options(gd_${pkg}_headers INTERFACE ${${pkg}_CFLAGS_OTHER})
endforeach()
if(GD_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
# Only the build-time font generator (tools/gen/gen_sdf_font.cpp) uses FreeType.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
# Qt Test puts the target's source and build folders into every compile
# command it reaches (QT_TESTCASE_SOURCEDIR/BUILDDIR, for QFINDTESTDATA,
# which nothing here uses). Absolute folders in a command make the compiler
# cache miss in every other clone, so the editor's and its tests' objects
# would be compiled again in each: found once here, without the two.
if(GD_BUILD_EDITOR AND NOT GD_TSAN)
  find_package(Qt6 QUIET COMPONENTS Test)
  if(TARGET Qt6::Test)
    get_target_property(gd_qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
    list(FILTER gd_qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
    set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${gd_qt_test_definitions}")
  endif()
endif()
