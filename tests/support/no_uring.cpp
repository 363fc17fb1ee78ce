// Runs a program as it runs where the kernel refuses io_uring (an older
// kernel, a container's seccomp profile): a seccomp filter makes
// io_uring_setup fail with the errno given, then the program is executed.
// With --enter only io_uring_enter is refused: the ring is set up, and every
// submission or wait then fails, as under profiles that allow the one call
// and not the other.
//   no_uring [--enter] ERRNO PROGRAM [ARG...]
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
static constexpr unsigned native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
static constexpr unsigned native_arch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

// The errors a refusing profile may give, by name.
static const struct {
    const char *name;
    unsigned value;
} errors[] = {{"ENOSYS", ENOSYS}, {"EPERM", EPERM},   {"EACCES", EACCES}, {"EINVAL", EINVAL},
              {"ENOMEM", ENOMEM}, {"EFAULT", EFAULT}, {"EBADF", EBADF},   {"EAGAIN", EAGAIN},
              {"EBUSY", EBUSY},   {"EINTR", EINTR}};

int main(int argc, char **argv)
{
    unsigned call = __NR_io_uring_setup;
    if (argc > 1 && std::strcmp(argv[1], "--enter") == 0) {
        call = __NR_io_uring_enter;
        argv++;
        argc--;
    }
    unsigned error = 0;
    for (const auto &e : errors)
        if (argc > 1 && std::strcmp(argv[1], e.name) == 0)
            error = e.value;
    if (argc < 3 || error == 0) {
        std::fprintf(stderr, "usage: no_uring [--enter] ERRNO PROGRAM [ARG...]\n");
        return 2;
    }
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("no_uring: seccomp");
        return 2;
    }
    execv(argv[2], argv + 2);
    std::perror("no_uring: execv");
    return 127;
}
