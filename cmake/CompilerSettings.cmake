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
