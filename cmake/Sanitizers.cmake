# VELTRIX_SANITIZE: AddressSanitizer + UndefinedBehaviorSanitizer on every
# target, JUCE's module sources included.
# VELTRIX_FUZZ: additionally instruments everything for libFuzzer (clang only)
# and enables veltrix_add_fuzzer().
if(VELTRIX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# VELTRIX_SANITIZE_THREAD: ThreadSanitizer on every target (its own build tree;
# it cannot be combined with AddressSanitizer).
if(VELTRIX_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=thread)
endif()

if(VELTRIX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VELTRIX_FUZZ needs clang (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# veltrix_add_fuzzer(<name> <sources...>): a libFuzzer executable linking the
# plug-in's shared code. Built only when VELTRIX_FUZZ is on.
function(veltrix_add_fuzzer name)
    if(NOT VELTRIX_FUZZ)
        return()
    endif()
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE veltrix_shared_code)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VELTRIX_FUZZERS ${name})
endfunction()
