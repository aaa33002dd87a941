# Praat script behind the reference harmonicity tracks *.praat.hnr (see README.md): To
# Harmonicity (ac) with a 5 ms step, floor 60 Hz, silence threshold 0.1, 4.5 periods per
# window; prints "time HNR-in-dB" per frame (-200 where Praat finds silence).
form H
  sentence file
endform
s = Read from file: file$
h = To Harmonicity (ac): 0.005, 60, 0.1, 4.5
n = Get number of frames
for i to n
  t = Get time from frame number: i
  v = Get value in frame: i
  appendInfoLine: fixed$(t, 4), " ", fixed$(v, 3)
endfor
