"""A Dask worker preload that makes worker processes fail on purpose, so that the corpus
command's handling of dying workers is tested without racing a killer against them.

ZUB_TEST_WORKER_FAULT chooses the fault:
  start   every worker process exits as it starts (its nanny restarts it, for ever);
  poison  a worker exits when it takes an input whose name holds "poison"."""
import os


def dask_setup(worker):
    fault = os.environ.get("ZUB_TEST_WORKER_FAULT")
    if fault == "start":
        os._exit(3)
    if fault == "poison":
        # The package's reader, as the work of an input calls it (the command's own
        # functions reach the workers by value, the package by reference).
        import zub

        read_audio = zub.read_audio

        def dying(path, *args, **kwargs):
            if "poison" in os.path.basename(str(path)):
                os._exit(9)
            return read_audio(path, *args, **kwargs)

        zub.read_audio = dying
