// The game folder's tests again, in a process where the system offers less, as some container
// sandboxes and file systems do: openat2 is refused (EPERM, as a seccomp filter answers; kernels
// before 5.6 say ENOSYS), and so are unnamed temporary files (EOPNOTSUPP). The folder must then
// resolve names itself and save through named temporary files, with the same results.
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kUnnamedFlag = O_TMPFILE & ~O_DIRECTORY;
// The low half of openat's third argument, the flags (little-endian).
constexpr unsigned kOpenatFlags = offsetof(seccomp_data, args) + 2 * sizeof(__u64);

bool RestrictTheSystem() {
  sock_filter rules[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kOpenatFlags),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kUnnamedFlag),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUnnamedFlag, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{};
  program.len = static_cast<unsigned short>(sizeof rules / sizeof rules[0]);
  program.filter = rules;
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool Refused(long result, int error) {
  return result == -1 && errno == error;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!RestrictTheSystem()) {
    std::fprintf(stderr, "no seccomp filter could be set: %s\n", std::strerror(errno));
    return 1;
  }
  if (!Refused(::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0), EPERM) ||
      !Refused(::openat(AT_FDCWD, ".", O_TMPFILE | O_WRONLY, 0600), EOPNOTSUPP)) {
    std::fprintf(stderr, "the filter does not restrict what it should\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
