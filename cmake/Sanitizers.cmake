# Adds AddressSanitizer + UndefinedBehaviorSanitizer to every target when
# VELTRIX_SANITIZE is on. Applied globally so JUCE's module sources are
# instrumented too.
if(VELTRIX_SANITIZE)
    set(_veltrix_san_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_compile_options(${_veltrix_san_flags})
    add_link_options(-fsanitize=address,undefined)
endif()
