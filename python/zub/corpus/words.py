"""Option words: the programs' --name=value options a corpus run passes on, parsed and
checked up front against the package's own option table, so that a bad option stops the
run before any work."""

from __future__ import annotations

import numpy as np

import zub

from .errors import UsageError
from .jobs import synthesis_keywords


# What the programs take that a corpus run does not: batches and timing are the programs'
# own business, and each input's f0 comes from its own analysis.
_NOT_FOR_CORPUS = {"indlist", "cctimeit", "f0load"}
# Options are checked up front at this rate when each file keeps its own: the widest limits.
_MOST_PERMISSIVE_RATE = zub.MAX_RATE
JOBS = {"analyse": "analyse", "analyze": "analyse", "synthesise": "synthesise",
        "synthesize": "synthesise"}


def program_options(words, program):
    """--name=value words into keywords, read as the programs read theirs (names without
    regard to case, values whole) by the options of program ("analysis", "synthesis")."""
    try:
        values = zub.option_words(words, program)
    except ValueError as error:
        raise UsageError(str(error)) from None
    for name in values:
        if name in _NOT_FOR_CORPUS:
            raise UsageError(f"--{name} is for single runs of the programs, not for a "
                             f"corpus run")
    return values


def _words(options):
    """Options as the command line writes them."""
    return " ".join(f"--{k}={v:g}" if isinstance(v, float) else f"--{k}={v}"
                    for k, v in sorted(options.items()))


def check_options(job, options):
    """The options' values as the package takes them, on a tiny input: a value it refuses is
    a usage error here rather than a failure of every file; its warnings show once."""
    try:
        program = "analysis" if job == "analyse" else "synthesis"
        opts = {name: zub.check_option(name, value, program) for name, value in options.items()}
        if job == "analyse":
            rate = opts.pop("fs", 0)
            opts.pop("channel", None)
            opts.pop("maxdur", None)
            opts.pop("lookahead", None)
            zub.analyze(np.zeros(4000), rate or _MOST_PERMISSIVE_RATE, **opts)
        else:
            opts = synthesis_keywords(opts)[0]
            opts.setdefault("fs", _MOST_PERMISSIVE_RATE)
            zub.synthesize(np.zeros(4), np.zeros((4, 1)) - 8, **opts)
    except (ValueError, TypeError) as error:
        raise UsageError(str(error)) from None
