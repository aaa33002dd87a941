"""The corpus command's two ways to fail: a malformed command line (exit status 2) and a
run that cannot start or cannot record its results (exit status 1)."""

from __future__ import annotations


class UsageError(Exception):
    """A malformed command line: exit status 2."""


class RunError(Exception):
    """A run that cannot start or cannot record its results: exit status 1."""
