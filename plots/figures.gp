# The figures of one run, from the tables that plots/tables makes of its result files (each
# estimate followed by one standard error), with the moments and probabilities at every grid point
# where the run wrote its tables. Called by plots/draw as
#   gnuplot -c plots/figures.gp DATA OUT M TEXT INSTANTS RUN ENTERED POINTS NAMES
# with the tables in the directory DATA, the figures written into the directory OUT, M the initial
# law of Y1 as four words (its mean and standard deviation, the probabilities of structures 1 and
# 2 at t = 0), TEXT how the moments' standard errors were found, INSTANTS the six times of the
# densities as words, RUN the run's identity, ENTERED the structures (1, 2, 3) that a trajectory is
# in at some time drawn, POINTS what times the moments are drawn at, and NAMES the structures'
# names: every one an argument, never code. The time axis runs over the tables' times, the run's
# grid. Every band is ±2 standard errors.

data = ARG1
out = ARG2
mean1 = real(word(ARG3, 1))
sd1 = real(word(ARG3, 2))
# The probabilities of the structures at t = 0; the fourth is the overall panel's.
array p0[4] = [real(word(ARG3, 3)), real(word(ARG3, 4)), 1.0 - real(word(ARG3, 3)) - real(word(ARG3, 4)), 1.0]
bands = ARG4
instants = ARG5
run = ARG6
entered = ARG7
points = ARG8
names = ARG9
structures = words(entered)
structure(i) = int(word(entered, i))
name(k) = k <= words(names) ? word(names, k) : sprintf('%d', k)

set encoding utf8
set datafile separator whitespace
set grid lc rgb '#dddddd'
set style fill transparent solid 0.25 noborder
table(n) = sprintf('%s/%s', data, n)
max(a, b) = a > b ? a : b
array colour[4] = ['#1f77b4', '#d62728', '#2ca02c', '#222222']
array mark[4] = [7, 5, 13, 9]

# Structure probabilities over time, one panel for each structure that is entered; columns 2k
# and 2k + 1 of probabilities.txt.
stats table('probabilities.txt') using 1 name 't' nooutput
set terminal pngcairo size 300 + 400 * structures,480 font 'DejaVu Sans,11'
set output out.'/probabilities.png'
# The model's structures (at most 3: the files show no more) that no trajectory is in.
left = ''
do for [k = 1:(words(names) < 3 ? words(names) : 3)] {
  if (strstrt(' '.entered.' ', sprintf(' %d ', k)) == 0) { left = left.(left eq '' ? '' : ' and ').name(k) }
}
left_out = left eq '' ? '' : sprintf(' (structure %s never entered: probability 0 throughout)', left)
set multiplot layout 1,structures title sprintf("Structure probabilities%s\n%s; bands: ±2 standard errors", left_out, run)
set xrange [t_min:t_max]
set xlabel 'time t'
# The key in room of its own above the curve.
set key top left box opaque samplen 2
set offsets 0, 0, graph 0.3, 0
do for [i = 1:structures] {
  k = structure(i)
  stats table('probabilities.txt') using 2*k+1 name 'e' nooutput
  set title 'structure '.name(k)
  set ylabel sprintf('P(L = %s)', name(k))
  plot table('probabilities.txt') using 1:(column(2*k)-2*column(2*k+1)):(column(2*k)+2*column(2*k+1)) \
         with filledcurves lc rgb colour[k] title sprintf('±2 s.e. (half-width ≤ %.1e)', 2 * e_max), \
       '' using 1:2*k with lines lw 2 lc rgb colour[k] title 'estimate'
}
unset multiplot
set offsets 0, 0, 0, 0

# First and raw second moments of components 1 and 2: per structure the partial moments
# E[Y·1{L=i}] (divided by all trajectories, so that they add up to the overall one), and overall.
# The columns of moments1.txt and moments2.txt: the mean of structure k (4 for all) and its second
# moment, each followed by its error.
mean_column(k) = k == 3 ? 14 : k == 4 ? 6 : 2 * k
second_column(k) = k == 3 ? 16 : k == 4 ? 12 : 6 + 2 * k
# The i-th curve: each structure entered, then all trajectories (4), and its column.
slot(i) = i <= structures ? structure(i) : 4
at(i, second) = second ? second_column(slot(i)) : mean_column(slot(i))
set terminal pngcairo size 1300,980 font 'DejaVu Sans,11'
set output out.'/moments.png'
set multiplot layout 2,2 title sprintf("Moments over time: partial moments of the structures, E[Y·1_{L=i}] (sums over the trajectories in structure i,\ndivided by all trajectories), and the overall moments, drawn %s\nbands: ±2 standard errors, %s\n%s", \
  points, bands, run) margins 0.07, 0.98, 0.06, 0.82 spacing 0.08, 0.14
