// percall ROUTINE N: calls one routine N times on cycling inputs, for
// counting instructions with callgrind (the count for N = 0 is the
// program's own overhead, subtracted by bench/run).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "spinpair.h"

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const char *routine = argv[1];
    const long n = std::atol(argv[2]);
    harness::Rng rng(7);
    std::vector<double> pool(1 << 14);
    for (double &x : pool) x = rng.uniform(-2, 2);
    double re[16], im[16], out[2], sum = 0;
    const double R = 12.5;
    for (long k = 0; k < n; ++k) {
        const double *p = &pool[(k * 40) & ((1 << 14) - 64)];
        if (std::strcmp(routine, "fieldmat") == 0) {
            fieldmat(p, p + 3, re, im);
            sum += re[0];
        } else if (std::strcmp(routine, "couplemat") == 0) {
            couplemat(p, p + 3, p + 12, R, re, im);
            sum += re[0];
        } else {
            transamp(static_cast<int32_t>(k & 1), 1 + (k & 3), 1 + ((k >> 2) & 3), p, p + 3, p + 6, p + 22, out);
            sum += out[0];
        }
    }
    std::printf("%g\n", sum);
    return 0;
}
