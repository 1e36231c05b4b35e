# Warning flags shared by every target of the project.
add_library(velmora_warnings INTERFACE)
if(MSVC)
  target_compile_options(velmora_warnings INTERFACE /W4 /permissive- /utf-8)
  if(VELMORA_WERROR)
    target_compile_options(velmora_warnings INTERFACE /WX)
  endif()
else()
  target_compile_options(velmora_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
  if(VELMORA_WERROR)
    target_compile_options(velmora_warnings INTERFACE -Werror)
  endif()
endif()
