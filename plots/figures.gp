# The figures of one run, from the tables that plots/tables makes of its result files (each
# estimate followed by two standard errors). Called by plots/draw as
#   gnuplot -c plots/figures.gp DATA OUT M TEXT INSTANTS
# with the tables in the directory DATA, the figures written into the directory OUT, M the initial
# law of Y1 as four words (its mean and standard deviation, the probabilities of structures 1 and
# 2 at t = 0), TEXT how the moments' standard errors were found and INSTANTS the six times of the
# densities, as words: every one an argument, never code. The time axis runs over the tables'
# times, the run's grid.

data = ARG1
out = ARG2
mean1 = real(word(ARG3, 1))
sd1 = real(word(ARG3, 2))
array p0[3] = [real(word(ARG3, 3)), real(word(ARG3, 4)), 1.0]
bands = ARG4
instants = ARG5

set encoding utf8
set datafile separator whitespace
set grid lc rgb '#dddddd'
set style fill transparent solid 0.25 noborder
table(n) = sprintf('%s/%s', data, n)
max(a, b) = a > b ? a : b
colour1 = '#1f77b4'
colour2 = '#d62728'
colour_all = '#222222'

# Structure probabilities over time, one panel for each structure that is entered.
stats table('probabilities.txt') using 1 name 't' nooutput
stats table('probabilities.txt') using 3 name 'e1' nooutput
stats table('probabilities.txt') using 5 name 'e2' nooutput
stats table('probabilities.txt') using 6 name 'p3' nooutput
stats table('probabilities.txt') using 7 name 'e3' nooutput
structures = p3_max > 0 ? 3 : 2
set terminal pngcairo size (structures == 3 ? 1500 : 1100),480 font 'DejaVu Sans,11'
set output out.'/probabilities.png'
set multiplot layout 1,structures title (structures == 3 ? "Structure probabilities\nbands: ±2 standard errors" : \
  "Structure probabilities (structure 3 is never entered: its probability is 0 throughout)\nbands: ±2 standard errors")
set xrange [t_min:t_max]
set xlabel 'time t'
set key bottom left box opaque samplen 2
set title 'structure 1'
set ylabel 'P(L = 1)'
plot table('probabilities.txt') using 1:($2-$3):($2+$3) with filledcurves lc rgb colour1 \
       title sprintf('±2 s.e. (half-width ≤ %.1e)', e1_max), \
     '' using 1:2 with linespoints lw 2 pt 7 ps 0.7 lc rgb colour1 title 'estimate'
set key top left
set title 'structure 2'
set ylabel 'P(L = 2)'
plot table('probabilities.txt') using 1:($4-$5):($4+$5) with filledcurves lc rgb colour2 \
       title sprintf('±2 s.e. (half-width ≤ %.1e)', e2_max), \
     '' using 1:4 with linespoints lw 2 pt 5 ps 0.7 lc rgb colour2 title 'estimate'
if (structures == 3) {
  set title 'structure 3'
  set ylabel 'P(L = 3)'
  plot table('probabilities.txt') using 1:($6-$7):($6+$7) with filledcurves lc rgb colour_all \
         title sprintf('±2 s.e. (half-width ≤ %.1e)', e3_max), \
       '' using 1:6 with linespoints lw 2 pt 9 ps 0.7 lc rgb colour_all title 'estimate'
}
unset multiplot

# First and raw second moments of components 1 and 2: per structure the partial moments
# E[Y·1{L=i}] (divided by all trajectories, so that they add up to the overall one), and overall.
set terminal pngcairo size 1300,960 font 'DejaVu Sans,11'
set output out.'/moments.png'
set multiplot layout 2,2 title "Moments over time: partial moments of structures 1 and 2, E[Y·1_{L=i}] (sums over the trajectories in structure i,\ndivided by all trajectories), and the overall moments. Bands: ±2 standard errors, ".bands \
  margins 0.07, 0.98, 0.06, 0.86 spacing 0.08, 0.14
