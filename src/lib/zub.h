// The whole library in one include: #include <zub/zub.h> with the installed include
// folder on the path gives every unit's routines, all inside namespace zub. Most callers
// need only vocoder.h (the jobs, their stages, options, defaults and statuses) and
// audiofile.h (audio files of every kind, resampling).
#pragma once

#include "audiofile.h"
#include "ccanalysis.h"
#include "dft.h"
#include "fdoubleio.h"
#include "fvanalysis.h"
#include "harmonicanalysis.h"
#include "matvect.h"
#include "paramread.h"
#include "pitchanalysis.h"
#include "polynom.h"
#include "spectralanalysis.h"
#include "vocoder.h"
#include "wavm1616io.h"
#include "windowing.h"
