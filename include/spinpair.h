/*
 * spinpair.h -- spin-Hamiltonian pieces of a coupled pair of spin-1/2 centres
 *
 * Three libraries, one routine each:
 *   libfieldmat  fieldmat   Zeeman matrix of spin A
 *   libcouplemat couplemat  point-dipole coupling matrix of the pair
 *   libtransamp  transamp   transition intensities from the eigenvectors
 *
 * Spin-pair basis (indices 1..4, spin A the slower index):
 *   1 = |A up, B up>   2 = |A up, B down>   3 = |A down, B up>   4 = |A down, B down>
 * S = sigma/2 with the Pauli matrices in the order (up, down).
 *
 * Split complex matrix: a 4x4 complex matrix held as two arrays of 16
 * doubles, real part and imaginary part.  Column-major: element (r,c),
 * r and c in 1..4, is at index (c-1)*4 + (r-1) of each array.
 *
 * Units: energies cm^-1, magnetic fields gauss, distances angstrom;
 * g-values, direction cosines and intensities have none.
 *
 * Every routine fills its output arrays completely, never writes its
 * inputs, keeps nothing between calls and may be called from any number of
 * threads at once, each call with its own output arrays.  Outputs must not
 * overlap inputs.  No input is validated: NaN and infinities flow through
 * the arithmetic.  The rounding of every operation is fixed, so results are
 * the same bits on every supported platform.
 *
 * Calling convention: stdcall on 32-bit Windows, where each DLL exports its
 * routine as the plain name (ordinal 1) and the decorated name (ordinal 2):
 * transamp / _transamp@32, couplemat / _couplemat@28, fieldmat / _fieldmat@16.
 * The DLLs need an SSE2-capable processor.  On ELF platforms '@' denotes a
 * symbol version, so the shared objects export the plain names only.
 */
#ifndef SPINPAIR_H
#define SPINPAIR_H

#include <stdint.h>

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define SPINPAIR_CALL __stdcall
#else
#define SPINPAIR_CALL
#endif

#if defined(SPINPAIR_BUILDING) && !defined(_WIN32)
#define SPINPAIR_API __attribute__((visibility("default")))
#else
#define SPINPAIR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * transamp: intensity of the transition between eigenstates STATE1 and
 * STATE2 for one spin, for an oscillating field perpendicular and parallel
 * to the static field.
 *
 *   SPINB            0 selects spin A, any other value spin B
 *   STATE1, STATE2   eigenstate indices 1..4 (columns of the eigenvector
 *                    matrix); STATE1's components enter complex-conjugated
 *   DIRCOS[3]        direction cosines of the static field (x, y, z); used
 *                    as passed, not normalised
 *   GVALUES[3]       g-values along x, y, z
 *   EIGENVECTORSREAL[16], EIGENVECTORSCMPX[16]
 *                    split complex eigenvector matrix, column k = eigenstate k
 *   INTENSITIES[2]   written: [0] = PERP, [1] = PARL, both >= 0
 *
 * The matrix elements are formed in single precision.  A state index
 * outside 1..4 is reported on standard error, one line per bad index,
 * e.g. "transamp: subscript 2 of array CM is 5, above its upper bound 4";
 * INTENSITIES then receives two quiet NaNs and the eigenvectors are not read.
 */
SPINPAIR_API void SPINPAIR_CALL transamp(int32_t SPINB, int32_t STATE1, int32_t STATE2,
                                         const double DIRCOS[3], const double GVALUES[3],
                                         const double EIGENVECTORSREAL[16],
                                         const double EIGENVECTORSCMPX[16],
                                         double INTENSITIES[2]);

/*
 * couplemat: point-dipole coupling of spins A and B, in cm^-1:
 *   H = (C1*C2 / R^3) sum_ij [ GA(i) GB(i,j) - (3/R^2) a(i) b(j) ] S^A_i S^B_j
 *   a(i) = RVEC(i) GA(i),  b(j) = sum_k RVEC(k) GB(k,j)
 *
 *   GA[3]      principal g-values of spin A (x, y, z)
 *   GB[9]      g-tensor of spin B in A's frame, column-major: GB(i,j) at
 *              (j-1)*3 + (i-1), row i = frame axis, column j = component of
 *              spin B; used as stored, not symmetrised
 *   RVEC[3]    vector between the centres in A's frame, angstrom
 *   R          distance between the centres, angstrom (by value; the
 *              routine does not derive it from RVEC)
 *   ZMREAL[16], ZMIMAG[16]  written: split complex coupling matrix
 *
 * R = 0 makes every element infinite or NaN.  The routine divides by R*R
 * and R*R*R as they come: a host that unmasks the division-by-zero or
 * invalid floating-point exception gets the platform's floating-point trap
 * (SIGFPE on POSIX) inside the call, with the outputs partly written.
 */
SPINPAIR_API void SPINPAIR_CALL couplemat(const double GA[3], const double GB[9],
                                          const double RVEC[3], double R,
                                          double ZMREAL[16], double ZMIMAG[16]);

/*
 * fieldmat: Zeeman matrix of spin A, in cm^-1:
 *   H = C sum_k FACTOR1(k) FACTOR2(k) S^A_k,  C = 4.668908877647482e-05 cm^-1/G
 *
 *   FACTOR1[3], FACTOR2[3]  the g-values of spin A and the field in gauss,
 *                           either way round (x, y, z); the order fixes only
 *                           the order of the products, ((C*F2)*F1)*0.5
 *   BREALA[16], BIMAGA[16]  written: split complex Zeeman matrix
 */
SPINPAIR_API void SPINPAIR_CALL fieldmat(const double FACTOR1[3], const double FACTOR2[3],
                                         double BREALA[16], double BIMAGA[16]);

#ifdef __cplusplus
}
#endif

#endif /* SPINPAIR_H */