# One key for the four panels, under the title.
set key at screen 0.5, screen 0.925 center center horizontal maxcols 3 maxrows 1 nobox samplen 2 width 2
set xlabel 'time t'
do for [k = 1:2] {
  f = table(sprintf('moments%d.txt', k))
  do for [second = 0:1] {
    c = 2 + 6 * second
    stats f using (max(max(column(c+1), column(c+3)), column(c+5))) name 'e' nooutput
    power = second ? '^2' : ''
    set title sprintf("%s of Y%d (band half-width ≤ %.1e)", second ? 'raw second moment' : 'mean', k, e_max)
    set ylabel sprintf('E[Y%d%s·1_{L=i}],  E[Y%d%s]', k, power, k, power)
    plot f using 1:(column(c)-column(c+1)):(column(c)+column(c+1)) with filledcurves lc rgb colour1 notitle, \
         f using 1:(column(c+2)-column(c+3)):(column(c+2)+column(c+3)) with filledcurves lc rgb colour2 notitle, \
         f using 1:(column(c+4)-column(c+5)):(column(c+4)+column(c+5)) with filledcurves lc rgb colour_all notitle, \
         f using 1:c with linespoints lw 2 pt 7 ps 0.7 lc rgb colour1 title 'L = 1 (partial)', \
         f using 1:(column(c+2)) with linespoints lw 2 pt 5 ps 0.7 lc rgb colour2 title 'L = 2 (partial)', \
         f using 1:(column(c+4)) with linespoints lw 2 pt 9 ps 0.8 lc rgb colour_all title 'all trajectories'
    unset key
  }
}
unset multiplot

# Densities of component 1 at the six instants. Each cell has two rows, at its left and at its
# right edge, so joining the points draws the histogram's steps.
array shade[6] = ['#440154', '#3b528b', '#21918c', '#27ad81', '#5ec962', '#b5de2b']
array tables[3] = ['density1.txt', 'density2.txt', 'density.txt']
# Structure 2 is not drawn at t = 0 where no trajectory starts in it.
stats table('density2.txt') using 2 name 'start2' nooutput
array heading[3] = ['structure 1: partial density (÷ all trajectories)', \
                    'structure 2: partial density'.(start2_max > 0 ? '' : ' (none at t = '.word(instants, 1).')'), \
                    'all trajectories (dashed: the exact density at t = '.word(instants, 1).')']
# The state is independent of the structure at t = 0: structure s's partial density is its
# probability times Y1's normal density. A standard deviation of 0 has no density to draw.
initial(y) = sd1 > 0 ? exp(-(y - mean1)**2 / (2 * sd1**2)) / (sd1 * sqrt(2 * pi)) : NaN
set terminal pngcairo size 1500,560 font 'DejaVu Sans,11'
set output out.'/densities.png'
set multiplot layout 1,3 title sprintf("Density of Y1 at t = %s, %s, ..., %s (histogram of 100 cells on [-4, 4)); bands: ±2 standard errors", \
  word(instants, 1), word(instants, 2), word(instants, 6))
set key default
set key inside top left vertical Left reverse nobox samplen 2
set xrange [-4:4]
set yrange [0:*]
set xlabel 'Y1'
set ylabel 'density'
set samples 400
do for [s = 1:3] {
  set title heading[s]
  first = s == 2 && start2_max == 0 ? 2 : 1
  # The exact initial density in every panel where a trajectory starts.
  plot for [j = first:6] table(tables[s]) using 1:(column(2*j)-column(2*j+1)):(column(2*j)+column(2*j+1)) \
         with filledcurves lc rgb shade[j] notitle, \
       for [j = first:6] table(tables[s]) using 1:(column(2*j)) with lines lw 1.4 lc rgb shade[j] \
         title 't = '.word(instants, j), \
       (p0[s] > 0 ? p0[s] * initial(x) : NaN) with lines dt 2 lw 2 lc rgb '#000000' \
         title (p0[s] > 0 && sd1 > 0 ? (p0[s] == 1 ? '' : sprintf('%g·', p0[s])).sprintf('N(%g, %g²)', mean1, sd1) : '')
}
unset multiplot
