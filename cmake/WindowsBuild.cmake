# The Windows build, included by the top-level CMakeLists.txt in place of the
# rest of it: emberly.exe with the own reader alone (there is no HDF4 library
# here), worker threads instead of worker processes, and the system's pieces
# in the *_win32.cpp files beside the POSIX ones. The plan, the own reader,
# the output and the pixel model are the same sources as on Linux.
#
# Windows 7's API and up; 64-bit file offsets; C99 printf from mingw-w64
# rather than the old C runtime's, whose digits of large values differ.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX _FILE_OFFSET_BITS=64
                        __USE_MINGW_ANSI_STDIO=1)

set(EMBERLY_WINDOWS_CORE_SOURCES
  ${EMBERLY_PORTABLE_SOURCES}
  src/product/file_probe_win32.cpp
  src/product/sd_path_absent.cpp
  src/system/console_stop_win32.cpp
  src/system/file_looks_win32.cpp
  src/system/page_aligned_win32.cpp
  src/system/pause_win32.cpp
  src/system/posix_io_win32.cpp
  src/system/process_end_win32.cpp
  src/system/process_start_win32.cpp
  src/system/text_stream_win32.cpp
  src/system/whole_io_win32.cpp
  src/system/wide_text_win32.cpp)
add_library(emberly_core STATIC ${EMBERLY_WINDOWS_CORE_SOURCES})
target_include_directories(emberly_core PUBLIC src)

add_library(emberly_worker_rules STATIC ${EMBERLY_PORTABLE_RULES} src/worker/worker_count_win32.cpp)
target_include_directories(emberly_worker_rules PUBLIC src)

add_library(emberly_tool STATIC
  src/command_line.cpp
  src/worker/error_lines.cpp
  src/worker/in_process_win32.cpp
  src/worker/probe_ahead.cpp
  src/worker/processes_win32.cpp
  src/worker/worker_thread_win32.cpp)
target_link_libraries(emberly_tool PUBLIC emberly_core emberly_worker_rules)

# Self-contained: the C++ runtime, libgcc and winpthread linked in, so that
# the binary imports only Windows' own DLLs; stripped in a release. The wide
# entry point, wmain, takes the command line in UTF-16.
add_executable(emberly src/main_win32.cpp)
target_link_libraries(emberly PRIVATE emberly_tool)
target_link_options(emberly PRIVATE -static -municode $<$<CONFIG:Release>:-s>)
set_target_properties(emberly PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(EMBERLY_TESTS)
  add_subdirectory(tests/windows)
endif()

if(EMBERLY_BENCH)
  # What a worker thread and a worker process cost to start here.
  add_executable(start_costs bench/windows/start_costs.cpp)
  target_link_options(start_costs PRIVATE -static)
endif()
