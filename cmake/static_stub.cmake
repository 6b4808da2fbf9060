# The shipped stub is linked statically against musl: no program interpreter and no shared
# libraries, so that a self-extractor starts on any Linux kernel of its machine type and pays
# for no dynamic loader. It uses only C library headers, so g++ compiles it against musl's
# headers and links it with musl's start files, libc.a and libgcc, without libstdc++.
#
# kov_static_stub(TARGET ARCH) makes TARGET from the stub's sources for ARCH (x86_64,
# aarch64), with the compiler of this build. The same options in every build type: the stub
# that the tests and the benchmarks run is the one that ships.

function(kov_musl_found arch result)
  if(EXISTS /usr/lib/${arch}-linux-musl/libc.a AND EXISTS /usr/include/${arch}-linux-musl/stdio.h)
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

function(kov_compiler_file name result)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${result} ${path} PARENT_SCOPE)
endfunction()

# Seals TARGET's file after each link, when this build makes the sealing tool (a cross build
# of the stub alone does not: the build that asked for it seals the copy it takes).
function(kov_seal_stub target)
  if(TARGET kovseal)
    add_dependencies(${target} kovseal)
    add_custom_command(TARGET ${target} POST_BUILD COMMAND kovseal $<TARGET_FILE:${target}>)
  endif()
endfunction()

function(kov_static_stub target arch)
  kov_musl_found(${arch} found)
  if(NOT found)
    message(FATAL_ERROR "The static stub needs musl for ${arch} (/usr/lib/${arch}-linux-musl/libc.a): "
      "run scripts/install-deps.sh")
  endif()
  set(lib /usr/lib/${arch}-linux-musl)
  kov_compiler_file(include gcc_include)
  kov_compiler_file(crtbeginT.o crtbegin)
  kov_compiler_file(crtend.o crtend)
  kov_compiler_file(libgcc.a libgcc)

  # Speed where the time goes: the decoder and the CRC at -O3 with their functions aligned
  # (without, -t takes about 1.5% longer on x86-64); their loops only on other machines (on
  # x86-64 aligned loops took 496 bytes of text and -t was no faster; elsewhere that was not
  # measured); the streams (writer and reader) at -O2; the rest, which runs once or once an
  # entry, for size (the file has to stay small).
  set(sources ${KOV_STUB_SOURCES} ${KOV_SHARED_SOURCES} ${CMAKE_SOURCE_DIR}/startup/main.cpp)
  set(hot ${sources})
  list(FILTER hot INCLUDE REGEX "/decode/[^/]*\\.cpp$|/common/crc32_fast\\.cpp$")
  set(kept ${sources})
  list(FILTER kept INCLUDE REGEX "/platform/(posix/writer|posix/streams|hosted/streams)\\.cpp$")
  set(cold ${sources})
  list(REMOVE_ITEM cold ${hot} ${kept})
  set(hot_options -O3 -falign-functions=64)
  if(NOT arch STREQUAL "x86_64")
    list(APPEND hot_options -falign-loops=32)
  endif()
  set(kept_options -O2)
  set(cold_options -Os)
  # The warnings of the whole build, without the sanitizers of a test build.
  get_directory_property(options DIRECTORY ${CMAKE_SOURCE_DIR} COMPILE_OPTIONS)
  list(FILTER options EXCLUDE REGEX "sanitize|omit-frame-pointer")
  set(objects)
  foreach(part hot kept cold)
    add_library(${target}-${part} OBJECT ${${part}})
    set_property(TARGET ${target}-${part} PROPERTY COMPILE_OPTIONS ${options} ${${part}_options}
      -g0 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
      -fno-unwind-tables -ffunction-sections -fdata-sections -fno-pie
      -nostdinc -nostdinc++ -isystem/usr/include/${arch}-linux-musl -isystem${gcc_include})
    target_compile_definitions(${target}-${part} PRIVATE NDEBUG)
    list(APPEND objects $<TARGET_OBJECTS:${target}-${part}>)
  endforeach()
  add_executable(${target} ${objects})
  # Start files first and the libraries behind the objects, as the C driver orders them. No
  # RELRO segment: nothing in a static musl program applies it, and on aarch64 its alignment to
  # 64 KiB pages would pad the file by tens of KB.
  set_property(TARGET ${target} PROPERTY LINK_OPTIONS
    -static -nostdlib -no-pie -s "LINKER:--gc-sections,-z,norelro,--build-id=none"
    ${lib}/crt1.o ${lib}/crti.o ${crtbegin})
  set_property(TARGET ${target} PROPERTY LINK_LIBRARIES ${lib}/libc.a ${libgcc} ${crtend} ${lib}/crtn.o)
  # x86-64 takes a layout of its own that gives the text its own pages and packs the rest
  # (cmake/static_stub_x86_64.ld). aarch64 keeps the toolchain's: headers, text and read-only
  # data in one segment, since pages of their own in the file at its 64 KiB page size would
  # pad the file by tens of KB.
  if(arch STREQUAL "x86_64")
    set(script ${CMAKE_SOURCE_DIR}/cmake/static_stub_x86_64.ld)
    set_property(TARGET ${target} APPEND PROPERTY LINK_OPTIONS
      "LINKER:-T,${script},--orphan-handling=error")
    set_property(TARGET ${target} PROPERTY LINK_DEPENDS ${script})
  endif()
  kov_seal_stub(${target})
endfunction()

# A stub for another machine type is a build of its own with that machine's cross compiler
# (Debian's ARCH-linux-gnu-g++) and musl: target kovsfx-ARCH makes ${CMAKE_BINARY_DIR}/kovsfx-ARCH.
# A test build makes it whenever the tools are there; otherwise `make ARCH` asks for it.
function(kov_cross_stub arch in_all)
  find_program(KOV_${arch}_CXX ${arch}-linux-gnu-g++)
  kov_musl_found(${arch} musl)
  set(KOV_${arch}_STUB "" PARENT_SCOPE)
  if(NOT KOV_${arch}_CXX OR NOT musl)
    add_custom_target(kovsfx-${arch}
      COMMAND ${CMAKE_COMMAND} -E echo "The ${arch} stub needs ${arch}-linux-gnu-g++ and musl for ${arch}: run scripts/install-deps.sh --cross"
      COMMAND ${CMAKE_COMMAND} -E false)
    return()
  endif()
  include(ExternalProject)
  set(exclude ON)
  if(in_all)
    set(exclude OFF)
  endif()
  ExternalProject_Add(kovsfx-${arch}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/stub-${arch}
    CMAKE_ARGS -DKOV_STUB_ONLY=ON -DKOV_STUB_ARCH=${arch} -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_CXX_COMPILER=${KOV_${arch}_CXX} -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=${arch}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/kovsfx ${CMAKE_BINARY_DIR}/kovsfx-${arch}
      COMMAND $<TARGET_FILE:kovseal> ${CMAKE_BINARY_DIR}/kovsfx-${arch}
    DEPENDS kovseal
    EXCLUDE_FROM_ALL ${exclude})
  set(KOV_${arch}_STUB ${CMAKE_BINARY_DIR}/kovsfx-${arch} PARENT_SCOPE)
endfunction()
