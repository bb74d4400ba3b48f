/* The public header is plain C: a C host declares, links and calls all
   three routines. */
#include "spinpair.h"

#include <stdio.h>

int main(void) {
    const double g[3] = {2, 2, 2}, b[3] = {0, 0, 500}, gb[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    const double r[3] = {0, 0, 10}, dir[3] = {0, 0, 1};
    double re[16], im[16], out[2];
    double ev_re[16] = {0}, ev_im[16] = {0};
    int k;
    for (k = 0; k < 4; ++k) ev_re[k * 5] = 1.0;
    fieldmat(g, b, re, im);
    if (re[0] != ((0x1.87a80ep-15 * 500.0) * 2.0) * 0.5) return 1;
    couplemat(g, gb, r, 10.0, re, im);
    if (re[0] >= 0.0 || re[0] != re[15]) return 2;
    transamp(0, 1, 3, dir, g, ev_re, ev_im, out);
    if (out[0] != 1.0 || out[1] != 0.0) return 3;
    puts("C host: all three routines called");
    return 0;
}
