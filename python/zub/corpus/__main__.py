"""python3 -m zub.corpus: the corpus command."""
import sys

from .command import console

sys.exit(console())
