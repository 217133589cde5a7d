// Win32 body of the threads and the monitor: CreateThread, a slim
// reader/writer lock and a condition variable, all of KERNEL32.
#include <bit>
#include <cstdint>

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace hc {

struct Monitor {
    SRWLOCK Lock = SRWLOCK_INIT;
    CONDITION_VARIABLE Condition = CONDITION_VARIABLE_INIT;
};

namespace {

// What a new thread runs, handed over to it whole.
struct Start {
    std::function<void()> Body;
};

DWORD WINAPI run_thread(LPVOID start) {
    std::unique_ptr<Start> owned(static_cast<Start*>(start));
    owned->Body();
    return 0;
}

}  // namespace

int usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return std::popcount(static_cast<std::uintptr_t>(process));
}

bool start_thread(Thread& thread, std::function<void()> body, std::size_t stack_bytes) {
    auto* start = new Start{std::move(body)};
    const DWORD flags = stack_bytes > 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    HANDLE handle = CreateThread(nullptr, stack_bytes, run_thread, start, flags, nullptr);
    if (handle == nullptr) {
        delete start;
        return false;
    }
    thread.Handle = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

void join_thread(Thread& thread) {
    HANDLE handle = reinterpret_cast<HANDLE>(thread.Handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    thread.Handle = 0;
}

void MonitorDeleter::operator()(Monitor* monitor) const { delete monitor; }

MonitorPtr make_monitor() { return MonitorPtr(new Monitor); }

void enter(Monitor& monitor) { AcquireSRWLockExclusive(&monitor.Lock); }

void leave(Monitor& monitor) { ReleaseSRWLockExclusive(&monitor.Lock); }

void wait_in(Monitor& monitor) { SleepConditionVariableSRW(&monitor.Condition, &monitor.Lock, INFINITE, 0); }

void wake_all(Monitor& monitor) { WakeAllConditionVariable(&monitor.Condition); }

}  // namespace hc
