#include "core/deadline.hpp"

#include <Python.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace vt {

using Clock = std::chrono::steady_clock;

// What the watch knows of one Deadline. The watched connections are kept as
// duplicates of their descriptors: a duplicate names the same connection
// however the client closes or reuses its own descriptor, so shutting it
// never reaches a file that took the number over.
struct Deadline::State {
    Clock::time_point end;
    std::vector<int> connections;  // guarded by the watch's mutex
    bool fired = false;            // guarded by the watch's mutex
    State *outer = nullptr;        // the thread's enclosing Deadline
};

namespace {

// The watch: the Deadlines of every thread and the thread that ends them.
// A child made by fork() has no such thread, and may have been made while
// the parent's held the mutex: it starts a watch of its own.
struct Watch {
    std::mutex mutex;
    std::condition_variable wakeup;
    std::unordered_set<Deadline::State *> states;
    bool running = false;
};

Watch *current_watch = new Watch();  // never freed: the watch thread may outlive every other user

thread_local Deadline::State *innermost = nullptr;

void shut(int fd) { ::shutdown(fd, SHUT_RDWR); }

// The watch's thread: shuts the connections of every Deadline whose time is
// up, then sleeps until the next one's end or a change of the set.
void watch_loop(Watch *w) {
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (Deadline::State *state : w->states) {
            if (state->fired) continue;
            if (state->end <= now) {
                state->fired = true;
                for (int fd : state->connections) shut(fd);
            } else if (state->end < next) {
                next = state->end;
            }
        }
        if (next == Clock::time_point::max())
            w->wakeup.wait(lock);
        else
            w->wakeup.wait_until(lock, next);
    }
}

void before_fork() { current_watch->mutex.lock(); }
void after_fork_in_parent() { current_watch->mutex.unlock(); }
void after_fork_in_child() { current_watch = new Watch(); }  // the parent's stays held and unused

// Starts the watch's thread when it is not running (with the mutex held).
void start_watch(Watch *w) {
    if (w->running) return;
    std::thread(watch_loop, w).detach();
    w->running = true;
}

// Adds a duplicate of `fd` to `state`, or shuts it at once when the time is
// already up.
void add_connection(Deadline::State *state, int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    std::lock_guard<std::mutex> lock(current_watch->mutex);
    if (state->fired || state->end <= Clock::now()) shut(copy);
    state->connections.push_back(copy);
}

bool any_passed() {
    const Clock::time_point now = Clock::now();
    for (Deadline::State *s = innermost; s; s = s->outer)
        if (s->end <= now) return true;
    return false;
}

// The descriptor of a socket object, or -1.
int descriptor_of(PyObject *socket) {
    PyObject *number = PyObject_CallMethod(socket, "fileno", nullptr);
    if (!number) {
        PyErr_Clear();
        return -1;
    }
    long fd = PyLong_AsLong(number);
    Py_DECREF(number);
    if (fd == -1 && PyErr_Occurred()) PyErr_Clear();
    return fd < 0 || fd > std::numeric_limits<int>::max() ? -1 : static_cast<int>(fd);
}

// Sees the sockets that a thread under a Deadline connects (the interpreter
// raises "socket.connect" with the socket before it connects), and refuses a
// look-up or a connection once the time is up. Threads under no Deadline
// pass at the cost of one thread-local read.
int audit_hook(const char *event, PyObject *args, void *) {
    if (!innermost) return 0;
    const bool connect = std::strcmp(event, "socket.connect") == 0;
    if (!connect && std::strcmp(event, "socket.getaddrinfo") != 0) return 0;
    if (any_passed()) {
        PyErr_SetString(PyExc_TimeoutError, "the time allowed for the exchange is up");
        return -1;
    }
    if (!connect || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) < 1) return 0;
    const int fd = descriptor_of(PyTuple_GET_ITEM(args, 0));
    if (fd < 0) return 0;
    for (Deadline::State *s = innermost; s; s = s->outer) add_connection(s, fd);
    return 0;
}

// The hook is added once per process, by the first Deadline (which holds the
// interpreter lock); it cannot be removed, and costs nothing outside one.
void install_hook_once() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    if (PySys_AddAuditHook(&audit_hook, nullptr) != 0) PyErr_Clear();
    ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
}

}  // namespace

Deadline::Deadline(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    install_hook_once();
    state_ = std::make_unique<State>();
    const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    state_->end = Clock::now() + span;
    state_->outer = innermost;
    innermost = state_.get();
    Watch *w = current_watch;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        start_watch(w);
        w->states.insert(state_.get());
    }
    w->wakeup.notify_all();
}

Deadline::~Deadline() {
    if (!state_) return;
    if (innermost == state_.get()) innermost = state_->outer;
    std::vector<int> connections;
    {
        std::lock_guard<std::mutex> lock(current_watch->mutex);
        current_watch->states.erase(state_.get());
        connections.swap(state_->connections);
    }
    for (int fd : connections) ::close(fd);
}

bool Deadline::passed() const { return state_ && state_->end <= Clock::now(); }

double Deadline::remaining() const {
    if (!state_) return std::numeric_limits<double>::infinity();
    const double left = std::chrono::duration<double>(state_->end - Clock::now()).count();
    return left > 0 ? left : 0.0;
}

void Deadline::watch(nb::handle socket) {
    if (!state_ || !socket.is_valid() || socket.is_none()) return;
    const int fd = descriptor_of(socket.ptr());
    if (fd >= 0) add_connection(state_.get(), fd);
}

}  // namespace vt
