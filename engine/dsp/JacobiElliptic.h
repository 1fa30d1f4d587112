// Jacobi elliptic functions and complete elliptic integrals for filter design, in double
// precision. The functions take their argument in units of the quarter period K(k): cd(u, k)
// means cd(u K(k), k). They are evaluated through descending Landen transformations, which
// hold for complex arguments, so poles of elliptic filters come out of the same routines as
// their zeros. Pure functions, any thread.
#pragma once
#include <complex>
#include <vector>

namespace Dsp {

using Complex = std::complex<double>;

// The descending Landen sequence k1, k2, ... of a modulus 0 <= k < 1, down to where the next
// modulus no longer changes a double (at most 30 terms).
std::vector<double> landenSequence(double k);

// Complete elliptic integral of the first kind K(k), 0 <= k < 1.
double ellipticK(double k);

// cd(uK, k) and sn(uK, k) for complex u.
Complex ellipticCd(Complex u, double k);
Complex ellipticSn(Complex u, double k);

// Inverses: the u (in units of K) with cd(uK, k) = w, respectively sn(uK, k) = w, taken on the
// principal branch.
Complex ellipticAcd(Complex w, double k);
Complex ellipticAsn(Complex w, double k);

// The modulus k1 that the degree equation N K'(k)/K(k) = K'(k1)/K(k1) gives for order N and
// selectivity modulus k: k1 = k^N x prod over i = 1..floor(N/2) of sn^4(((2i - 1)/N) K, k).
double degreeEquationModulus(int order, double k);

// The same through the nome: q1 = q(k)^N and k1 = 4 sqrt(q1) prod((1 + q1^2n) / (1 + q1^(2n-1)))^4.
// A second, independent route used to cross-check the first.
double degreeEquationModulusByNome(int order, double k);

} // namespace Dsp