# At the record times alone, each one is marked: the lines between them are no estimates.
style = strstrt(points, 'record times') > 0 ? 'linespoints pt 7 ps 0.6' : 'lines'
# One key for the four panels, under the title.
set key at screen 0.5, screen 0.885 center center horizontal maxcols 4 maxrows 1 nobox samplen 2 width 2
set xlabel 'time t'
do for [c = 1:2] {
  f = table(sprintf('moments%d.txt', c))
  do for [second = 0:1] {
    # The largest half-width of the structures drawn and of the overall moment.
    e_max = 0
    do for [i = 1:structures + 1] {
      stats f using (column(at(i, second) + 1)) name 'band' nooutput
      e_max = max(e_max, 2 * band_max)
    }
    power = second ? '^2' : ''
    set title sprintf("%s of Y%d (band half-width ≤ %.1e)", second ? 'raw second moment' : 'mean', c, e_max)
    set ylabel sprintf('E[Y%d%s·1_{L=i}],  E[Y%d%s]', c, power, c, power)
    plot for [i = 1:structures + 1] f using 1:(column(at(i, second)) - 2 * column(at(i, second) + 1)): \
           (column(at(i, second)) + 2 * column(at(i, second) + 1)) with filledcurves lc rgb colour[slot(i)] notitle, \
         for [i = 1:structures + 1] f using 1:(column(at(i, second))) with @style lw 2 lc rgb colour[slot(i)] \
           title (i <= structures ? sprintf('L = %s (partial)', name(slot(i))) : 'all trajectories')
    unset key
  }
}
unset multiplot

# Densities of component 1 at the six instants, a panel for each structure entered and one over
# all. Each cell has two rows, at its left and at its right edge, so joining the points draws the
# histogram's steps. The key gives at each instant the share of the trajectories (of all, in the
# panel's structure) whose Y1 lies outside the window, which the histogram cannot show.
array shade[6] = ['#440154', '#3b528b', '#21918c', '#27ad81', '#5ec962', '#b5de2b']
array tables[4] = ['density1.txt', 'density2.txt', 'density3.txt', 'density.txt']
panels = structures + 1
# The state is independent of the structure at t = 0: structure s's partial density is its
# probability times Y1's normal density. A standard deviation of 0 has no density to draw.
initial(y) = sd1 > 0 ? exp(-(y - mean1)**2 / (2 * sd1**2)) / (sd1 * sqrt(2 * pi)) : NaN
array outside[24]
do for [s = 1:4] {
  do for [j = 1:6] {
    stats table('outside.txt') every ::(j-1)::(j-1) using 2*s name 'o' nooutput
    outside[6 * (s - 1) + j] = o_max
  }
}
shown(o) = o == 0 ? '0' : sprintf('%.2g %%', 100 * o)
set terminal pngcairo size 500 * panels,600 font 'DejaVu Sans,11'
set output out.'/densities.png'
set multiplot layout 1,panels title sprintf("Density of Y1 at t = %s, %s, ..., %s (histogram of 100 cells on [-4, 4); in the key, the share of all trajectories\nwith Y1 outside [-4, 4) in the panel's structure); bands: ±2 standard errors\n%s", \
  word(instants, 1), word(instants, 2), word(instants, 6), run)
set key default
set key inside top left vertical Left reverse nobox samplen 2
set xrange [-4:4]
set yrange [0:*]
# Room above the histograms for the key.
set offsets 0, 0, graph 0.5, 0
set xlabel 'Y1'
set ylabel 'density'
set samples 400
do for [i = 1:panels] {
  s = slot(i)
  # A structure no trajectory starts in is not drawn at t = 0.
  stats table(tables[s]) using 2 name 'start' nooutput
  first = start_max > 0 || s == 4 ? 1 : 2
  set title (s == 4 ? 'all trajectories (dashed: the exact density at t = '.word(instants, 1).')' : \
             sprintf('structure %s: partial density (÷ all trajectories)%s', name(s), first == 2 ? ' (none at t = '.word(instants, 1).')' : ''))
  plot for [j = first:6] table(tables[s]) using 1:(column(2*j)-2*column(2*j+1)):(column(2*j)+2*column(2*j+1)) \
         with filledcurves lc rgb shade[j] notitle, \
       for [j = first:6] table(tables[s]) using 1:(column(2*j)) with lines lw 1.4 lc rgb shade[j] \
         title sprintf('t = %s (outside: %s)', word(instants, j), shown(outside[6 * (s - 1) + j])), \
       (p0[s] > 0 ? p0[s] * initial(x) : NaN) with lines dt 2 lw 2 lc rgb '#000000' \
         title (p0[s] > 0 && sd1 > 0 ? (p0[s] == 1 ? '' : sprintf('%g·', p0[s])).sprintf('N(%g, %g²)', mean1, sd1) : '')
}
unset multiplot
