# The step study's figure, from the table plots/step-study writes. Called as
#   gnuplot -e "data='FILE'; out='PNG'; n='TRAJECTORIES'" plots/step-study.gp

set encoding utf8
set grid lc rgb '#dddddd'
set terminal pngcairo size 1300,560 font 'DejaVu Sans,11'
set output out
set multiplot layout 1,2 title sprintf("E[Y1] at t = 1 against the Euler step h: each estimate from its own run of %s trajectories, with ±2 standard errors.\nThe bars are the Monte Carlo error alone; the estimates' drift with h is the scheme's bias, which more trajectories do not remove.", n)
set xrange [0:0.021]
set xtics 0.0025
set format x '%g'
set xlabel 'step h'
set key top left Left reverse box opaque samplen 2 width 1
set bars 2
stats data using 7 name 'exact' nooutput

set title 'the system (no closed form)'
set ylabel 'E[Y1](1)'
plot data using 1:2:3 with yerrorbars lw 1.5 pt 7 ps 0.8 lc rgb '#1f77b4' title 'estimate ± 2 s.e.', \
     '' using 1:2 with lines lw 1 dt 2 lc rgb '#1f77b4' notitle

set title 'without switching: the exact value known'
set yrange [-0.002:0.024]
plot data using 1:4:5 with yerrorbars lw 1.5 pt 7 ps 0.8 lc rgb '#d62728' title 'estimate ± 2 s.e.', \
     '' using 1:6 with linespoints lw 1 dt 2 pt 6 ps 1.2 lc rgb '#555555' title "the scheme's own expectation (Euler recursion)", \
     exact_mean with lines lw 2 lc rgb '#000000' title sprintf('exact value, %.1e (h → 0)', exact_mean)
unset multiplot
