// The small dense solvers the encoder needs: the 2x2 normal equations of the Bezier arms and the
// minimum-norm least-squares cubic time profile (3x3, cyclic Jacobi).
#pragma once

#include <array>
#include <cstddef>

namespace plumo::tessary::linalg {

inline constexpr double kMachineEpsilon = 2.220446049250313e-16;

// Symmetric 2x2 system [[a, b], [b, c]] solved through its eigen-decomposition.
struct Sym2 {
  double a, b, c;
  double lambda1, lambda2;      // lambda1 >= lambda2
  std::array<double, 2> e1, e2;  // unit eigenvectors
};
Sym2 eigenSym2(double a, double b, double c);
std::array<double, 2> solveSym2(const Sym2& s, std::array<double, 2> h);

using Mat3 = std::array<std::array<double, 3>, 3>;

// Diagonalises the symmetric `n` in place by cyclic Jacobi rotations; returns the eigenvectors as
// the columns of the result. Its diagonal and the vectors are final; the entries left off it are
// below what could still move them.
Mat3 jacobiEigen3(Mat3& n);

// Minimum-norm solution of n * x = g: eigenpairs at or below max(m, 3) * lambda_max * eps are dropped.
std::array<double, 3> minNormSolve3(Mat3 n, std::array<double, 3> g, std::size_t m);

}  // namespace plumo::tessary::linalg
