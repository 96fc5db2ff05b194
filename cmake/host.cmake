# SDL side: the host libraries and the player executable.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SDL2_IMAGE REQUIRED IMPORTED_TARGET SDL2_image)
pkg_check_modules(SDL2_MIXER REQUIRED IMPORTED_TARGET SDL2_mixer)
pkg_check_modules(SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)

qm_library(qm_gfx src/host/gfx)
qm_library(qm_text src/host/text)
qm_library(qm_audio src/host/audio)
qm_library(qm_net src/host/net)
qm_library(qm_splash src/host/splash)
foreach(lib qm_gfx qm_text qm_audio qm_net qm_splash)
  target_link_libraries(${lib} PUBLIC PkgConfig::SDL2 PkgConfig::SDL2_IMAGE PkgConfig::SDL2_MIXER
                        PkgConfig::SDL2_TTF)
  target_compile_options(${lib} PRIVATE -Wold-style-cast)
endforeach()
target_link_libraries(qm_net PUBLIC PkgConfig::CURL)
target_link_libraries(qm_splash PUBLIC PkgConfig::FFMPEG)

add_library(qm_host INTERFACE)
target_link_libraries(qm_host INTERFACE
  "$<LINK_GROUP:RESCAN,qm_gfx,qm_text,qm_audio,qm_net,qm_splash>" qm_interp Threads::Threads)
find_package(Threads REQUIRED)

file(GLOB main_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/main/*.cpp)
if(main_srcs)
  add_executable(quillmere ${main_srcs})
  target_link_libraries(quillmere PRIVATE qm_host)
endif()
