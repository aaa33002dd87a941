// The whole library in one include: #include <zub/zub.h> with the installed include
// folder on the path gives every routine, all inside namespace zub.
#pragma once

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
