// The path of -m over any text: PROJ itself parses, identifies and compares
// it (loaded as a run loads it). Whatever PROJ does with a text, the run
// gets an answer and goes on; an identification is well formed.
//
// PROJ reads the texts in worker processes forked from this one, so they
// inherit the fuzzer's handlers: a worker that PROJ's own assertion ends
// (the end the workers exist for) would write a crash file as if the fuzzer
// had crashed, naming the input of the moment the worker was forked, and
// its report would go to the worker's /dev/null. So each worker ends on an
// assertion as any process does, while a sanitizer's finding in a worker
// (a memory fault in PROJ or in the code that asks it) is reported on this
// process's standard error and marked in memory the fuzzer shares with its
// workers; the fuzzer then fails on the input that led to it.
#include "fuzz_support.h"

#include "meaning.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define FUZZ_SANITIZED 1
#endif
#endif
#ifdef FUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// Set by a worker a sanitizer ends; shared with every worker.
std::atomic<int> *worker_faulted = nullptr;

#ifdef FUZZ_SANITIZED
void mark_worker_fault()
{
    worker_faulted->store(1);
}
#endif

void in_worker()
{
    std::signal(SIGABRT, SIG_DFL);
#ifdef FUZZ_SANITIZED
    // The worker points its standard error at /dev/null right after this:
    // its reports go to a copy of the fuzzer's.
    static int report_fd = -1;
    report_fd = ::dup(STDERR_FILENO);
    if (report_fd >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(report_fd)));
    __sanitizer_set_death_callback(mark_worker_fault);
#endif
}

bool watch_workers()
{
    void *shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    require(shared != MAP_FAILED, "memory shared with the workers");
    worker_faulted = new (shared) std::atomic<int>(0);
    require(::pthread_atfork(nullptr, nullptr, in_worker) == 0, "a hook in each worker");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One session for every input, as one run asks about many texts.
    static meaning_session m;
    static const bool loaded = [] {
        require(!m.load_proj(), "PROJ can be had");
        return watch_workers();
    }();
    (void)loaded;
    std::string text(reinterpret_cast<const char *>(data), size);
    identification id = m.identify(text);
    require(!id.found || (!id.auth_name.empty() && !id.code.empty()), "an entry has a name and code");
    require(id.confidence >= 0 && id.confidence <= 100, "a confidence in per cent");
    require(m.identify(text).code == id.code, "the same answer twice");
    const std::string wgs84 = "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
                              "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
                              "UNIT[\"Degree\",0.0174532925199433]]";
    require(m.same_meaning(text, text), "a text means what it means");
    (void)m.same_meaning(wgs84, text);
    require(worker_faulted->load() == 0, "no worker ended by a sanitizer's finding");
    return 0;
}
