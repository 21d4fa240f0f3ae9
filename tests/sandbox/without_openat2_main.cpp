// The game folder's tests again, in a process where the system refuses openat2 as some container
// sandboxes do (a seccomp filter that answers EPERM) and as kernels before 5.6 do (ENOSYS): the
// folder must then resolve names itself, with the same results.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

bool RefuseOpenat2() {
  sock_filter rules[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{};
  program.len = static_cast<unsigned short>(sizeof rules / sizeof rules[0]);
  program.filter = rules;
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!RefuseOpenat2()) {
    std::fprintf(stderr, "no seccomp filter could be set: %s\n", std::strerror(errno));
    return 1;
  }
  if (::syscall(SYS_openat2, -100, ".", nullptr, 0) != -1 || errno != EPERM) {
    std::fprintf(stderr, "the filter does not refuse openat2\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
