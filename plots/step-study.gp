# The step study's figure, from the table plots/step-study writes. Called as
#   gnuplot -c plots/step-study.gp DATA PNG TITLE YLABEL H1 MODEL_POINT FIXED_POINT MODEL SCHEME
# with the file names and every text as arguments, never as code; H1 is the largest step;
# *_POINT is "VALUE ERROR", the quantity at the horizon extrapolated to h = 0 and its error, for
# the model and without switching (empty: no comparison without switching, and one panel); MODEL
# is "system" for the system's model; SCHEME euler or exact.

data = ARG1
compare = strlen(ARG7) > 0
h1 = real(ARG5)
set encoding utf8
set grid lc rgb '#dddddd'
set terminal pngcairo noenhanced size 1300,560 font 'DejaVu Sans,11'
set output ARG2
set multiplot layout 1,(compare ? 2 : 1) title ARG3
set xrange [-0.05 * h1:1.05 * h1]
set xtics h1 / 8
set format x '%g'
set xlabel 'step h'
set key top left Left reverse box opaque samplen 2 width 1
set bars 2
set print $model_extrapolated
print sprintf('0 %.10g %.10g', real(word(ARG6, 1)), real(word(ARG6, 2)))
unset print

set title ARG8 eq 'system' ? 'the system (no closed form)' : 'the model'
set ylabel ARG4
plot data using 1:2:(2 * column(3)) with yerrorbars lw 1.5 pt 7 ps 0.8 lc rgb '#1f77b4' title 'estimate ± 2 s.e.', \
     '' using 1:2 with lines lw 1 dt 2 lc rgb '#1f77b4' notitle, \
     $model_extrapolated using 1:2:3 with yerrorbars lw 2 pt 5 ps 1 lc rgb '#000000' title 'extrapolated to h = 0'

if (compare) {
  stats data using 7 name 'exact' nooutput
  set print $fixed_extrapolated
  print sprintf('0 %.10g %.10g', real(word(ARG7, 1)), real(word(ARG7, 2)))
  unset print
  own = ARG9 eq 'euler' ? "the scheme's own expectation (Euler recursion)" : "the scheme's own expectation (the exact value)"
  set title 'without switching: the exact value known'
  plot data using 1:4:(2 * column(5)) with yerrorbars lw 1.5 pt 7 ps 0.8 lc rgb '#d62728' title 'estimate ± 2 s.e.', \
       '' using 1:6 with linespoints lw 1 dt 2 pt 6 ps 1.2 lc rgb '#555555' title own, \
       exact_mean with lines lw 2 lc rgb '#000000' title sprintf('exact value, %.1e (h → 0)', exact_mean), \
       $fixed_extrapolated using 1:2:3 with yerrorbars lw 2 pt 5 ps 1 lc rgb '#2ca02c' title 'extrapolated to h = 0'
}
unset multiplot
