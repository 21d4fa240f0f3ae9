# One target that carries the language standard, the warnings, the sanitizers and the Windows
# defines for every target of the project, so that no target can drift from the others.
add_library(updater_options INTERFACE)
target_compile_features(updater_options INTERFACE cxx_std_20)
target_compile_options(updater_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow)

option(UPDATER_WERROR "Treat compiler warnings as errors (CI builds this way)" OFF)
if(UPDATER_WERROR)
  target_compile_options(updater_options INTERFACE -Werror)
endif()

if(WIN32)
  # The lean Windows headers, and no min/max macros in the way of std::min and std::max.
  target_compile_definitions(updater_options INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()

set(UPDATER_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")
if(UPDATER_SANITIZE)
  target_compile_options(updater_options INTERFACE -fsanitize=${UPDATER_SANITIZE}
                                                   -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(updater_options INTERFACE -fsanitize=${UPDATER_SANITIZE})
  if(UPDATER_SANITIZE MATCHES "thread")
    # Asio's lock-free paths use std::atomic_thread_fence, which GCC warns ThreadSanitizer cannot
    # follow; the warning is about the library's headers, not a race in this code.
    target_compile_options(updater_options INTERFACE -Wno-tsan)
  endif()
endif()
