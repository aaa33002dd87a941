"""Tests that need something this machine may lack skip themselves, unless every test is
required (CI sets ZUB_REQUIRE_ALL_TESTS): then the skip is a failure. The variable set to
anything but "" or "0" means required, as for the C++ tests (tests/required.h)."""
import os

import pytest


def required():
    return os.environ.get("ZUB_REQUIRE_ALL_TESTS", "") not in ("", "0")


def skip_unless_required(reason, module=False):
    if required():
        pytest.fail(f"required test cannot run: {reason}", pytrace=False)
    pytest.skip(reason, allow_module_level=module)
