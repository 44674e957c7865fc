#pragma once

// asio is compiled into the plug-in under a namespace of its own, VeltrixAsio,
// so that another module in the same host process carrying its own copy of
// asio cannot clash with this one. Code writes asio:: as usual. Include this
// header instead of <asio.hpp>, and only from source files and private
// headers: the rename must not leak into code that includes asio itself.

#if defined(ASIO_VERSION) && ! defined(asio)
 #error "asio was included before platform/http/VeltrixAsio.h"
#endif

#ifndef asio
 #define asio VeltrixAsio
#endif

#include <asio.hpp>
