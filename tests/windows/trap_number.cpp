// Preloaded into Wine's 32-bit processes when they run under qemu-user.
//
// qemu-user delivers a guest's fault signals with trap number -1 in the
// signal frame, where the kernel puts the processor's exception number.
// Wine's i386 fault handler decides by that number alone: with -1 every
// page fault, a guard page's included, is an "unexpected trap" and an
// illegal instruction (c000001d) instead of an access violation (c0000005).
// This library stands between Wine and its handlers: it hands on each fault
// handler that Wine installs, wrapped so that the trap number the kernel
// would have written is filled in from the signal and its code before
// Wine's handler reads the frame.
//
// Built for i386 without the C library's headers or start files (the tests
// build it with the host compiler, -m32 -nostdlib); dlsym comes from the C
// library of the process it is loaded into.

extern "C" {

void* dlsym(void* handle, const char* name);

// The C library's struct sigaction and the start of its signal frame, as
// laid out on i386.
struct SignalAction {
    void (*handler)(int, void*, void*);
    unsigned long mask[32];
    int flags;
    void (*restorer)();
};

struct SignalInformation {
    int signalNumber;
    int errorNumber;
    int code;
};

typedef int (*SigactionFunction)(int, const SignalAction*, SignalAction*);
typedef void (*Handler)(int, SignalInformation*, void*);

}  // extern "C"

namespace {

constexpr int SigIll = 4;
constexpr int SigTrap = 5;
constexpr int SigBus = 7;
constexpr int SigFpe = 8;
constexpr int SigSegv = 11;
constexpr int SaSiginfo = 4;
constexpr int SiKernel = 0x80;

// ucontext_t: flags, link, the signal stack (3 words), then the registers;
// the trap number is register 12.
constexpr int TrapNumberOffset = 5 * 4 + 12 * 4;

// The processor's exception numbers, as Wine names them.
constexpr int TrapDivide = 0;
constexpr int TrapTrace = 1;
constexpr int TrapBreakpoint = 3;
constexpr int TrapOverflow = 4;
constexpr int TrapInvalidOpcode = 6;
constexpr int TrapProtection = 13;
constexpr int TrapPageFault = 14;
constexpr int TrapFloatingPoint = 16;
constexpr int TrapAlignment = 17;

Handler wineHandlers[32];

bool IsFaultSignal(int signal) {
    return signal == SigIll || signal == SigTrap || signal == SigBus || signal == SigFpe || signal == SigSegv;
}

// The exception number the kernel reports with this signal and code.
int TrapNumber(int signal, int code) {
    switch (signal) {
        case SigSegv: return code == SiKernel ? TrapProtection : TrapPageFault;
        case SigBus: return code == 1 /* BUS_ADRALN */ ? TrapAlignment : TrapPageFault;
        case SigIll: return code == 5 /* ILL_PRVOPC */ ? TrapProtection : TrapInvalidOpcode;
        case SigFpe:
            if (code == 1 /* FPE_INTDIV */) return TrapDivide;
            return code == 2 /* FPE_INTOVF */ ? TrapOverflow : TrapFloatingPoint;
        case SigTrap: return code == 2 /* TRAP_TRACE */ ? TrapTrace : TrapBreakpoint;
        default: return -1;
    }
}

void FillTrapNumber(int signal, SignalInformation* information, void* context) {
    int* trapNumber = reinterpret_cast<int*>(static_cast<char*>(context) + TrapNumberOffset);
    if (*trapNumber == -1) *trapNumber = TrapNumber(signal, information->code);
    wineHandlers[signal](signal, information, context);
}

SigactionFunction RealSigaction() {
    static SigactionFunction real;
    if (real == nullptr) real = reinterpret_cast<SigactionFunction>(dlsym(reinterpret_cast<void*>(-1L), "sigaction"));
    return real;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sigaction(int signal, const SignalAction* action,
                                                                 SignalAction* previous) {
    SigactionFunction real = RealSigaction();
    const Handler wrapper = &FillTrapNumber;
    Handler wrapped = nullptr;
    if (IsFaultSignal(signal)) wrapped = wineHandlers[signal];
    SignalAction replacement;
    if (action != nullptr && IsFaultSignal(signal) && (action->flags & SaSiginfo) != 0 &&
        reinterpret_cast<unsigned long>(action->handler) > 1 /* SIG_DFL, SIG_IGN */) {
        replacement = *action;
        wineHandlers[signal] = reinterpret_cast<Handler>(action->handler);
        replacement.handler = reinterpret_cast<void (*)(int, void*, void*)>(wrapper);
        action = &replacement;
    }
    int result = real(signal, action, previous);
    // The caller sees its own handler, never the wrapper.
    if (result == 0 && previous != nullptr && reinterpret_cast<Handler>(previous->handler) == wrapper) {
        previous->handler = reinterpret_cast<void (*)(int, void*, void*)>(wrapped);
    }
    return result;
}
