// A child process that runs code on files anyone may have written (PROJ's
// workers, the loads' GDAL): its output is not the run's, and a fault in
// it leaves no core file. A fault's own words come back as its parent's
// report of how it ended.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

/// Points standard input, output and error at /dev/null and forbids a core
/// file; called first thing in the child.
inline void quiet_child()
{
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0)
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::dup2(null, fd);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}
