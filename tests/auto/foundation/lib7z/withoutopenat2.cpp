// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs a program as on a kernel without openat2: the call fails with ENOSYS, as it does on
// kernels before 5.6 and under some container filters.
// Usage: withoutopenat2 PROGRAM [ARGUMENT...]
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "no audit architecture known for this processor"
#endif

// Installs a system call filter, proves with a real call that it works, and then becomes the given
// program through execvp. The filter survives that step and also binds child processes. execvp
// returns only on failure; the helper's own errors end with status 2.
int main(int argc, char *argv[])
{
    if (argc < 2) {
        fprintf(stderr, "usage: withoutopenat2 PROGRAM [ARGUMENT...]\n");
        return 2;
    }

    // Jump operands count instructions to skip. A foreign architecture is allowed through, since
    // call numbers differ between architectures; on the native one, only openat2 gets ENOSYS.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    // Without this flag the kernel refuses filters from unprivileged processes.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("withoutopenat2: cannot install the filter");
        return 2;
    }

    struct open_how how;
    memset(&how, 0, sizeof how);
    // A valid request, so only the filter or a kernel lacking the call yields ENOSYS.
    how.flags = O_RDONLY | O_CLOEXEC;
    if (syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) >= 0 || errno != ENOSYS) {
        fprintf(stderr, "withoutopenat2: the filter does not take effect\n");
        return 2;
    }

    execvp(argv[1], argv + 1);
    perror("withoutopenat2: cannot run the program");
    return 2;
}
