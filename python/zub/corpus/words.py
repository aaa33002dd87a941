"""Option words: the programs' --name=value options a corpus run passes on, parsed and
checked up front against the package's own option table, so that a bad option stops the
run before any work."""

from __future__ import annotations

import difflib
import re

import numpy as np

import zub

from .errors import UsageError
from .jobs import synthesis_keywords


# The programs' options that a corpus run passes on, from the library's option table:
# name -> kind ("int" or "real"). Batches and timing are the programs' own business.
_NOT_FOR_CORPUS = {"indlist", "cctimeit", "f0load"}
ANALYSIS_OPTIONS = {r["name"]: r["kind"] for r in zub.option_table("analysis")
                    if r["name"] not in _NOT_FOR_CORPUS}
SYNTHESIS_OPTIONS = {r["name"]: r["kind"] for r in zub.option_table("synthesis")
                     if r["name"] not in _NOT_FOR_CORPUS}
# Options are checked up front at this rate when each file keeps its own: the widest limits.
_MOST_PERMISSIVE_RATE = zub.MAX_RATE
JOBS = {"analyse": "analyse", "analyze": "analyse", "synthesise": "synthesise",
        "synthesize": "synthesise"}


def program_options(words, known):
    """--name=value words (names without regard to case, values whole) into keywords."""
    options = {}
    for word in words:
        m = re.fullmatch(r"--([A-Za-z0-9]+)=(.+)", word)
        if not m:
            raise UsageError(f"'{word}' is not an option: options take the form --name=value")
        name, text = m.group(1).lower(), m.group(2)
        if name not in known:
            near = difflib.get_close_matches(name, known, n=1)
            hint = f" (did you mean --{near[0]}?)" if near else ""
            raise UsageError(f"unknown option '--{m.group(1)}'{hint}")
        if name in options:
            raise UsageError(f"option --{name} is given more than once")
        try:
            if known[name] == "int":
                if not re.fullmatch(r"[+-]?\d+", text):
                    raise ValueError
                options[name] = int(text)
            else:
                if not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", text):
                    raise ValueError
                options[name] = float(text)
        except ValueError:
            what = "a whole number" if known[name] == "int" else "a number"
            raise UsageError(f"the value '{text}' of --{name} is not {what}") from None
    return options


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
            zub.analyze(np.zeros(4000), rate or _MOST_PERMISSIVE_RATE, **opts)
        else:
            opts = synthesis_keywords(opts)[0]
            opts.setdefault("fs", _MOST_PERMISSIVE_RATE)
            zub.synthesize(np.zeros(4), np.zeros((4, 1)) - 8, **opts)
    except (ValueError, TypeError) as error:
        raise UsageError(str(error)) from None
