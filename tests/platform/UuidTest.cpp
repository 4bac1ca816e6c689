/*
 * Checks the UUIDs that UuidCreate makes and the text that UuidToString writes for them.
 * FormatFault checks the shape of that text and is shared by the tests that create UUIDs. The test
 * without kernel random bytes runs in a forked child, so its seccomp filter, which stays for the
 * rest of the process, never reaches the test runner. The child reports its result only through
 * its exit code.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <set>
#include <string>

namespace {

// What is wrong with sText as a lower-case version-4 UUID; empty when nothing.
std::string FormatFault(const std::wstring& sText) {
  // 36 is 32 hex digits for the sixteen bytes plus four dashes.
  if (sText.size() != 36) return "length " + std::to_string(sText.size());
  for (std::size_t n = 0; n < sText.size(); ++n) {
    const wchar_t c = sText[n];
    // Dashes at 8, 13, 18 and 23 give groups of 8, 4, 4, 4 and 12 digits.
    if (n == 8 || n == 13 || n == 18 || n == 23) {
      if (c != L'-') return "no dash at " + std::to_string(n);
    } else if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
      return "not a lower-case hex digit at " + std::to_string(n);
    }
  }
  // Index 14 is the first digit of the third group, which holds the version, and index 19 is the
  // first digit of the fourth group, whose top bits 10 allow only 8, 9, a or b.
  if (sText[14] != L'4') return "version nibble";
  if (std::wstring(L"89ab").find(sText[19]) == std::wstring::npos) return "variant bits";
  return std::string();
}

TEST(UuidTest, EachCallGivesANewVersionFourUuid) {
  std::set<std::wstring> seen;
  for (int n = 0; n < 64; ++n) {
    platform::Uuid uuid;
    ASSERT_EQ(platform::UuidCreate(uuid), platform::kRpcSuccess);
    const std::wstring sText = platform::UuidToString(uuid);
    EXPECT_EQ(FormatFault(sText), "") << std::string(sText.begin(), sText.end());
    // set::insert returns false in .second when the text was already seen, so any repeat among the
    // 64 fails here.
    EXPECT_TRUE(seen.insert(sText).second) << "repeated";
  }
}

TEST(UuidTest, TextIsTheBytesInOrder) {
  struct Case {
    unsigned char bytes[16];
    const wchar_t* pText;
  };
  // The third case shows no byte swapping in the first groups: bytes 01 23 45 67 print as
  // "01234567", in the order they are stored.
  const Case cases[] = {
      {{0}, L"00000000-0000-0000-0000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       L"ffffffff-ffff-ffff-ffff-ffffffffffff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xf0, 0x0f, 0x10, 0x32, 0x54, 0x76, 0x98, 0xba},
       L"01234567-89ab-cdef-f00f-1032547698ba"},
  };
  for (const Case& c : cases) {
    platform::Uuid uuid;
    std::copy(std::begin(c.bytes), std::end(c.bytes), uuid.bytes);
    EXPECT_EQ(platform::UuidToString(uuid), c.pText);
  }
}

// A kernel without getrandom, played by a filter that fails the call: the
// UUIDs are still well formed and distinct, and say they are local only.
TEST(UuidTest, WithoutKernelRandomBytesUuidsAreLocalButDistinct) {
#if defined(__x86_64__)
  // Forked so the filter, which cannot be removed once installed, binds only the child.
  const pid_t nChild = fork();
  ASSERT_GE(nChild, 0);
  if (nChild == 0) {
    // The filter kills the process on any architecture other than x86-64, makes getrandom fail
    // with ENOSYS and allows every other system call.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a filter; exit
    // code 10 covers either failure.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
      _exit(10);
    }
    platform::Uuid first, second;
    if (platform::UuidCreate(first) != platform::kRpcUuidLocalOnly ||
        platform::UuidCreate(second) != platform::kRpcUuidLocalOnly) {
      _exit(11);
    }
    const std::wstring sFirst = platform::UuidToString(first);
    const std::wstring sSecond = platform::UuidToString(second);
    if (!FormatFault(sFirst).empty() || !FormatFault(sSecond).empty()) _exit(12);
    // Both texts are well formed at this point, so the only failure left is the same UUID twice.
    _exit(sFirst == sSecond ? 13 : 0);
  }
  int nStatus = 0;
  ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
  // A child killed by a signal, for example by the filter's kill rule, has no exit status and
  // fails here.
  ASSERT_TRUE(WIFEXITED(nStatus)) << "status " << nStatus;
  // 10: no filter; 11: wrong status; 12: bad format; 13: the same UUID twice.
  EXPECT_EQ(WEXITSTATUS(nStatus), 0);
#else
  GTEST_SKIP() << "the filter is written for x86-64";
#endif
}

}  // namespace
