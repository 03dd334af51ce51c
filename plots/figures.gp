# The figures of one run, from the data files that plots/draw prepares: each result file with its
# header line removed and every number in a form gnuplot reads. Called with
#   gnuplot -e "data='DIR'; out='DIR'" plots/figures.gp

set encoding utf8
set datafile separator whitespace
set grid lc rgb '#dddddd'
set key top left box opaque samplen 2
set style line 1 lc rgb '#1f77b4' lw 2 pt 7 ps 0.8
set style line 2 lc rgb '#d62728' lw 2 pt 5 ps 0.8
set style line 3 lc rgb '#222222' lw 2 pt 9 ps 0.9
set style line 4 lc rgb '#2ca02c' lw 2 pt 13 ps 0.8
file(n) = sprintf('%s/%s', data, n)

# Structure probabilities over time.
set terminal pngcairo size 900,560 font 'DejaVu Sans,12'
set output out.'/probabilities.png'
set title 'Structure probabilities'
set xlabel 'time t'
set ylabel 'probability'
set xrange [0:1]
set yrange [-0.02:1.02]
set key center right
plot file('3epl.dat') using 1:2 with linespoints ls 1 title 'structure 1', \
     ''               using 1:3 with linespoints ls 2 title 'structure 2', \
     ''               using 1:4 with linespoints ls 4 title 'structure 3'

# First and raw second moments of components 1 and 2. The structure curves are partial moments,
# E[Y·1{structure}] and E[Y²·1{structure}]: divided by all trajectories, they add up to the overall.
set terminal pngcairo size 1200,900 font 'DejaVu Sans,11'
set output out.'/moments.png'
set multiplot layout 2,2 title 'Moments over time (per-structure curves are partial: divided by all trajectories)'
set yrange [*:*]
set key outside bottom center horizontal maxrows 1 nobox
do for [c = 1:2] {
  f = file(sprintf('%demd.dat', c))
  set title sprintf('mean of Y%d', c)
  set ylabel sprintf('E[Y%d]', c)
  plot f using 1:2 with linespoints ls 1 title 'structure 1 (partial)', \
       f using 1:3 with linespoints ls 2 title 'structure 2 (partial)', \
       f using 1:4 with linespoints ls 3 title 'all trajectories'
  set title sprintf('raw second moment of Y%d', c)
  set ylabel sprintf('E[Y%d²]', c)
  plot f using 1:5 with linespoints ls 1 title 'structure 1 (partial)', \
       f using 1:6 with linespoints ls 2 title 'structure 2 (partial)', \
       f using 1:7 with linespoints ls 3 title 'all trajectories'
}
unset multiplot

# Densities of component 1 at the six instants. Each cell has two records, at its left and its
# right edge, so joining the points draws the histogram's steps.
array shade[6] = ['#440154', '#3b528b', '#21918c', '#27ad81', '#5ec962', '#b5de2b']
array slot[3] = ['4ep1.dat', '5ep2.dat', '6eplk.dat']
array heading[3] = ['structure 1 (partial density)', 'structure 2 (partial density)', 'all trajectories']
initial(y) = exp(-(y + 0.3)**2 / 2) / sqrt(2 * pi)
set terminal pngcairo size 1500,520 font 'DejaVu Sans,11'
set output out.'/densities.png'
set multiplot layout 1,3 title 'Density of Y1 at t = 0, 0.2, ..., 1.0'
set xrange [-4:4]
set yrange [0:*]
set xlabel 'Y1'
set ylabel 'density'
set key inside top left reverse Left noopaque nobox vertical
set offsets 0, 0, graph 0.45, 0
set samples 400
do for [s = 1:3] {
  set title heading[s]
  if (s < 3) {
    plot for [j = 1:6] file(slot[s]) using 1:(column(j + 1)) with lines lw 1.6 lc rgb shade[j] \
         title sprintf('t = %.1f', (j - 1) * 0.2)
  } else {
    plot for [j = 1:6] file(slot[s]) using 1:(column(j + 1)) with lines lw 1.6 lc rgb shade[j] \
         title sprintf('t = %.1f', (j - 1) * 0.2), \
         initial(x) with lines dt 2 lw 2 lc rgb '#000000' title 'exact t = 0: N(-0.3, 1)'
  }
}
unset multiplot
