# The step study's figure, from the table plots/step-study writes. Called as
#   gnuplot -c plots/step-study.gp DATA PNG TRAJECTORIES RULE SYSTEM_EX SYSTEM_ERR FIXED_EX FIXED_ERR
# with the file names as arguments, never as code; *_EX and *_ERR are E[Y1](T) extrapolated to
# h = 0 and its error, for the system and without switching.

data = ARG1
set encoding utf8
set grid lc rgb '#dddddd'
set terminal pngcairo size 1300,560 font 'DejaVu Sans,11'
set output ARG2
set multiplot layout 1,2 title sprintf("E[Y1] at t = 1 against the Euler step h: each estimate from its own run of %s trajectories, with ±2 standard errors, and at h = 0\nthe extrapolation 2·E(h/4) - E(h/2) from h = 0.01 with its error (Monte Carlo and what the first-order assumption leaves). Switching rule: %s.", ARG3, ARG4)
set xrange [-0.001:0.021]
set xtics 0.0025
set format x '%g'
set xlabel 'step h'
set key top left Left reverse box opaque samplen 2 width 1
set bars 2
stats data using 7 name 'exact' nooutput
set print $system_extrapolated
print sprintf('0 %.10g %.10g', real(ARG5), real(ARG6))
set print $fixed_extrapolated
print sprintf('0 %.10g %.10g', real(ARG7), real(ARG8))
unset print

set title 'the system (no closed form)'
set ylabel 'E[Y1](1)'
plot data using 1:2:3 with yerrorbars lw 1.5 pt 7 ps 0.8 lc rgb '#1f77b4' title 'estimate ± 2 s.e.', \
     '' using 1:2 with lines lw 1 dt 2 lc rgb '#1f77b4' notitle, \
     $system_extrapolated using 1:2:3 with yerrorbars lw 2 pt 5 ps 1 lc rgb '#000000' title 'extrapolated to h = 0'

set title 'without switching: the exact value known'
set yrange [-0.002:0.024]
plot data using 1:4:5 with yerrorbars lw 1.5 pt 7 ps 0.8 lc rgb '#d62728' title 'estimate ± 2 s.e.', \
     '' using 1:6 with linespoints lw 1 dt 2 pt 6 ps 1.2 lc rgb '#555555' title "the scheme's own expectation (Euler recursion)", \
     exact_mean with lines lw 2 lc rgb '#000000' title sprintf('exact value, %.1e (h → 0)', exact_mean), \
     $fixed_extrapolated using 1:2:3 with yerrorbars lw 2 pt 5 ps 1 lc rgb '#2ca02c' title 'extrapolated to h = 0'
unset multiplot
