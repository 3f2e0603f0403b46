#pragma once
// For the helpers that interpose openat(): the call handed on to the C library's own, with the
// mode argument it carries only for O_CREAT and O_TMPFILE.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>

inline int pass_openat(int dirfd, const char* path, int flags, va_list args) {
    using OpenAt = int (*)(int, const char*, int, ...);
    static auto real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(args, mode_t);
    return real(dirfd, path, flags, mode);
}
