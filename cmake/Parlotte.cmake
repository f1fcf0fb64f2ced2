# ht_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [SOUND] [TIMEOUT s])
# Every test runs under scripts/run-isolated: temporary XDG folders, offscreen Qt, and with SOUND
# a private sound server, so no test touches the user's settings, files or sound server. A SOUND
# test runs twice: on PulseAudio (label pulseaudio) and as NAME_pipewire on PipeWire's
# PulseAudio server (label pipewire).
function(ht_add_test name)
  cmake_parse_arguments(T "SOUND" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  ht_ffmpeg_module_beside(${name})
  set(runner ${PROJECT_SOURCE_DIR}/scripts/run-isolated)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env "PARLOTTE_SOURCE_DIR=${PROJECT_SOURCE_DIR};PARLOTTE_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(T_SOUND)
    ht_add_sound_test(${name} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}"
      COMMAND ${runner} ${PROJECT_SOURCE_DIR}/scripts/with-sound-server $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${runner} $<TARGET_FILE:${name}>)
    # A case that cannot run here (QSKIP) shows the program as skipped in ctest's summary, so a
    # machine that cannot exercise something says so instead of reading as a pass.
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}"
      SKIP_REGULAR_EXPRESSION "SKIP   : ")
  endif()
endfunction()

# ht_add_sound_test(name COMMAND cmd... [TIMEOUT s] [ENVIRONMENT list])
# The same command on both sound servers: `name` on PulseAudio, `name_pipewire` on PipeWire.
# The command must start the server through scripts/with-sound-server, which reads
# PARLOTTE_SOUND_SERVER.
function(ht_add_sound_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  foreach(server pulseaudio pipewire)
    if(server STREQUAL pulseaudio)
      set(test ${name})
    else()
      set(test ${name}_pipewire)
    endif()
    add_test(NAME ${test} COMMAND ${T_COMMAND})
    # Real-time audio tests measure timing; two at once on a busy machine make them flaky.
    set_tests_properties(${test} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "sound;${server}"
      ENVIRONMENT "${T_ENVIRONMENT};PARLOTTE_SOUND_SERVER=${server}"
      SKIP_REGULAR_EXPRESSION "SKIP   : " RESOURCE_LOCK realtime_audio)
  endforeach()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, so each owner keeps
# its own folder's build file and nobody edits a shared list.
function(ht_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# The FFmpeg module is looked for beside the running binary (installed: ../lib/parlotte/). In the
# build tree each folder holding a binary that records gets a link to it, made once per folder.
function(ht_ffmpeg_module_beside target)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    get_target_property(dir ${target} BINARY_DIR)
  endif()
  string(MAKE_C_IDENTIFIER "ffmpeg_module_in_${dir}" link_target)
  if(NOT TARGET ${link_target})
    add_custom_command(OUTPUT ${dir}/parlotte-ffmpeg.so
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:parlotte-ffmpeg> ${dir}/parlotte-ffmpeg.so
      DEPENDS parlotte-ffmpeg VERBATIM)
    add_custom_target(${link_target} DEPENDS ${dir}/parlotte-ffmpeg.so)
  endif()
  add_dependencies(${target} ${link_target})
endfunction()
