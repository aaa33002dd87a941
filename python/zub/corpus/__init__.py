"""The corpus command: analyse or resynthesise a whole corpus on every core, or on a Dask
cluster (``python3 -m zub.corpus --help``; ``run`` from Python). Its rooms:

- ``command``: the command line, the run from start to summary, its progress;
- ``words``: the programs' option words, parsed and checked up front;
- ``jobs``: the work of one input on a worker;
- ``engines``: where the work runs (this process, threads, Dask) and how every run ends;
- ``records``: the inputs found, the outputs owned, the lock, history and manifest;
- ``errors``: a malformed command line and a run that cannot start.
"""

from .command import console, main, run
from .errors import RunError, UsageError

__all__ = ["run", "main", "console", "UsageError", "RunError"]
