#include "driver/result_records.h"

#include <vector>

#include "output/e14.h"

namespace rsmc {

ResultContents result_records(const RunState& S) {
  ResultContents file;
  std::vector<double> values;
  // The records are made in the order in which the files are written, so that a subscript out of
  // range is met at the same access as when they were written one by one.
  for (int unit = 4; unit <= 6; ++unit) file[unit - 1] = header_record(result_header(unit));
  const int slot[3] = {1, 2, S.LK1};  // files 4, 5, 6
  for (int l = 1; l <= S.NSE; ++l) {
    for (int unit = 4; unit <= 6; ++unit) {
      for (int edge = l; edge <= l + 1; ++edge) {
        values.assign(1, S.SE1(1, edge));
        for (int j = 1; j <= S.ITP; ++j) values.push_back(S.P(1, slot[unit - 4], j, l));
        file[unit - 1] += data_records(values);
      }
    }
  }
  for (int unit = 1; unit <= 3; ++unit) file[unit - 1] = header_record(result_header(unit));
  for (int m = 1; m <= S.NTIME1; ++m) {
    if ((m - 1) % 10 != 0) continue;
    const double t = static_cast<double>(m - 1) * S.H0;
    for (int k = 1; k <= 2; ++k) {
      values = {t,
                S.YM(k, 1, m), S.YM(k, 2, m), S.YM(k, S.LK1, m),
                S.YD(k, 1, m), S.YD(k, 2, m), S.YD(k, S.LK1, m)};
      file[k - 1] += data_records(values);
    }
    values = {t, S.PL(1, m), S.PL(2, m), S.PL(S.LK, m)};
    file[2] += data_records(values);
  }
  return file;
}

}  // namespace rsmc
