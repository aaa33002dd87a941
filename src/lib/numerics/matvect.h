// Small dense linear algebra over bare row-major arrays of doubles.
//
// Storage: a matrix of rows x cols is a contiguous array, element (i, j) at i*cols + j;
// a square matrix is passed with one dimension n. The lower triangle is j <= i (diagonal
// included), the upper j >= i. Dimensions are unsigned 32-bit counts given after the
// arrays. Every array belongs to the caller; unless a routine says "in place", outputs
// must not overlap inputs. No pointer or dimension is checked unless stated.
//
// Scalar factors of exactly 0, 1 or -1 take shorter paths (skip, plain add, subtract);
// the results are those of the general formula unless a routine says otherwise.
//
// Results: array routines return 0 (only elemdivmat and eleminvmat can fail, with -1);
// reductions return a double, index searches an unsigned index, predicates 1 or 0.
//
// Solvers and inverses (second half of this header):
//   choleskyinvdet     A = U'U, U^-1 by back substitution, A^-1 = U^-1 U^-T, det A
//   choleskysolve      A = U'U and two triangular solves for one right-hand side
//   toeplitzsiminv     Levinson-type bordering of a symmetric Toeplitz inverse, O(n^3)
//   simgaussinv        Gauss-Jordan for symmetric A, lower triangle only, then mirrored
//   gaussinv           Gauss-Jordan for general A
//   gausssolveleqs     Gaussian elimination for one right-hand side
//   solveleastsquares  normal equations (A'A + D) x = A'b, D = 0.015791367 i^2 when asked
//   pseudoinv          (A'A + D)^-1 A'
// Pivoting is by row exchange only when a pivot is exactly zero; there is no magnitude
// pivoting, and singularity tests compare with exactly 0 (or 1 for the Toeplitz
// recursion coefficient), so near-singular input gives large or non-finite results
// rather than an error. The routines that allocate scratch report an allocation
// failure as their ordinary failure result.
//
// Kept as API though no program, the binding or an example calls them (each has its test):
// copysubmatintomat, copymatintosubmat, copysubmatintosubmat, copyrowsintomat,
// copycolsintomat, copyrowscolsintomat, exchangemats, redistblocks, issorted, maxelem,
// minelem, subtmat, summat, difmat, elemprodmat, elemcocmat, addelemprodmat, elemmultmat,
// elemdivmat, eleminvmat, shiftmat, scalemat, scaleltriangmat, addconstpertmat, iseqmat,
// sumlogelems, prodelems, meanelems, mindiagmat, quadtransf, addprodmat,
// addltriangprodmatt, addltriangcovmat, adddiagcovmat, addlintransf, lininterpord,
// getdeltawin3, getdelta2win3, printfvect, printfmat, blocktoeplitz2solve, gausssolveleqs,
// solveleastsquares. They are the dense-matrix repertoire (copies of blocks, element-wise
// and reducing operations, products, delta windows, printing, solvers) that the harmonic
// and cepstral units draw on, for tools that model the streams in C++ (delta features,
// covariances, least squares).
#pragma once

#include <cstdint>

