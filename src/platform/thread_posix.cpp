// POSIX body of the threads and the monitor: pthreads.
#include <pthread.h>
#include <sched.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/platform.h"
#include "platform/posix_files.h"

namespace hc {

struct Monitor {
    pthread_mutex_t Mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t Condition = PTHREAD_COND_INITIALIZER;
};

namespace {

// What a new thread runs, handed over to it whole.
struct Start {
    std::function<void()> Body;
};

void* run_thread(void* start) {
    std::unique_ptr<Start> owned(static_cast<Start*>(start));
    owned->Body();
    return nullptr;
}

}  // namespace

// Linux knows the cores this process may run on (its affinity, which a
// container or taskset narrows); elsewhere the cores online are the best
// guess.
int usable_cores() {
#if HACKCOMP_LINUX
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
#else
    long count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    return count > 0 ? static_cast<int>(count) : 1;
}

// Attributes asking for a stack of stack_bytes; false leaves the default.
bool sized_stack(pthread_attr_t& attributes, std::size_t stack_bytes) {
    if (stack_bytes == 0 || pthread_attr_init(&attributes) != 0) return false;
    if (pthread_attr_setstacksize(&attributes, std::max(stack_bytes, static_cast<std::size_t>(PTHREAD_STACK_MIN))) == 0) return true;
    pthread_attr_destroy(&attributes);
    return false;
}

bool start_thread(Thread& thread, std::function<void()> body, std::size_t stack_bytes) {
    auto* start = new Start{std::move(body)};
    pthread_attr_t attributes;
    const bool sized = sized_stack(attributes, stack_bytes);
    pthread_t handle;
    const int failed = pthread_create(&handle, sized ? &attributes : nullptr, run_thread, start);
    if (sized) pthread_attr_destroy(&attributes);
    if (failed != 0) {
        delete start;
        return false;
    }
    thread.Handle = static_cast<std::intptr_t>(handle);
    return true;
}

void join_thread(Thread& thread) {
    pthread_join(static_cast<pthread_t>(thread.Handle), nullptr);
    thread.Handle = 0;
}

void MonitorDeleter::operator()(Monitor* monitor) const {
    pthread_cond_destroy(&monitor->Condition);
    pthread_mutex_destroy(&monitor->Mutex);
    delete monitor;
}

MonitorPtr make_monitor() { return MonitorPtr(new Monitor); }

void enter(Monitor& monitor) { pthread_mutex_lock(&monitor.Mutex); }

void leave(Monitor& monitor) { pthread_mutex_unlock(&monitor.Mutex); }

void wait_in(Monitor& monitor) { pthread_cond_wait(&monitor.Condition, &monitor.Mutex); }

void wake_all(Monitor& monitor) { pthread_cond_broadcast(&monitor.Condition); }

}  // namespace hc
