// Linked into the programs of the thread-sanitiser build only. Qt is not
// built with the sanitiser: its thread pool and its posted events hand work
// to another thread under locks the sanitiser cannot see (futexes), so what
// the sending thread wrote into a task or a queued call looks raced when the
// receiving thread reads or frees it. These definitions take the place of
// Qt's own for calls from the project's code (the program's symbols come
// before the library's) and tell the sanitiser about each hand-over: a
// release when the task leaves the sending thread, an acquire before it runs
// or is dropped on the receiving thread. They then call Qt's own definition.
//
// The file also stands in for clone(): QProcess starts its children with a
// vfork-like clone that shares the parent's memory, and the sanitiser's
// runtime then undoes its bookkeeping for the child on the parent's own
// thread state. From then on it looks away from every lock, thread start and
// join of the thread that started the child, while still recording its reads
// and writes: every hand-over that thread makes afterwards reports as a race.
#include <QMetaObject>
#include <QThreadPool>

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <utility>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace {

template <class Fn> Fn nextDefinition(const char* symbol) {
    void* found = dlsym(RTLD_NEXT, symbol);
    if (found == nullptr) {
        std::abort(); // a library without this function: the shim no longer fits
    }
    return reinterpret_cast<Fn>(found);
}

// Wraps a queued call: the wrapper is released once the call is built and
// once it has run, and acquired wherever the call runs or is destroyed.
class HandedOverSlot : public QtPrivate::QSlotObjectBase {
public:
    explicit HandedOverSlot(QtPrivate::QSlotObjectBase* inner)
        : QSlotObjectBase(&impl)
        , inner_(inner) {
        __tsan_release(this);
    }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret) {
        auto* wrapper = static_cast<HandedOverSlot*>(self);
        __tsan_acquire(wrapper);
        switch (which) {
        case Destroy:
            wrapper->inner_->destroyIfLastRef();
            delete wrapper;
            break;
        case Call:
            wrapper->inner_->call(receiver, args);
            // The call's last reference may be dropped on the sending thread,
            // and a blocking call's result goes back to the caller.
            __tsan_release(wrapper);
            if (args != nullptr && args[0] != nullptr) {
                __tsan_release(args[0]);
            }
            break;
        case Compare:
            *ret = wrapper->inner_->compare(args);
            break;
        default:
            break;
        }
    }

    ~HandedOverSlot() = default;

    QtPrivate::QSlotObjectBase* inner_;
};

// Wraps a pool task the same way. The wrapper is its own token: it is
// released as the last step of building it (a std::function keeps it on the
// heap, so Qt moving the function around leaves it where it is; a copy
// releases itself), and acquired before anything of it is read on the
// receiving thread. A token held in a member would itself be read before the
// acquire, from memory the sending thread wrote.
struct HandedOverTask {
    std::function<void()> task;

    explicit HandedOverTask(std::function<void()> run)
        : task(std::move(run)) {
        __tsan_release(this);
    }
    HandedOverTask(const HandedOverTask& other)
        : task(other.task) {
        __tsan_release(this);
    }
    HandedOverTask(HandedOverTask&& other) noexcept
        : task(std::move(other.task)) {
        __tsan_release(this);
    }
    HandedOverTask& operator=(const HandedOverTask&) = delete;
    HandedOverTask& operator=(HandedOverTask&&) = delete;
    ~HandedOverTask() { __tsan_acquire(this); }

    void operator()() const {
        __tsan_acquire(const_cast<HandedOverTask*>(this));
        task();
    }
};

std::function<void()> handedOver(std::function<void()> task) {
    return std::function<void()>(HandedOverTask(std::move(task)));
}

} // namespace

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret) {
    using Fn = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const Fn qt = nextDefinition<Fn>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    const bool invoked = qt(object, new HandedOverSlot(slot), type, ret);
    if (ret != nullptr) {
        __tsan_acquire(ret);
    }
    return invoked;
}

void QThreadPool::start(std::function<void()> functionToRun, int priority) {
    using Fn = void (*)(QThreadPool*, std::function<void()>, int);
    static const Fn qt = nextDefinition<Fn>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    qt(this, handedOver(std::move(functionToRun)), priority);
}

bool QThreadPool::tryStart(std::function<void()> functionToRun) {
    using Fn = bool (*)(QThreadPool*, std::function<void()>);
    static const Fn qt = nextDefinition<Fn>("_ZN11QThreadPool8tryStartESt8functionIFvvEE");
    return qt(this, handedOver(std::move(functionToRun)));
}

// A child that shares the parent's memory and holds the parent until it
// execs becomes a plain forked child: it gets a copy of the memory, the
// sanitiser's state included, which is what the sanitiser itself does for
// vfork(). QProcess reports a failed exec through a pipe, so it behaves the
// same either way.
extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) noexcept {
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Fn = int (*)(int (*)(void*), void*, int, void*, pid_t*, void*, pid_t*);
    static const Fn next = nextDefinition<Fn>("clone");
    if ((flags & CLONE_VFORK) != 0 && (flags & CLONE_THREAD) == 0) {
        flags &= ~(CLONE_VM | CLONE_VFORK);
    }
    return next(function, stack, flags, argument, parentTid, tls, childTid);
}
