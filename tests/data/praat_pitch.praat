# Praat script behind the reference tracks *.praat.f0 (see README.md): To Pitch (ac)
# with a 5 ms step, floor 60 Hz, ceiling 500 Hz and default costs; prints "time f0" per frame.
form Pitch
  sentence file
endform
s = Read from file: file$
p = To Pitch (ac): 0.005, 60, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, 500
n = Get number of frames
for i to n
  t = Get time from frame number: i
  f = Get value in frame: i, "Hertz"
  if f = undefined
    f = 0
  endif
  appendInfoLine: fixed$(t, 4), " ", fixed$(f, 3)
endfor
