/* Calls all three installed routines and checks a known result of each. */
#include <spinpair.h>
#include <stdio.h>

int main(void) {
    const double g[3] = {2, 2, 2}, field[3] = {0, 0, 500}, gb[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    const double r[3] = {0, 0, 10}, dir[3] = {1, 0, 0};
    const double C = 0x1.87a80ep-15, K = 0x1.87a80ep-15 * 9274.009765625;
    double re[16], im[16], ev_re[16] = {0}, ev_im[16] = {0}, out[2];
    int k, bad = 0;
    for (k = 0; k < 4; ++k) ev_re[k * 5] = 1.0;
    fieldmat(g, field, re, im);
    bad |= re[0] != ((C * 500.0) * 2.0) * 0.5 || re[10] != -re[0];
    couplemat(g, gb, r, 10.0, re, im);
    bad |= re[0] != (K * -2.0) / 1000.0 || re[5] != (K * 2.0) / 1000.0;
    transamp(0, 1, 3, dir, g, ev_re, ev_im, out);
    bad |= out[0] != 0.5 || out[1] != 1.0;
    puts(bad ? "consumer: WRONG RESULTS" : "consumer: fieldmat, couplemat and transamp as expected");
    return bad;
}
