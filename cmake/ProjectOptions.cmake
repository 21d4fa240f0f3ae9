# One target that carries the language standard, the warnings and the sanitizers for every target
# of the project, so that no target can drift from the others.
add_library(updater_options INTERFACE)
target_compile_features(updater_options INTERFACE cxx_std_20)
target_compile_options(updater_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow)

set(UPDATER_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")
if(UPDATER_SANITIZE)
  target_compile_options(updater_options INTERFACE -fsanitize=${UPDATER_SANITIZE}
                                                   -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(updater_options INTERFACE -fsanitize=${UPDATER_SANITIZE})
endif()
