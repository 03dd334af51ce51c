#pragma once

#include <functional>
#include <vector>

#include "model/linear_model.h"

// Values of a linear model with random structure found without the simulation, to 1e-10 or
// better, for the tests to hold the engines' estimates to.
//   - The structure probabilities under each switching rule: with the laws taken at the
//     candidate instant the structure is a Markov chain of rates λkj(t) (a linear ODE); with the
//     laws frozen at the entry into a structure the sojourn in k entered at s is exponential of
//     rate Λk(s) = Σj λkj(s), which gives renewal (Volterra) equations for the entry densities.
//   - Under the candidate rule, the partial means and second moments as well, which obey closed
//     linear ODEs beside the probabilities.
//   - Without switching, the Gaussian law of each structure's dynamics in closed form (matrix
//     exponentials), and what the Euler recursion makes of it on a step h (its bias).
namespace rsmc::oracle {

// The intensity of the switch from -> to (structures from 1) at time t; 0 for from == to.
using Rates = std::function<double(int from, int to, double t)>;

// The laws of M: λkj(t) = c + a·exp(−d·t) for every pair with a switch, 0 for the others.
Rates rates_of(const LinearModel& m);

// The probabilities P(L = k) (index k - 1) at the instants n·T/N, n = 0 .. N, from P(L = k) = p0[k - 1]
// at 0, under the candidate rule: dp_k/dt = Σj (λjk·p_j − λkj·p_k). Classical Runge-Kutta on the
// steps T/N and T/(2N), combined by Richardson's extrapolation: an error of order (rate·T/N)^5.
std::vector<std::vector<double>> candidate_probabilities(int K, const double* p0, const Rates& q, double T, int N);

// The same under the entry rule. The density f_j of the entries into j solves
//   f_j(t) = Σi [ p0_i·q(i,j,0)·e^{−Q_i(0)·t} + ∫_0^t f_i(s)·q(i,j,s)·e^{−Q_i(s)·(t−s)} ds ],
// and P_j(t) = p0_j·e^{−Q_j(0)·t} + ∫_0^t f_j(s)·e^{−Q_j(s)·(t−s)} ds, Q_i the total rate out of i.
// The integrals by the trapezoidal rule, implicit at the end point (a K × K system per node), on
// the steps T/N and T/(2N); the rule's error expands in even powers of the step, so Richardson's
// extrapolation leaves an error of order (rate·T/N)^4.
std::vector<std::vector<double>> entry_probabilities(int K, const double* p0, const Rates& q, double T, int N);

// The share of one structure k at one instant: p = P(L = k), m = E[Y·1{L=k}], S = E[Y·Yᵀ·1{L=k}].
struct Share {
  double p = 0.0;
  double m[kMostComponents] = {};
  double S[kMostComponents][kMostComponents] = {};
};
struct Moments {
  Share of[kMostStructures];  // of[k - 1]: structure k
};

// The shares of M at the instants n·T/N, n = 0 .. N, under the candidate rule:
//   dm_k/dt = A_k·m_k + a_k(t)·p_k + Σj (λjk·m_j − λkj·m_k),
//   dS_k/dt = A_k·S_k + S_k·A_kᵀ + a_k(t)·m_kᵀ + m_k·a_k(t)ᵀ + G_k·G_kᵀ·p_k + Σj (λjk·S_j − λkj·S_k),
// from p_k = p0_k, m_k = p0_k·m0, S_k = p0_k·(C0 + m0·m0ᵀ), C0 = D·R0·D with D = diag(sd0); as
// candidate_probabilities, Runge-Kutta with Richardson's extrapolation.
std::vector<Moments> candidate_moments(const LinearModel& m, double T, int N);

// A Gaussian law: the mean and the covariance.
struct Gaussian {
  double mean[kMostComponents] = {};
  double cov[kMostComponents][kMostComponents] = {};
};

// The law of Y(t) started from M's initial state and moved by structure K's dynamics alone:
//   mean = e^{A t}·m0 + ∫_0^t e^{A (t−s)}·a_k(s) ds,   cov = e^{A t}·C0·e^{Aᵀ t} + ∫_0^t e^{A s}·G·Gᵀ·e^{Aᵀ s} ds,
// the first as the exponential of A joined with the linear system that generates the forcing's
// time functions, the second by Van Loan's block exponential.
Gaussian without_switching(const LinearModel& m, int k, double t);

// What the Euler recursion gives for the same in STEPS steps of H:
//   mean' = mean + h·(A·mean + a_k(t)),   cov' = (I + h·A)·cov·(I + h·A)ᵀ + h·G·Gᵀ.
Gaussian euler_without_switching(const LinearModel& m, int k, int steps, double h);

}  // namespace rsmc::oracle
