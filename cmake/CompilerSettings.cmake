# One place for the language level, warnings and Qt's safety switches; every target links it.
add_library(tarnwick_settings INTERFACE)
target_compile_features(tarnwick_settings INTERFACE cxx_std_20)
target_compile_options(tarnwick_settings INTERFACE -Wall -Wextra)
target_compile_definitions(tarnwick_settings INTERFACE
  QT_USE_QSTRINGBUILDER
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)

# Address and undefined-behaviour sanitizers for the whole tree (the CI's second build).
option(TARNWICK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TARNWICK_SANITIZE)
  target_compile_options(tarnwick_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tarnwick_settings INTERFACE -fsanitize=address,undefined)
endif()
