#include "results/result_records.h"

#include <string_view>
#include <vector>

#include "output/e14.h"

namespace rsmc {
namespace {

// The header texts of the six result files, file 1 first, in the Windows-1251 code page.
constexpr std::string_view kHeaders[6] = {
    // "ВРЕМЯ и ОЦЕНКИ М.О. и ДИСПЕРСИЙ 1-й компоненты:"
    "\xC2\xD0\xC5\xCC\xDF \xE8 \xCE\xD6\xC5\xCD\xCA\xC8 \xCC.\xCE. \xE8 \xC4\xC8\xD1\xCF\xC5\xD0"
    "\xD1\xC8\xC9 1-\xE9 \xEA\xEE\xEC\xEF\xEE\xED\xE5\xED\xF2\xFB:",
    // "ВРЕМЯ и ОЦЕНКИ М.О. и ДИСПЕРСИЙ 2-й компоненты:"
    "\xC2\xD0\xC5\xCC\xDF \xE8 \xCE\xD6\xC5\xCD\xCA\xC8 \xCC.\xCE. \xE8 \xC4\xC8\xD1\xCF\xC5\xD0"
    "\xD1\xC8\xC9 2-\xE9 \xEA\xEE\xEC\xEF\xEE\xED\xE5\xED\xF2\xFB:",
    // "ВРЕМЯ и СТРУКТУРНЫЕ ВЕРОЯТНОСТИ:"
    "\xC2\xD0\xC5\xCC\xDF \xE8 \xD1\xD2\xD0\xD3\xCA\xD2\xD3\xD0\xCD\xDB\xC5 \xC2\xC5\xD0\xCE\xDF"
    "\xD2\xCD\xCE\xD1\xD2\xC8:",
    // "ГИСТОГРАММА ПЛОТНОСТИ Y1 В 1-Й СТРУКТУРЕ:"
    "\xC3\xC8\xD1\xD2\xCE\xC3\xD0\xC0\xCC\xCC\xC0 \xCF\xCB\xCE\xD2\xCD\xCE\xD1\xD2\xC8 Y1 \xC2 1-"
    "\xC9 \xD1\xD2\xD0\xD3\xCA\xD2\xD3\xD0\xC5:",
    // "ГИСТОГРАММА ПЛОТНОСТИ Y1 ВО 2-Й СТРУКТУРЕ:"
    "\xC3\xC8\xD1\xD2\xCE\xC3\xD0\xC0\xCC\xCC\xC0 \xCF\xCB\xCE\xD2\xCD\xCE\xD1\xD2\xC8 Y1 \xC2\xCE"
    " 2-\xC9 \xD1\xD2\xD0\xD3\xCA\xD2\xD3\xD0\xC5:",
    // "ГИСТОГРАММА ПЛОТНОСТИ Y1"
    "\xC3\xC8\xD1\xD2\xCE\xC3\xD0\xC0\xCC\xCC\xC0 \xCF\xCB\xCE\xD2\xCD\xCE\xD1\xD2\xC8 Y1",
};

}  // namespace

ResultContents result_records(const RunState& S, const Estimates& E) {
  ResultContents file;
  std::vector<double> values;
  // The records are made in the order in which the files are written, so that a subscript out of
  // range is met at the same access as when they were written one by one.
  for (int unit = 4; unit <= 6; ++unit) file[unit - 1] = header_record(kHeaders[unit - 1]);
  const int slot[3] = {1, 2, kSlots};  // files 4, 5, 6
  for (int l = 1; l <= kCells; ++l) {
    for (int unit = 4; unit <= 6; ++unit) {
      for (int edge = l; edge <= l + 1; ++edge) {
        values.assign(1, S.SE1(1, edge));
        for (int j = 1; j <= kInstants; ++j) values.push_back(E.P(1, slot[unit - 4], j, l));
        file[unit - 1] += data_records(values);
      }
    }
  }
  for (int unit = 1; unit <= 3; ++unit) file[unit - 1] = header_record(kHeaders[unit - 1]);
  for (int m = 1; m <= S.NTIME1; ++m) {
    if ((m - 1) % (S.NSTEP / 10) != 0) continue;
    const double t = static_cast<double>(m - 1) * S.H0;
    for (int k = 1; k <= 2; ++k) {
      values = {t,
                E.YM(k, 1, m), E.YM(k, 2, m), E.YM(k, kSlots, m),
                E.YD(k, 1, m), E.YD(k, 2, m), E.YD(k, kSlots, m)};
      file[k - 1] += data_records(values);
    }
    values = {t, E.PL(1, m), E.PL(2, m), E.PL(kStructures, m)};
    file[2] += data_records(values);
  }
  return file;
}

}  // namespace rsmc