namespace zub {

// Ridge weight of the regularised normal equations: coefficient i is penalised by
// 0.015791367*i^2, so the constant term is free and higher quefrencies are smoothed harder.
inline constexpr double kLeastSquaresRidge = 0.015791367;

// --- Filling and copying ---------------------------------------------------------------
int initializemat(double* a, uint32_t n, double value);   // a[0..n-1] = value
int initializedmat(double* a, uint32_t n, double value);  // n x n: value on diagonal
int identmat(double* a, uint32_t n);                      // n x n identity
int copymat(double* dst, const double* src, uint32_t n);  // n doubles
// dst (rows x cols) = factor*src, or factor*src' when transpose != 0 (src is then
// cols x rows). factor 0 zero-fills dst whatever transpose says.
int copymatwtr(double* dst, const double* src, uint32_t rows, uint32_t cols, double factor,
               uint8_t transpose);
int copysubmatintomat(double* dst, const double* src, uint32_t rows, uint32_t cols,
                      uint32_t srccols, uint32_t r0, uint32_t c0);
int copymatintosubmat(double* dst, const double* src, uint32_t dstcols, uint32_t rows,
                      uint32_t cols, uint32_t r0, uint32_t c0);
int copysubmatintosubmat(double* dst, const double* src, uint32_t dstcols, uint32_t srccols,
                         uint32_t dr0, uint32_t dc0, uint32_t sr0, uint32_t sc0, uint32_t rows,
                         uint32_t cols);
int copyrowsintomat(double* dst, const double* src, uint32_t cols, uint32_t nrows,
                    const uint32_t* rowidx);
int copycolsintomat(double* dst, const double* src, uint32_t rows, uint32_t ncols,
                    const uint32_t* colidx, uint32_t srccols);
int copyrowscolsintomat(double* dst, const double* src, uint32_t nrows, const uint32_t* rowidx,
                        uint32_t ncols, const uint32_t* colidx, uint32_t srccols);
int exchangemats(double* a, double* b, uint32_t n);
int repltriangmat(double* a, uint32_t n);  // in place: a(j,i) = a(i,j) for j < i
// Copies each brows x bcols block of src (rows x cols) into dst, one block after the
// other in block-row order, each block row-major.
int redistblocks(const double* src, uint32_t rows, uint32_t cols, double* dst, uint32_t brows,
                 uint32_t bcols);

// --- Order statistics ------------------------------------------------------------------
// Partial selection sort in place: positions 0..min(m, n-1) end up holding the smallest
// (largest for order -1) elements in order. Equal elements are never exchanged.
int sortelems(double* v, uint32_t n, uint32_t m, int order);
// Element n/2 after a partial sort: the upper middle element for even n. v is reordered.
double medianelem(double* v, uint32_t n);
int issorted(const double* v, uint32_t n, int mode);  // -2 <, -1 <=, 2 >, other >=, pairwise
uint32_t indmaxelem(const double* v, uint32_t n);     // first occurrence wins
uint32_t indminelem(const double* v, uint32_t n);
double maxelem(const double* v, uint32_t n);
double minelem(const double* v, uint32_t n);

// --- Element-wise arithmetic -----------------------------------------------------------
int addmat(double* a, const double* b, uint32_t n, double factor);         // a += factor*b
int subtmat(double* a, const double* b, uint32_t n, double factor);        // a -= factor*b
int summat(const double* a, const double* b, double* c, uint32_t n);       // c = a + b
int difmat(const double* a, const double* b, double* c, uint32_t n);       // c = a - b
int elemprodmat(const double* a, const double* b, double* c, uint32_t n);  // c = a.*b
int elemcocmat(const double* a, const double* b, double* c, uint32_t n);   // c = a./b
int addelemprodmat(const double* a, const double* b, double* c, uint32_t n, double factor);
int elemmultmat(double* a, const double* b, uint32_t n, double factor);  // a = f*(a.*b)
// a = factor*a./b in place; -1 at the first zero b[i], earlier elements already changed.
int elemdivmat(double* a, const double* b, uint32_t n, double factor);
// dst = 1./src; -1 at the first zero src[i], earlier elements already written.
int eleminvmat(const double* src, double* dst, uint32_t n);
int shiftmat(double* a, uint32_t n, double x);  // a += x
int scalemat(double* a, uint32_t n, double x);  // a *= x
int scaleltriangmat(double* a, uint32_t n, double x);
int addconstpertmat(double* a, uint32_t n, double x);  // diagonal of n x n a += x

// --- Reductions ------------------------------------------------------------------------
int iseqmat(const double* a, const double* b, uint32_t n, double tol);
double module2(const double* v, uint32_t n, const double* w);  // sum (w_i v_i)^2, w may be null
double eucldist2(const double* a, const double* b, uint32_t n);
double weucldist2(const double* a, const double* b, uint32_t n, const double* w);
double sumelems(const double* v, uint32_t n);
double sumlogelems(const double* v, uint32_t n);
double prodelems(const double* v, uint32_t n);
double meanelems(const double* v, uint32_t n);
double mindiagmat(const double* a, uint32_t n);
double quadtransf(const double* x, const double* m, uint32_t n);  // x' m x

// --- Products --------------------------------------------------------------------------
// z (rows x cols) = x (rows x inner) * y (inner x cols)
int prodmat(const double* x, const double* y, double* z, uint32_t rows, uint32_t inner,
            uint32_t cols);
int addprodmat(const double* x, const double* y, double* z, uint32_t rows, uint32_t inner,
               uint32_t cols, double factor);  // z += factor*x*y
// z (n x n) = x (n x inner) * y (inner x n) known symmetric (sym = 1) or antisymmetric:
// only the lower triangle is summed, then mirrored (negated when sym != 1).
int simprodmat(const double* x, const double* y, double* z, uint32_t n, uint32_t inner,
               uint8_t sym);
// As simprodmat for a product known centro-symmetric (sym = 1: z(i,j) = z(n-1-i,n-1-j))
// or centro-antisymmetric: the first half in storage order is summed and mirrored to the
// opposite end. For odd n with sym != 1 the centre element ends up negated.
int simpmprodmat(const double* x, const double* y, double* z, uint32_t n, uint32_t inner,
                 uint8_t sym);
// Lower triangle of z (rows x rows) += factor*a*a', a being rows x cols.
int addltriangprodmatt(const double* a, double* z, uint32_t cols, uint32_t rows, double factor);
// Lower triangle of c (n x n) += factor*d*d' with d = a - b.
int addltriangcovmat(double* c, const double* a, const double* b, uint32_t n, double factor);
// c_i += factor*(a_i - b_i)^2, the diagonal of a covariance kept as a vector.
int adddiagcovmat(double* c, const double* a, const double* b, uint32_t n, double factor);
// y (rows) += factor*(m*x + c), m being rows x cols.
int addlintransf(const double* x, const double* m, const double* c, double* y, uint32_t cols,
                 uint32_t rows, double factor);

// --- Interpolation and deltas ----------------------------------------------------------
// Piecewise-linear interpolation of (x[n], y[n]), x ascending, at m ascending queries xq;
// queries outside [x[0], x[n-1]] take the end values.
int lininterpord(uint32_t n, const double* x, const double* y, uint32_t m, const double* xq,
                 double* yq);
int getdeltawin3(double* d, const double* prev, const double* next, uint32_t n);
int getdelta2win3(double* d, const double* prev, const double* cur, const double* next, uint32_t n);

// --- Printing (the only output of the library, to standard output) --------------------
// "[v0 v1 ...]\n" with each value formatted by the printf format fmt.
int printfvect(const double* v, uint32_t n, const char* fmt);
// "[a00 a01; a10 a11]\n"; rows or cols 0 print "[]\n".
int printfmat(const double* a, uint32_t rows, uint32_t cols, const char* fmt);

// --- Factorisations, inverses, least squares --------------------------------------------
// a   in/out  [n*n] symmetric positive definite; only the upper triangle is read. With
//             keep != 1 its upper triangle is overwritten by U^-1, where a = U'U.
// inv out     [n*n] a^-1
// Returns det a, or 0.0 when n = 0, a pivot is negative or the determinant is exactly 0.
// For n = 1 any non-zero value (negative too) is inverted and returned.
double choleskyinvdet(uint32_t n, double* a, double* inv, uint16_t keep);
// Solves a x = b for a symmetric positive definite a [n*n] (upper triangle read) by the
// factorisation a = U'U and two triangular solves, without forming the inverse: the
// solve that choleskyinvdet followed by a product would give, in n^3/6 instead of n^3
// multiply-adds. u [n*n] receives U' (lower triangle); b [n] in, x [n] out (x may be b).
// Returns 0, or -1 where choleskyinvdet returns 0 (n = 0, a negative pivot, or a product
// of pivots of exactly 0).
int choleskysolve(uint32_t n, const double* a, double* u, const double* b, double* x);
// The two halves of choleskysolve, for several right-hand sides on one factor:
// choleskyfactor writes U' into u (returns 0, or -1 as choleskysolve) and choleskysubst
// solves U'U x = b with it (x may be b).
int choleskyfactor(uint32_t n, const double* a, double* u);
void choleskysubst(uint32_t n, const double* u, const double* b, double* x);
// t   in   [n*n] symmetric Toeplitz; only t(0,0) and the strict lower triangle are read.
// inv out  [n*n]. Returns 0, or -1 for n = 0, t(0,0) = 0 when n = 1, or a recursion
// coefficient of exactly +1 or -1 (singular leading block). Scratch: 3n doubles.
int toeplitzsiminv(uint32_t n, const double* t, double* inv);
// Solves t x = b for a symmetric Toeplitz t given by its first row r [n], by the Levinson
// recursion in O(n^2) without forming the inverse: b [n*nrhs] and x [n*nrhs] row-major
// (nrhs right-hand sides side by side), work [(5 + nrhs) n]. x must not overlap b.
// Returns 0, or -1 for r[0] = 0 or a recursion coefficient of exactly +-1 (the cases
// toeplitzsiminv refuses).
int toeplitzsimsolve(uint32_t n, const double* r, const double* b, double* x, uint32_t nrhs,
                     double* work);
// Solves t x = b for a symmetric Toeplitz t of odd order n = 2m + 1 (first row r [n]) and
// a right-hand side with an even part and an odd part about its centre, the cosine and
// sine halves of a harmonic model's normal equations. Each solution part has the parity
// of its right-hand side, so the systems centred on the middle row (orders 1, 3, .., n)
// are solved one from the next, on half vectors, in about a third of the multiply-adds of
// toeplitzsimsolve with two right-hand sides. Vectors run from the centre out: be [m+1]
// holds b[m+d] = b[m-d] and bo [m+1] holds b[m+d] = -b[m-d] (bo[0] is not read); xe and
// xo [m+1] receive the solution parts likewise (xo[0] = 0). work [2n]. Returns 0, or -1
// for r[0] = 0 or a recursion coefficient of exactly +-1 (as toeplitzsimsolve).
int toeplitzevenoddsolve(uint32_t m, const double* r, const double* be, const double* bo,
                         double* xe, double* xo, double* work);
// Solves M x = c for a symmetric block Toeplitz M of n x n blocks of 2 x 2, by the block
// Levinson recursion in O(n^2) (block predictors, no inverse): block (p, q) of M is
// T_{q-p} for q >= p and the transpose of T_{p-q} for q < p, every block of the form
// [a, -s; s, b] (so that T' = D T D with D = diag(1, -1), which gives the backward
// predictor from the forward one; the quasi-harmonic normal equations have this form).
// t [4n]: T_0 .. T_{n-1}, each row-major; c [2n*nrhs] and x [2n*nrhs] row-major (nrhs
// right-hand sides side by side); work [8n + 2 nrhs]. x must not overlap c. Returns 0, or -1 when
// T_0 or a leading block system is singular (a 2 x 2 pivot of determinant exactly 0).
int blocktoeplitz2solve(uint32_t n, const double* t, const double* c, double* x, uint32_t nrhs,
                        double* work);
// blocktoeplitz2solve for n = 2m + 1 blocks (T_0 diagonal) and two right-hand sides, the
// first even and the second odd under J (x) D (block order reversed, the second component
// of every block negated), as the cosine and sine halves of the quasi-harmonic normal
// equations are. The solutions share those parities, so the systems centred on the middle
// block (orders 1, 3, .., n) are grown one from the next on half vectors. c and x
// [4(m+1)]: blocks d = 0..m from the centre out (block m + d of the full vectors), each
// 2 x 2 row-major with a component per row and a right-hand side per column; the centre
// block's second component of the even part and first of the odd part are not read and
// come out 0. work [4n]. Returns 0, or -1 as blocktoeplitz2solve.
int blocktoeplitz2evenoddsolve(uint32_t m, const double* t, const double* c, double* x,
                               double* work);
// a in/out [n*n] symmetric, left holding the identity; inv out [n*n]. 0, or -1 if singular.
int simgaussinv(uint32_t n, double* a, double* inv);
// As simgaussinv for a general matrix.
int gaussinv(uint32_t n, double* a, double* inv);
// Solves a x = b; a [n*n] left upper triangular, b [n] overwritten, x [n]. 0 or -1.
int gausssolveleqs(uint32_t n, double* a, double* b, double* x);
// p (cols x rows) = (a'a + D)^-1 a', a rows x cols; D = diag(0.015791367 i^2) when
// reg = 1, else 0. work [2*cols^2] or null (then allocated here). 0, or -1 on failure.
int pseudoinv(const double* a, double* p, uint32_t rows, uint32_t cols, double* work, uint16_t reg);
// x (cols x nrhs) minimising |a x - b|^2 (+ x'Dx) column by column; b rows x nrhs.
// work [cols*(nrhs + 2*cols)] or null. 0, or -1 when a'a + D is not positive definite.
int solveleastsquares(const double* a, const double* b, double* x, uint32_t rows, uint32_t cols,
                      uint32_t nrhs, double* work, uint16_t reg);

}  // namespace zub
