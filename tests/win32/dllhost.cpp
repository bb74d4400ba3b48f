// A 32-bit Windows host, run under wine: loads each DLL by file name,
// resolves its routine by both export names and both ordinals, and runs the
// shared tables and the random comparison through a stdcall thunk that
// checks the stack after every call and the floating-point control state.
//
//   dllhost            all checks; exit status 0 when all pass
//   dllhost report     only the out-of-range calls of transamp, whose lines
//                      on standard error the test script compares
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers.h"
#include "spinpair.h"

extern "C" int spinpair_call_stdcall(void *fn, const void *args, unsigned nbytes, unsigned misalign);

namespace {

std::string g_failures;
unsigned g_calls = 0;

void fail(const std::string &what) {
    if (g_failures.size() < 20000) g_failures += what + "\n";
}

uint16_t x87_control() {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
uint32_t mxcsr_control() {  // control and mask bits, not the sticky flags
    uint32_t m;
    __asm__ volatile("stmxcsr %0" : "=m"(m));
    return m & ~0x3fu;
}

// Calls fn with nbytes of packed stdcall arguments and checks the stack
// and the floating-point control state around the call.
void checked_call(const char *name, void *fn, const void *args, unsigned nbytes) {
    const uint16_t cw = x87_control();
    const uint32_t mx = mxcsr_control();
    const unsigned misalign = 4 * (g_calls++ % 4);
    const int delta = spinpair_call_stdcall(fn, args, nbytes, misalign);
    if (delta != 0)
        fail(std::string(name) + ": stack pointer off by " + std::to_string(delta) + " bytes after the call");
    if (x87_control() != cw) fail(std::string(name) + ": x87 control word changed");
    if (mxcsr_control() != mx) fail(std::string(name) + ": MXCSR control bits changed");
}

uint32_t word(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

struct Routine {
    const char *plain, *decorated;
    void *entry;
};

// Loads the DLL that sits beside this program and resolves its routine
// four ways, which must all give the same address.
Routine resolve(const char *dll, const char *plain, const char *decorated) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    path[n] = '\0';
    std::strncat(path, dll, MAX_PATH - n - 1);
    HMODULE h = LoadLibraryA(path);
    if (!h) {
        fail(std::string("cannot load ") + path);
        return {plain, decorated, nullptr};
    }
    void *by_plain = reinterpret_cast<void *>(GetProcAddress(h, plain));
    void *by_decorated = reinterpret_cast<void *>(GetProcAddress(h, decorated));
    void *by_ordinal1 = reinterpret_cast<void *>(GetProcAddress(h, MAKEINTRESOURCEA(1)));
    void *by_ordinal2 = reinterpret_cast<void *>(GetProcAddress(h, MAKEINTRESOURCEA(2)));
    void *by_ordinal3 = reinterpret_cast<void *>(GetProcAddress(h, MAKEINTRESOURCEA(3)));
    if (!by_plain) fail(std::string(dll) + ": no export named " + plain);
    if (!by_decorated) fail(std::string(dll) + ": no export named " + decorated);
    if (!by_ordinal1 || !by_ordinal2) fail(std::string(dll) + ": ordinal 1 or 2 missing");
    if (by_ordinal3) fail(std::string(dll) + ": exports an ordinal 3");
    if (by_plain != by_decorated || by_plain != by_ordinal1 || by_plain != by_ordinal2)
        fail(std::string(dll) + ": the two names and two ordinals lead to different entries");
    std::printf("%s: %s = %s = @1 = @2 at %p\n", dll, plain, decorated, by_plain);
    return {plain, decorated, by_plain};
}

template <class Check, class Row>
void run_row(const char *routine, const Row &row, Check &&check) {
    const std::string log = check();
    if (!log.empty()) fail(std::string(routine) + " case " + row.name + ":\n" + log);
}

}  // namespace

int main(int argc, char **argv) {
    const Routine ta = resolve("Transamp.dll", "transamp", "_transamp@32");
    const Routine cm = resolve("Couplemat.dll", "couplemat", "_couplemat@28");
    const Routine fm = resolve("Fieldmat.dll", "fieldmat", "_fieldmat@16");
    if (!ta.entry || !cm.entry || !fm.entry) {
        std::fputs(g_failures.c_str(), stdout);
        return 1;
    }

    auto call_transamp = [&](int32_t spinb, int32_t s1, int32_t s2, const double *dircos, const double *g,
                             const double *evr, const double *evi, double *out) {
        const uint32_t args[8] = {static_cast<uint32_t>(spinb), static_cast<uint32_t>(s1),
                                  static_cast<uint32_t>(s2), word(dircos), word(g), word(evr), word(evi), word(out)};
        checked_call("transamp", ta.entry, args, sizeof args);
    };
    auto call_couplemat = [&](const double *ga, const double *gb, const double *rvec, double r, double *zr,
                              double *zi) {
        uint32_t args[7] = {word(ga), word(gb), word(rvec), 0, 0, word(zr), word(zi)};
        std::memcpy(&args[3], &r, sizeof r);  // the distance: 8 bytes by value
        checked_call("couplemat", cm.entry, args, sizeof args);
    };
    auto call_fieldmat = [&](const double *f1, const double *f2, double *br, double *bi) {
        const uint32_t args[4] = {word(f1), word(f2), word(br), word(bi)};
        checked_call("fieldmat", fm.entry, args, sizeof args);
    };

    if (argc > 1 && std::strcmp(argv[1], "report") == 0) {
        for (const cases::TransampCase &c : cases::transamp_cases())
            if (*c.report) run_row("transamp", c, [&] { return drivers::check_transamp_case(c, call_transamp); });
        std::fputs(g_failures.c_str(), stdout);
        return g_failures.empty() ? 0 : 1;
    }

    int rows = 0;
    for (const cases::TransampCase &c : cases::transamp_cases()) {
        if (*c.report) continue;  // the report mode runs these
        run_row("transamp", c, [&] { return drivers::check_transamp_case(c, call_transamp); });
        ++rows;
    }
    for (const cases::CouplematCase &c : cases::couplemat_cases()) {
        run_row("couplemat", c, [&] { return drivers::check_couplemat_case(c, call_couplemat); });
        ++rows;
    }
    for (const cases::FieldmatCase &c : cases::fieldmat_cases()) {
        run_row("fieldmat", c, [&] { return drivers::check_fieldmat_case(c, call_fieldmat); });
        ++rows;
    }
    const int n = 20000;
    std::string log = drivers::compare_transamp(call_transamp, 0x7a11, n);
    if (!log.empty()) fail("transamp random:\n" + log);
    log = drivers::compare_couplemat(call_couplemat, 0xc0de, n);
    if (!log.empty()) fail("couplemat random:\n" + log);
    log = drivers::compare_fieldmat(call_fieldmat, 0xf1e1d, n);
    if (!log.empty()) fail("fieldmat random:\n" + log);

    std::printf("%d table rows and %d random inputs per routine, %u stdcall calls\n", rows, n, g_calls);
    if (!g_failures.empty()) {
        std::fputs(g_failures.c_str(), stdout);
        return 1;
    }
    std::puts("all checks passed");
    return 0;
}
