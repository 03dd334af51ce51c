#pragma once

#include "output/result_files.h"
#include "run/finish_estimates.h"
#include "run/run_state.h"

namespace rsmc {

// The tables of a run S kept with TABLES, from its estimates E: UTF-8 CSV, a header row of
// named columns, LF line ends, every number in the shortest form that reads back as the same
// double; a value that does not exist (a conditional moment of a structure no trajectory is in)
// is an empty field.
//   moments.csv    a row per grid point and slot (structures 1..LK, then "all"): t, slot, the
//                  probability p of the slot, then for Y1..Y4 the partial mean E[Y·1{L=i}], the
//                  partial raw second moment E[Y²·1{L=i}], the conditional mean E[Y | L=i] and
//                  the conditional variance, each followed by its standard error;
//   densities.csv  a row per histogram instant, slot, component and cell: t, slot, component,
//                  the cell's edges, the (partial) density and its standard error.
// Every standard error is the sample's own: the estimate's variance by the delta method, from the
// sums of the first four powers, the plug-in moments divided by NTRAJ (or by the slot's count n):
//   p:                      p(1 - p)/N
//   partial mean m1:        (m2 - m1²)/N           partial second moment m2:  (m4 - m2²)/N
//   conditional mean:       v/n                    conditional variance v:    (μ4 - v²)/n
//   density f, width w:     q(1 - q)/N / w², q = f·w
// with m_j = E[Y^j·1{L=i}], v and μ4 the central second and fourth moments within the slot.
TableContents result_tables(const RunState& S, const Estimates& E);

// The tables of a linear model's run S, from its sums, in the same form: the slots are the
// structures by name, then "all"; the components by name. moments.csv has, after the columns of
// every component, the partial cross moment E[Y_a·Y_b·1{L=i}] of every pair a < b with its
// standard error (m_ab2 - m_ab²)/N, m_ab2 = E[(Y_a·Y_b)²·1{L=i}]. densities.csv has the
// components and instants the run asked for, and for each slot and instant, besides the cells,
// a row for the mass below the window (left -inf) and one for the mass at or above its end (right
// inf); each row also gives the probability mass q of its cell and its standard error q(1 - q)/N.
TableContents linear_tables(const RunState& S);

}  // namespace rsmc
