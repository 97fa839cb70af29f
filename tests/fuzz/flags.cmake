# Flags of the fuzz build, for every target of it: the plug-ins and the host
# are instrumented for coverage and built with the address and undefined-
# behaviour sanitizers. The host calls every routine through the generic
# `method` pointer type, which -fsanitize=function would flag at each call.
# One shared sanitizer runtime serves the fuzz programs and the modules they
# load, so that modules still link with no undefined symbol.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "NORVAKIT_FUZZ needs clang (libFuzzer): use the fuzz preset")
endif()
add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function
                    -fno-sanitize-recover=all -fno-omit-frame-pointer)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                OUTPUT_VARIABLE NORVAKIT_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(NORVAKIT_SANITIZER_DIR ${NORVAKIT_ASAN_RUNTIME} DIRECTORY)
add_link_options(-fsanitize=address,undefined -shared-libsan -Wl,-rpath,${NORVAKIT_SANITIZER_DIR})
