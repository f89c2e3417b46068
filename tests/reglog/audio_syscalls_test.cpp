// The audio thread makes no file system call for the register log. The audio thread of this test
// installs a seccomp filter of its own (it binds that thread alone) that traps every file call
// (open, write, close, seek, sync, stat and the like) into a SIGSYS handler that counts it, then
// plays a host's blocks with the log running: records on every tick, markers, controller 15's
// next files and controller 21's stop. A separate program: the handler is process-wide.
#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include "tests/fake_host.h"
#include "tests/reglog/log_script.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define VELNOR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELNOR_TSAN 1
#endif
#endif

using namespace reglog_test;

namespace {

std::atomic<int> trapped{0};
std::atomic<long> firstTrapped{-1};

extern "C" void onTrappedCall(int, siginfo_t* info, void* context)
{
    trapped.fetch_add(1);
    long none = -1;
    firstTrapped.compare_exchange_strong(none, info->si_syscall);
    // The call was not made; it fails as if the kernel had no such call.
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

const long kFileCalls[] = {
    SYS_open,      SYS_openat,   SYS_creat,    SYS_close,      SYS_read,      SYS_write,
    SYS_writev,    SYS_pwrite64, SYS_pwritev,  SYS_lseek,      SYS_fsync,     SYS_fdatasync,
    SYS_fstat,     SYS_stat,     SYS_lstat,    SYS_newfstatat, SYS_ftruncate, SYS_rename,
    SYS_renameat,  SYS_unlink,   SYS_unlinkat, SYS_mkdir,      SYS_mkdirat,   SYS_fcntl,
#ifdef SYS_openat2
    SYS_openat2,
#endif
#ifdef SYS_statx
    SYS_statx,
#endif
#ifdef SYS_renameat2
    SYS_renameat2,
#endif
#ifdef SYS_pwritev2
    SYS_pwritev2,
#endif
};

// Binds the calling thread (and threads it starts) only. False where seccomp is not available.
bool trapFileCallsOnThisThread()
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const size_t n = sizeof kFileCalls / sizeof kFileCalls[0];
    for (size_t i = 0; i < n; ++i)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(kFileCalls[i]),
                                   static_cast<uint8_t>(n - i), 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
}

TEST(LogAudioThread, MakesNoFileCalls)
{
#if defined(VELNOR_TSAN)
    GTEST_SKIP() << "ThreadSanitizer defers signals; the dev and asan builds run this test";
#endif
    struct sigaction action {};
    action.sa_sigaction = onTrappedCall;
    action.sa_flags = SA_SIGINFO;
    ASSERT_EQ(::sigaction(SIGSYS, &action, nullptr), 0);

    TempDir dir("syscalls");
    EffectFixture fixture;
    fixture.host.sampleRate.store(3840); // one tick per 64-frame block
    VELNOR& fx = fixture.fx();
    setLogFile(fx, dir.file("song.s"), kLogTypeAssembler);
    fx.acMode.store(1);
    ASSERT_TRUE(fx.startLog());

    bool filtered = false;
    std::thread audio([&] {
        filtered = trapFileCallsOnThisThread();
        if (!filtered) return;
        renderBlock(fx, {{0xB0, 20, 127}}); // capture on
        for (int block = 0; block < 1200; ++block) {
            // A new key every block: every tick ends a run, so every tick hands over a record.
            const int key = 40 + block % 30;
            const int log = block % 300 == 299 ? 15 : 22; // next file now and then, else a marker
            renderBlock(fx, {{0x90, key, 100}, {0xB0, log, 1}});
        }
        renderBlock(fx, {{0xB0, 21, 0}}); // the audio thread stops the log
    });
    audio.join();
    if (!filtered) {
        fx.stopLog();
        GTEST_SKIP() << "seccomp filters are not available here";
    }
    fx.stopLog();

    EXPECT_EQ(trapped.load(), 0) << "first file call on the audio thread: system call number "
                                 << firstTrapped.load();
    EXPECT_EQ(fx.logging.load(), 0);
    // The log was written, by another thread: four files of 300 records and markers each.
    for (const char* name : {"song.s", "song_1.s", "song_2.s", "song_3.s"}) {
        SCOPED_TRACE(name);
        const std::string text = readFile(dir.file(name));
        EXPECT_GT(text.size(), 300u * 20u);
        const std::string end = "\t.byte $00\r\n";
        EXPECT_TRUE(text.size() > end.size() &&
                    text.compare(text.size() - end.size(), end.size(), end) == 0);
    }
}

} // namespace
