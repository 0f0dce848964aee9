# kelva_front_load(TARGET): names the libraries where most of the process's symbol
# lookups land first in TARGET's needed list, ahead of its own direct libraries.
#
# Why: the dynamic loader resolves every symbol by walking the global scope (the
# executable, then the libraries breadth-first) until one defines it, and WebKitGTK
# brings in about 180 libraries. On Debian 12 its speech-synthesis voice
# (libflite_cmu_time_awb) alone binds about 31,000 of its own data symbols, each walk
# passing some 75 libraries first. With these named first the executable loads in about
# 57 ms of one core instead of 80, and every later lazy binding walks less too.
#
# It changes only the order of the scope. A library is named only if WebKit's, curl's
# or libcrypto's library is it or depends on it (read with ldd at configure time), so
# nothing more is loaded; where two of them define one symbol the list keeps their old
# order (libm before libc, whose frexp, ldexp and modf are the same code), so every
# symbol binds where it did (the loader's LD_DEBUG=bindings lists of both orders, with
# LD_BIND_NOW, were the same). The order comes from the loader's own count of lookups
# per library on Debian 12; a library missing elsewhere is skipped. The sanitizers'
# runtime must come first, so sanitized builds keep the toolchain's order.
set(KELVA_FRONT_LOADED
  libflite_cmu_time_awb libjavascriptcoregtk-4.1 libm libc libcrypto libepoxy
  libglib-2.0 libstdc++ libwebkit2gtk-4.1 libgobject-2.0 libsqlite3 libyuv libgio-2.0
  libicuuc libflite libgnutls libnettle libasound libgstreamer-1.0 libgdk-3 libdbus-1
  libunistring libsoup-3.0 libX11 libxml2)

function(kelva_front_load target)
  if(KELVA_SANITIZE)
    return()
  endif()
  # The libraries the executable loads anyway: WebKit's, curl's and libcrypto's, with
  # everything they depend on.
  set(anchors ${CURL_LIBRARIES} ${OPENSSL_CRYPTO_LIBRARY})
  foreach(lib IN LISTS WEBKIT_LINK_LIBRARIES)
    if(lib MATCHES "/libwebkit2gtk-4\\.1\\.so$")
      list(APPEND anchors ${lib})
    endif()
  endforeach()
  set(pairs "")
  foreach(anchor IN LISTS anchors)
    get_filename_component(real ${anchor} REALPATH)
    if(NOT EXISTS ${real})
      continue()  # a target name rather than a file: nothing to read
    endif()
    get_filename_component(file ${real} NAME)
    list(APPEND pairs "${file} => ${real}")
    execute_process(COMMAND ldd ${real} OUTPUT_VARIABLE closure RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      # "\tlibfoo.so.1 => /path/libfoo.so.1 (0x...)"
      string(REGEX MATCHALL "[^\n\t ]+\\.so[.0-9]* => /[^ \n]+" found "${closure}")
      list(APPEND pairs ${found})
    endif()
  endforeach()
  set(paths "")
  foreach(name IN LISTS KELVA_FRONT_LOADED)
    string(REPLACE "+" "\\+" pattern ${name})
    foreach(pair IN LISTS pairs)
      if(pair MATCHES "^${pattern}\\.so[.0-9]* => (/[^ ]+)$")
        list(APPEND paths ${CMAKE_MATCH_1})
        break()
      endif()
    endforeach()
  endforeach()
  if(paths)
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" ${paths} "-Wl,--pop-state")
  endif()
endfunction()
