/*
 * Swaps descriptor 2 for a file and back again, using a saved duplicate whose value of -1 marks it
 * as restored.
 */
#include "support/stderr_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tovalin::testing {

StderrToFile::StderrToFile(const std::filesystem::path& path) {
    // Flushed at each swap so that buffered text lands where it was meant to go.
    std::fflush(stderr);
    m_saved = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrToFile::~StderrToFile() {
    restore();
}

void StderrToFile::restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
}

}  // namespace tovalin::testing
