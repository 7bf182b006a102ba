# The program's hardening, as Debian builds its packages (dpkg-buildflags'
# "hardening=+all"): it parses UDP datagrams from every interface.
#   Linux:   the stack protector on functions with arrays or addresses taken,
#            glibc's checked string and memory functions (_FORTIFY_SOURCE=3,
#            or 2 where the compiler has no __builtin_dynamic_object_size),
#            a position-independent executable, and the relocations resolved
#            at start and then made read-only (-z relro -z now: BIND_NOW).
#   Windows: a relocatable image (ASLR) whose data cannot run (DEP); the
#            64-bit ASLR of high addresses only for a 64-bit build.
# _FORTIFY_SOURCE needs the optimiser, so Debug builds go without it, and the
# sanitizer builds too, whose runtimes check the same calls their own way.
set(kelvora_sanitized OFF)
if(CMAKE_CXX_FLAGS MATCHES "sanitize" OR KELVORA_FUZZ)
  set(kelvora_sanitized ON)
endif()

if(WIN32)
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(LINKER:--high-entropy-va)
  endif()
elseif(NOT APPLE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # -fPIE for every object, the libraries' too: CMake's POSITION_INDEPENDENT_CODE
  # would give the static libraries -fPIC, whose calls between functions
  # may be interposed and so are not inlined, for a program that has no
  # shared library of its own.
  add_compile_options(-fPIE -fstack-protector-strong)
  add_link_options(-pie)
  if((CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
     OR (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 9))
    set(KELVORA_FORTIFY_LEVEL 3)
  else()
    set(KELVORA_FORTIFY_LEVEL 2)
  endif()
  if(NOT kelvora_sanitized)
    # Undefined first: a compiler that defines it already (Ubuntu's) would
    # warn of the new definition.
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${KELVORA_FORTIFY_LEVEL}>")
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
